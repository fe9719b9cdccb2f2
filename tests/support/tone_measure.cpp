// The tone measure of the sound tests.
#include "tests/support/tone_measure.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <vector>

namespace varnalo::test {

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
  if (first >= last) return {};
  // Rising crossings, placed between their two samples.
  std::vector<double> rising;
  for (std::size_t i = first + 1; i <= last; ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      const double before = samples[i - 1];
      const double after = samples[i];
      rising.push_back(static_cast<double>(i - 1) + -before / (after - before));
    }
  }
  const double seconds = static_cast<double>(last - first) / rate;
  if (rising.size() < 2) return {seconds, 0};
  std::vector<double> periods;
  for (std::size_t i = 1; i < rising.size(); ++i) periods.push_back(rising[i] - rising[i - 1]);
  std::nth_element(periods.begin(), periods.begin() + static_cast<std::ptrdiff_t>(periods.size() / 2), periods.end());
  return {seconds, rate / periods[periods.size() / 2]};
}

}  // namespace varnalo::test
