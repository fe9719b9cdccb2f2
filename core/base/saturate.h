// Frame arithmetic, and offsets between frames, that stop at the ends of the 64-bit range
// instead of wrapping.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace varnalo::core {

constexpr std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return a > max - b ? max : a + b;
}

constexpr std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Truncates to a frame; negative and NaN give 0, too large the largest frame.
constexpr std::uint64_t saturate_frame(double x) {
  if (!(x > 0.0)) return 0;
  if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();  // 2^64
  return static_cast<std::uint64_t>(x);
}

// round(x) as a signed 64-bit integer, halves away from zero, saturating; NaN gives 0.
inline std::int64_t saturate_i64(double x) {
  if (std::isnan(x)) return 0;
  const double r = std::round(x);
  if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();  // 2^63
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

}  // namespace varnalo::core
