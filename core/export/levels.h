// Sample peaks and true peaks of a frame range, relative to full scale.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

#include "core/audio/reader.h"

namespace varnalo::core::export_ {

inline constexpr std::size_t kTapCount = 32;
using TapRow = std::array<double, kTapCount>;

// Windowed-sinc rows for the phases first_phase .. factor-1; row p interpolates the point
// p/factor of the way from sample 15 to sample 16 of a 32-sample window.
std::vector<TapRow> oversampling_taps(std::uint32_t first_phase, std::uint32_t factor);

// One true-peak measurement by 8x oversampling.
struct TruePeakMeter {
  std::vector<TapRow> taps;                  // phases 1 to 7 of 8
  std::vector<std::vector<double>> buffers;  // per channel, full scale 1.0
  double bound = 1.0;  // largest sum of absolute taps of a row, at least 1
  double peak = 0.0;
};

// Taps, bound, and every channel's 16 zeros of history before the first sample.
TruePeakMeter new_true_peak_meter(std::uint16_t channels);

// Raises the peak by every window the buffers now complete, then keeps each buffer's
// last 31 samples for the next block.
void oversampled_peak(TruePeakMeter& meter);

// Deals interleaved samples (full scale 1.0) out to the channel buffers and runs
// oversampled_peak.
void add_samples(TruePeakMeter& meter, std::span<const double> interleaved);

// Appends the 16 zeros after the last sample, runs oversampled_peak once more and gives
// the true peak.
double finish_true_peak(TruePeakMeter& meter);

// The largest absolute sample of frames [start, end) over full scale (1.0 for float,
// 2^(bits-1) for integers); NaN samples are skipped.
std::expected<double, audio::AudioError> measure_sample_peak(const std::filesystem::path& path,
                                                             std::uint64_t start,
                                                             std::uint64_t end);

// The true peak of frames [start, end) over full scale, never below the sample peak.
std::expected<double, audio::AudioError> measure_true_peak(const std::filesystem::path& path,
                                                           std::uint64_t start, std::uint64_t end);

}  // namespace varnalo::core::export_
