// Peak columns: an exact integer split of a frame range, folded block by block or from buckets.
#include "core/audio/peaks.h"

#include <algorithm>
#include <cmath>

namespace varnalo::core::audio {

namespace {

// Reduces a range of frames to one (min, max) pair per column. peaks_for_range answers narrow
// ranges from the buckets in PeakCache and refills them through decode_peaks when the range leaves
// them; wider ranges go straight to decode_peaks, which opens and reads the recording. Both paths
// place columns with ColumnSplit and gather values in a Fold.
__extension__ using u128 = unsigned __int128;  // exact products of frame counts

constexpr std::uint64_t kBlockFrames = 65536;

// Column i of n over a range of r frames: [start + ⌊i·r/n⌋, start + max(⌊i·r/n⌋ + 1, ⌈(i+1)·r/n⌉)).
struct ColumnSplit {
  // Uneven splits overlap: 10 frames in 4 columns give [0, 3), [2, 5), [5, 8) and [7, 10). With
  // more columns than frames, neighbours repeat a frame, so no column is ever empty.
  std::uint64_t start;
  std::uint64_t r;
  std::size_t n;

  std::uint64_t first(std::size_t i) const { return start + static_cast<std::uint64_t>(u128{i} * r / n); }
  std::uint64_t end(std::size_t i) const {
    const auto lo = static_cast<std::uint64_t>(u128{i} * r / n);
    const auto hi = static_cast<std::uint64_t>((u128{i + 1} * r + (n - 1)) / n);
    return start + std::max(lo + 1, hi);
  }
};

// Rounds up without forming a + b - 1, which could overflow: 10 over 4 gives 2 + 1 = 3.
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// Min and max of the samples folded in so far; NaN samples are passed over.
struct Fold {
  // Tells a fold without samples from one whose extremes are really 0, so the first sample sets
  // both ends instead of being compared with 0.
  bool any = false;
  float min = 0.0F;
  float max = 0.0F;

