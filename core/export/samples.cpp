// Track samples: one track's frames of a recording, converted by the file's gain spec.
#include "core/export/samples.h"

#include <algorithm>
#include <cmath>

namespace varnalo::core::export_ {

DitherGenerator::DitherGenerator(std::uint64_t ordinal) : state_(ordinal ^ kSeed) {
  if (state_ == 0) state_ = 1;
}

double DitherGenerator::next() {
  std::uint64_t s = state_;
  s ^= s >> 12;
  s ^= s << 25;
  s ^= s >> 27;
  state_ = s;
  const std::uint64_t r = s * 0x2545F4914F6CDD1DULL;
  return static_cast<double>(r >> 11) * 0x1.0p-53 - 0.5;
}

std::int32_t requantize_sample(double x, double scale, std::uint16_t bits, DitherGenerator& dither) {
  const double u1 = dither.next();
  const double u2 = dither.next();
  const double v = std::round((u1 + u2) + scale * x);
  if (std::isnan(v)) return 0;
  // The plan gives 16 or 24; the bound keeps the cast below defined for any width.
  const int width = std::clamp(static_cast<int>(bits), 1, 32);
  const double hi = std::ldexp(1.0, width - 1) - 1.0;
  const double lo = -std::ldexp(1.0, width - 1);
  if (v >= hi) return static_cast<std::int32_t>(hi);
  if (v <= lo) return static_cast<std::int32_t>(lo);
  return static_cast<std::int32_t>(v);
}

}  // namespace varnalo::core::export_
