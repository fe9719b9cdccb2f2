// The tone measure of the sound tests.
#include "tests/support/tone_measure.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <vector>

namespace varnalo::test {

// Judges recordings in two independent ways. measure narrows the samples to the loud stretch and
// derives the pitch from the gaps between rising zero crossings, while level gives peak and RMS
// relative to full scale.
Heard measure(std::span<const std::int16_t> samples, int rate) {
  constexpr int kLoud = 2000;
  std::size_t first = samples.size();
  std::size_t last = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(samples[i]) > kLoud) {
      first = std::min(first, i);
      last = i;
    }
  }
  // With nothing loud, first is size() and last 0; a single loud sample makes them equal.
  if (first >= last) return {};
  // Rising crossings, placed between their two samples.
  std::vector<double> rising;
  for (std::size_t i = first + 1; i <= last; ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      const double before = samples[i - 1];
      const double after = samples[i];
      // For -300 at index 10 and 100 at 11 this gives 10 + 300/400 = 10.75.
      rising.push_back(static_cast<double>(i - 1) + -before / (after - before));
    }
  }
  const double seconds = static_cast<double>(last - first) / rate;
  if (rising.size() < 2) return {seconds, 0};
  std::vector<double> periods;
  for (std::size_t i = 1; i < rising.size(); ++i) periods.push_back(rising[i] - rising[i - 1]);
  std::nth_element(periods.begin(), periods.begin() + static_cast<std::ptrdiff_t>(periods.size() / 2), periods.end());
  // A median period of 100 samples at rate 48000 gives 480 Hz.
  return {seconds, rate / periods[periods.size() / 2]};
}

Level level(std::span<const std::int16_t> samples) {
  double peak = 0;
  double squares = 0;
  std::size_t loud = 0;
  for (const std::int16_t s : samples) {
    if (s == 0) continue;
    // A sample of 16384 becomes 0.5, about -6 dBFS.
    const double v = std::abs(s / 32768.0);
    peak = std::max(peak, v);
    squares += v * v;
    ++loud;
  }
  if (loud == 0) return {};
  return {20 * std::log10(peak), 20 * std::log10(std::sqrt(squares / static_cast<double>(loud)))};
}

}  // namespace varnalo::test
