// Track samples: one track's frames of a recording, converted by the file's gain settings.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

#include "core/audio/reader.h"

namespace varnalo::core::export_ {

// How the samples of one output file are converted.
struct GainSpec {
  static constexpr std::uint16_t kUnchanged = 0;
  static constexpr std::uint16_t kRequantize = 1;  // scale, TPDF dither, round, clamp to `bits`
  static constexpr std::uint16_t kFloatGain = 2;   // float in, float out, times `scale`

  std::uint16_t mode = kUnchanged;
  std::uint16_t bits = 0;  // integer width of mode 1
  double scale = 1.0;      // factor of modes 1 and 2

  friend bool operator==(const GainSpec&, const GainSpec&) = default;
};

// xorshift64* seeded from the file's ordinal alone, so the writer and the verifier draw
// the same dither for the k-th sample of a file whichever thread runs them.
class DitherGenerator {
 public:
  // Fixed for the program: writing and verification must agree on it.
  static constexpr std::uint64_t kSeed = 0x5641524E414C4F21ULL;

  explicit DitherGenerator(std::uint64_t ordinal);

  // A uniform value in [-0.5, 0.5).
  double next();
  std::uint64_t state() const { return state_; }

 private:
  std::uint64_t state_;  // never 0
};

// Mode 1 on one sample: (u1 + u2) + scale * x, rounded half away from zero, clamped to
// the signed `bits`-bit range; NaN gives 0. Draws two values from `dither`.
std::int32_t requantize_sample(double x, double scale, std::uint16_t bits, DitherGenerator& dither);

// Frames handed out per read by every caller.
inline constexpr std::uint64_t kTrackBlockFrames = 65536;

// One open track of a recording, owned by the one thread that reads it.
struct TrackSource {
  std::filesystem::path path;  // the recording, for error texts
  GainSpec gain;
  audio::SampleReader reader;   // positioned at the next frame to deliver
  std::uint64_t remaining = 0;  // frames still to deliver
  DitherGenerator dither;
};

// Opens the recording at `start` (end exclusive) with the file's gain and dither seed
// (the export's 1-based ordinal; the level pass passes 0).
std::expected<TrackSource, audio::AudioError> open_track_source(const std::filesystem::path& path,
                                                                std::uint64_t start,
                                                                std::uint64_t end, GainSpec gain,
                                                                std::uint64_t ordinal);

// The next block of at most `max_frames` frames with the gain applied; End once the
// track's last frame has been delivered; Corrupt when the recording ends first.
std::expected<audio::SampleBlock, audio::AudioError> read_track_block(TrackSource& source,
                                                                      std::uint64_t max_frames);

}  // namespace varnalo::core::export_
