// Frame arithmetic that stops at the ends of the 64-bit range instead of wrapping.
#pragma once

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

}  // namespace varnalo::core
