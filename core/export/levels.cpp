// Sample peaks and true peaks of a frame range, relative to full scale.
#include "core/export/levels.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <variant>

#include "core/export/samples.h"

namespace varnalo::core::export_ {
namespace {

// Measures how loud a frame range gets, both at its samples and between them. Both measurements
// read the range block by block; the sample peak is a plain maximum, while the true peak passes
// through a meter that holds filter rows, one buffer per channel and a running peak shared by the
// channels. The meter must be created first, fed whole frames, then finished, since the closing
// zeros bring the last samples to the middle of a window.
constexpr double kKaiserBeta = 8.0;
constexpr double kHalfWidth = 16.0;
constexpr std::size_t kHistory = 16;       // zeros before the first and after the last sample
constexpr std::size_t kKeep = kTapCount - 1;
constexpr std::size_t kChunkWindows = 64;  // windows skipped together when they can't win
// A window whose neighbourhood is this far below the running peak gets only the half-way point.
constexpr double kFullPhaseRatio = 0.6;
constexpr std::size_t kHalfWayRow = 3;     // phase 4 of 8

// Modified Bessel function of the first kind, order 0: 50 terms of its power series.
double bessel_i0(double z) {
  double term = 1.0;
  double sum = 1.0;
  for (int k = 1; k < 50; ++k) {
    // Each term is the one before times (z/2k)², which avoids factorials. For z = 8 that factor is
    // 16 at k = 1, 1 at k = 4 and smaller from there on, so the terms die out well before k = 50.
    const double f = z / (2.0 * k);
    term *= f * f;
    sum += term;
  }
  return sum;
}

double dot(const TapRow& row, const double* window) {
  double sum = 0.0;
  for (std::size_t i = 0; i < kTapCount; ++i) sum += row[i] * window[i];
  return sum;
}

// NaN never wins: a comparison with NaN is false.
void raise(double& peak, double value) {
  if (value > peak) peak = value;
}

double full_scale(const audio::AudioInfo& info) {
  // 16-bit samples give 32768, so -32768 measures exactly 1.0 and 32767 just below it.
  return info.format == audio::SampleFormat::Float ? 1.0 : std::ldexp(1.0, info.bits_per_sample - 1);
}

}  // namespace

std::vector<TapRow> oversampling_taps(std::uint32_t first_phase, std::uint32_t factor) {
  std::vector<TapRow> rows;
  const double i0_beta = bessel_i0(kKaiserBeta);
  for (std::uint32_t p = first_phase; p < factor; ++p) {
    TapRow row{};
    for (std::size_t i = 0; i < kTapCount; ++i) {
      // The signed distance from tap i to the wanted point: phase 4 of 8 gives 0.5 at i = 15 and
      // -0.5 at i = 16. Phase 0 would make it zero at i = 15 and the sine quotient 0/0, so callers
      // start at phase 1.
      const double x = static_cast<double>(p) / static_cast<double>(factor) + 15.0 -
                       static_cast<double>(i);
      const double r = x / kHalfWidth;
      const double w = bessel_i0(kKaiserBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0_beta;
      const double pix = std::numbers::pi * x;
      row[i] = std::sin(pix) / pix * w;
    }
    rows.push_back(row);
  }
  return rows;
}

TruePeakMeter new_true_peak_meter(std::uint16_t channels) {
  TruePeakMeter m;
  m.taps = oversampling_taps(1, 8);
  for (const TapRow& row : m.taps) {
    double sum = 0.0;
    for (double t : row) sum += std::abs(t);
    // No interpolated value can exceed this sum times the largest sample in its window; the chunk
    // skip in oversampled_peak rests on that.
    m.bound = std::max(m.bound, sum);
  }
  m.buffers.assign(channels, std::vector<double>(kHistory, 0.0));
  return m;
}

void oversampled_peak(TruePeakMeter& m) {
  for (std::vector<double>& buf : m.buffers) {
    const std::size_t e = buf.size();
    if (e < kTapCount) continue;
    // The number of complete windows: 100 buffered samples hold 69, starting at 0 to 68.
    const std::size_t f = e - kKeep;
    for (std::size_t i = 0; i < f; i += kChunkWindows) {
      const std::size_t j = std::min(i + kChunkWindows, f);
      double a = 0.0;
      // Covers every sample that windows i to j-1 touch, 95 for a full chunk, and ends at most at
      // the buffer's end.
      for (std::size_t k = i; k < j + kKeep; ++k) raise(a, std::abs(buf[k]));
      // No row stands for phase 0, so the samples themselves are counted here; this keeps the true
      // peak from falling below the sample peak.
      raise(m.peak, a);
      if (m.peak >= a * m.bound) continue;
      for (std::size_t w = i; w < j; ++w) {
        const double* window = buf.data() + w;
        const double y4 = std::abs(dot(m.taps[kHalfWayRow], window));
        raise(m.peak, y4);
        double near = 0.0;
        raise(near, std::abs(window[15]));
        raise(near, std::abs(window[16]));
        raise(near, y4);
        // Unlike the bound test above, this is a threshold and not a guarantee, so changing the
        // ratio can change results. With a peak of 0.5, windows whose middle stays under 0.3 skip
        // the other phases.
        if (near < kFullPhaseRatio * m.peak) continue;
        for (const TapRow& row : m.taps) raise(m.peak, std::abs(dot(row, window)));
      }
    }
    // Drops the start of every window already measured; the 31 samples left begin the next one, so
    // no window is missed or measured twice.
    buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(f));
  }
}

void add_samples(TruePeakMeter& m, std::span<const double> interleaved) {
  const std::size_t channels = m.buffers.size();
  if (channels == 0) return;
  // The channel count restarts at 0 with each call, so a block must begin at a frame's first
  // channel.
  for (std::size_t j = 0; j < interleaved.size(); ++j) m.buffers[j % channels].push_back(interleaved[j]);
  oversampled_peak(m);
}

double finish_true_peak(TruePeakMeter& m) {
  // With 31 samples kept, 16 zeros complete 16 more windows, the last of which has the final
  // sample at index 15.
  for (std::vector<double>& buf : m.buffers) buf.insert(buf.end(), kHistory, 0.0);
  oversampled_peak(m);
  return m.peak;
}

std::expected<double, audio::AudioError> measure_sample_peak(const std::filesystem::path& path,
                                                             std::uint64_t start,
                                                             std::uint64_t end) {
  auto source = open_track_source(path, start, end, GainSpec{}, 0);
  if (!source) return std::unexpected(std::move(source.error()));
  const double scale = full_scale(source->reader.audio_info());
  double peak = 0.0;
  while (true) {
    auto block = read_track_block(*source, kTrackBlockFrames);
    if (!block) return std::unexpected(std::move(block.error()));
    if (block->is_end()) break;
    if (const auto* ints = std::get_if<audio::SampleBlock::Int>(&block->value)) {
      std::int64_t largest = 0;
      // Widened before taking the absolute value, since that of the lowest 32-bit integer doesn't
      // fit in 32 bits.
      for (std::int32_t x : ints->samples) largest = std::max(largest, std::abs(std::int64_t{x}));
      raise(peak, static_cast<double>(largest));
    } else {
      for (float x : std::get<audio::SampleBlock::Float>(block->value).samples) {
        raise(peak, std::abs(static_cast<double>(x)));
      }
    }
  }
  return peak / scale;
}

std::expected<double, audio::AudioError> measure_true_peak(const std::filesystem::path& path,
                                                           std::uint64_t start, std::uint64_t end) {
  auto source = open_track_source(path, start, end, GainSpec{}, 0);
  if (!source) return std::unexpected(std::move(source.error()));
  const audio::AudioInfo& info = source->reader.audio_info();
  const double unit = 1.0 / full_scale(info);
  TruePeakMeter meter = new_true_peak_meter(info.channels);
  std::vector<double> converted;
  while (true) {
    auto block = read_track_block(*source, kTrackBlockFrames);
    if (!block) return std::unexpected(std::move(block.error()));
    if (block->is_end()) break;
    converted.clear();
    if (const auto* ints = std::get_if<audio::SampleBlock::Int>(&block->value)) {
      for (std::int32_t x : ints->samples) converted.push_back(static_cast<double>(x) * unit);
    } else {
      for (float x : std::get<audio::SampleBlock::Float>(block->value).samples) {
        converted.push_back(static_cast<double>(x));
      }
    }
    add_samples(meter, converted);
  }
  return finish_true_peak(meter);
}

}  // namespace varnalo::core::export_
