// The level envelope (dB per 10 ms window) of a recording and its level statistics.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/audio/reader.h"

namespace varnalo::core::audio {

struct Envelope {
  std::vector<float> levels;  // dB per window, never below -120 (0 dB: a full-scale square wave)
  double window_secs = 0.01;  // window frames / sample rate
  double peak = 0.0;          // largest absolute sample, full scale 1.0
  double duration_secs = 0.0; // header frames / sample rate
};

struct LevelStats {
  float floor = -120.0F;      // noise floor, dB
  float median = -120.0F;     // median level, dB
  float threshold = -130.0F;  // a window below it is quiet, dB
};

// Lowest level a window can have, dB.
inline constexpr float kSilenceDb = -120.0F;

// Told the frames read so far after every block; answers whether to go on.
using EnvelopeProgress = std::function<bool(std::uint64_t frames_done)>;

// Reads the recording to its end. A stop from `progress` gives AudioError::Cancelled.
std::expected<Envelope, AudioError> compute_envelope(SampleReader& reader, const EnvelopeProgress& progress);

// The levels of windows [first_window, end_window) and the largest absolute sample among
// their frames, read from the windows' first frame on; the recording's last window may be
// short. Cut at window boundaries, stretches read by several readers at once join into
// exactly the levels of compute_envelope. `progress` is told the frames of this stretch.
struct EnvelopeStretch {
  std::vector<float> levels;
  double peak = 0.0;
};
std::expected<EnvelopeStretch, AudioError> envelope_stretch(SampleReader& reader, std::uint64_t first_window,
                                                            std::uint64_t end_window,
                                                            const EnvelopeProgress& progress);

// The envelope of a recording from all of its levels and its peak.
Envelope envelope_of(const AudioInfo& info, std::vector<float> levels, double peak);

LevelStats level_stats(const Envelope& envelope);

// Frames per envelope window: round(0.01 × rate), at least 1.
std::uint64_t window_frames(std::uint32_t sample_rate);

// A length of `secs` seconds in windows: round(secs ÷ window_secs), halves away from zero;
// negative or NaN gives 0, huge values saturate.
std::uint64_t secs_to_windows(double secs, double window_secs);

// IEEE-754 total order on levels (-NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN).
bool total_order_less(float a, float b);

// Element count ÷ 2 of the levels sorted in the total order; absent for no levels.
std::optional<float> median_level(std::span<const float> levels);

}  // namespace varnalo::core::audio
