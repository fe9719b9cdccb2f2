// Waveform peaks for the review: (min, max) per screen column, from a per-recording cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/audio/reader.h"

namespace varnalo::core::audio {

// Lowest and highest sample over all channels, full scale 1.0; (0, 0) over no frames.
struct PeakPair {
  float min = 0.0F;
  float max = 0.0F;

  bool operator==(const PeakPair&) const = default;
};

// One recording's cache of (min, max) pairs over buckets of frames around the part last shown.
struct PeakCache {
  std::filesystem::path path;
  std::uint64_t frames = 0;         // from the header
  std::uint64_t bucket_frames = 1;  // sample rate / 2000, at least 1
  std::uint64_t window_frames = 0;  // frames the cache covers
  std::uint64_t cache_start = 0;    // first frame of bucket 0, a multiple of bucket_frames
  std::optional<std::vector<PeakPair>> buckets;  // none before the first fill
};

// Reads only the header; the cache starts empty.
std::expected<PeakCache, AudioError> open_peak_cache(const std::filesystem::path& path, std::uint64_t window_frames);

// Exactly `columns` pairs over frames [start, end). Ranges inside the cache touch no file;
// a range wider than the window is decoded directly and leaves the cache alone. On error
// the cache keeps its buckets.
std::expected<std::vector<PeakPair>, AudioError> peaks_for_range(PeakCache& cache, std::uint64_t start,
                                                                 std::uint64_t end, std::size_t columns);

// `count` pairs over frames [start, end), read block by block; columns past the recording's
// end are (0, 0) and NaN samples are passed over.
std::expected<std::vector<PeakPair>, AudioError> decode_peaks(const std::filesystem::path& path, std::uint64_t start,
                                                              std::uint64_t end, std::size_t count);

}  // namespace varnalo::core::audio
