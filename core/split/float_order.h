// Comparisons of floats by the IEEE-754 total order, shared by mapping, cuts, the analysis
// report and the ranking of identification's candidates.
#pragma once

#include <algorithm>
#include <compare>
#include <vector>

namespace varnalo::core::split::detail {

template <typename F>
bool total_less(F a, F b) {
  return std::strong_order(a, b) < 0;
}

template <typename F>
bool total_equal(F a, F b) {
  return std::strong_order(a, b) == 0;
}

// Strength of a pause: its score in dB over 20, clamped to 0..1, in 32-bit float.
inline float pause_strength(float score) {
  const float s = score / 20.0f;
  // Written with comparisons so a NaN score counts as no strength.
  if (!(s > 0.0f)) return 0.0f;
  if (s > 1.0f) return 1.0f;
  return s;
}

// The element at index count / 2 after a stable sort in the total order (-120 dB when empty
// is the caller's choice, so an empty list is not handled here).
template <typename F>
F median_of(std::vector<F> values) {
  std::stable_sort(values.begin(), values.end(), [](F a, F b) { return total_less(a, b); });
  return values[values.size() / 2];
}

}  // namespace varnalo::core::split::detail