  void add(float v) {
    if (std::isnan(v)) return;
    if (!any) {
      any = true;
      min = v;
      max = v;
      return;
    }
    min = std::min(min, v);
    max = std::max(max, v);
  }
  void add(const PeakPair& p) {
    add(p.min);
    add(p.max);
  }
  PeakPair pair() const { return any ? PeakPair{min, max} : PeakPair{}; }
};

}  // namespace

std::expected<PeakCache, AudioError> open_peak_cache(const std::filesystem::path& path, std::uint64_t window_frames) {
  auto reader = open_recording(path);
  if (!reader) return std::unexpected(reader.error());
  PeakCache cache;
  cache.path = path;
  cache.frames = reader->audio_info().frames;
  // Integer division, so a bucket lasts about half a millisecond: 22 frames at 44100 Hz, 24 at
  // 48000 Hz.
  cache.bucket_frames = std::max<std::uint64_t>(reader->audio_info().sample_rate / 2000, 1);
  cache.window_frames = window_frames;
  return cache;
}

std::expected<std::vector<PeakPair>, AudioError> decode_peaks(const std::filesystem::path& path, std::uint64_t start,
                                                              std::uint64_t end, std::size_t count) {
  auto reader = open_recording(path);
  if (!reader) return std::unexpected(reader.error());
  std::vector<Fold> folds(count);
  const AudioInfo info = reader->audio_info();
  const std::uint64_t e = std::min(end, info.frames);
  if (count > 0 && start < e) {
    if (auto ok = reader->seek_frame(start); !ok) return std::unexpected(ok.error());
    // Split over the requested end, not the clipped one, so that a column's place doesn't depend
    // on where the recording stops.
    const ColumnSplit split{start, end > start ? end - start : 0, count};
    const float scale = int_sample_scale(info.bits_per_sample);
    const std::uint64_t channels = info.channels;
    std::vector<float> block_samples;
    std::size_t column = 0;  // the first column that may still take frames
    std::uint64_t at = start;
    while (at < e) {
      auto block = reader->read_frames(std::min(e - at, kBlockFrames));
      if (!block) return std::unexpected(block.error());
      if (block->is_end()) break;
      block_samples.clear();
      if (auto* f = std::get_if<SampleBlock::Float>(&block->value)) {
        block_samples.swap(f->samples);
      } else if (auto* ints = std::get_if<SampleBlock::Int>(&block->value)) {
        block_samples.reserve(ints->samples.size());
        for (const std::int32_t v : ints->samples) block_samples.push_back(static_cast<float>(v) * scale);
      }
      const std::uint64_t block_end = at + block_samples.size() / channels;
      while (column < count && split.end(column) <= at) ++column;
      // `column` isn't moved on here, because a column may continue in the next block. With
      // columns of 100000 frames, the second block [65536, 131072) gives 34464 frames to column 0
      // and 31072 to column 1.
      for (std::size_t c = column; c < count && split.first(c) < block_end; ++c) {
        const std::uint64_t lo = std::max(split.first(c), at);
        const std::uint64_t hi = std::min(split.end(c), block_end);
        for (std::uint64_t i = (lo - at) * channels; i < (hi - at) * channels; ++i) folds[c].add(block_samples[i]);
      }
      at = block_end;
    }
  }
  std::vector<PeakPair> out;
  out.reserve(count);
  for (const Fold& f : folds) out.push_back(f.pair());
  return out;
}

std::expected<std::vector<PeakPair>, AudioError> peaks_for_range(PeakCache& cache, std::uint64_t start,
                                                                 std::uint64_t end, std::size_t columns) {
  const std::uint64_t width = end > start ? end - start : 0;
  if (width > cache.window_frames) return decode_peaks(cache.path, start, end, columns);

  const std::uint64_t bucket = cache.bucket_frames;
  const auto cached_end = [&] {
    return u128{cache.cache_start} + u128{bucket} * (cache.buckets ? cache.buckets->size() : 0);
  };
  if (!cache.buckets || start < cache.cache_start || cached_end() < end) {
    // Rounding `first` down to a bucket can cost almost one bucket at the far end; the extra one
    // makes up for it. With a window of 1000 and buckets of 22, 47 buckets cover 1034 frames.
    const std::uint64_t count = ceil_div(cache.window_frames, bucket) + 1;
    const auto middle = static_cast<std::uint64_t>((u128{start} + end) / 2);
    const std::uint64_t half = cache.window_frames / 2;
    std::uint64_t first = middle > half ? middle - half : 0;
    first -= first % bucket;
    // The range is exactly count × bucket frames, so each column of the split is one bucket and
    // none overlap.
    auto filled = decode_peaks(cache.path, first, first + count * bucket, static_cast<std::size_t>(count));
    if (!filled) return std::unexpected(filled.error());
    cache.cache_start = first;
    cache.buckets = std::move(*filled);
  }

  const std::vector<PeakPair>& buckets = *cache.buckets;
  // Buckets wholly past the recording's end hold (0, 0), which would pull a column's extremes
  // towards 0; they are left out.
  const std::uint64_t inside = cache.frames > cache.cache_start ? ceil_div(cache.frames - cache.cache_start, bucket) : 0;
  const std::uint64_t usable = std::min<std::uint64_t>(inside, buckets.size());
  const ColumnSplit split{start, width, columns};
  std::vector<PeakPair> out;
  out.reserve(columns);
  for (std::size_t i = 0; i < columns; ++i) {
    const std::uint64_t c0 = split.first(i);
    const std::uint64_t c1 = split.end(i);
    const std::uint64_t b0 = (c0 - cache.cache_start) / bucket;
    // A column takes every bucket it touches, at least one: with cache_start 0 and buckets of 24,
    // frames [30, 60) use buckets 1 and 2. A column past the last usable bucket folds nothing and
    // gives (0, 0).
    const std::uint64_t b1 = std::min(std::max(b0 + 1, ceil_div(std::max(c0 + 1, c1) - cache.cache_start, bucket)), usable);
    Fold fold;
    for (std::uint64_t b = b0; b < b1; ++b) fold.add(buckets[static_cast<std::size_t>(b)]);
    out.push_back(fold.pair());
  }
  return out;
}

}  // namespace varnalo::core::audio
