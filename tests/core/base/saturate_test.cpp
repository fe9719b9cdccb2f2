// Frame and offset arithmetic at the ends of the 64-bit range.
#include "core/base/saturate.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace varnalo::core {
namespace {

// Pins what happens at the ends of the 64-bit range: sums and differences stop at the largest
// value and at 0 instead of wrapping, and a double is clamped to the range of its target, with NaN
// becoming 0. The two conversions differ on fractions: saturate_frame drops them, saturate_i64
// rounds halves away from zero.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(Saturate, AddAndSubtractStopAtTheEnds) {
  EXPECT_EQ(sat_add(2, 3), 5U);
  // This sum lands exactly on the limit without overflow; one more would wrap to 0, which the next
  // line rules out.
  EXPECT_EQ(sat_add(kMax - 1, 1), kMax);
  EXPECT_EQ(sat_add(kMax - 1, 2), kMax);
  EXPECT_EQ(sat_add(kMax, kMax), kMax);
  EXPECT_EQ(sat_sub(5, 3), 2U);
  EXPECT_EQ(sat_sub(3, 3), 0U);
  EXPECT_EQ(sat_sub(3, 5), 0U);
}

TEST(Saturate, AFrameFromADoubleTruncatesAndClamps) {
  struct Case {
    const char* name;
    double input;
    std::uint64_t want;
  };
  // Doubles just below 2^64 lie 2048 apart, so the largest is 2^64 - 2048 and must convert
  // exactly.
  const Case cases[] = {
      {"fraction truncated", 2.9, 2},
      {"zero", 0.0, 0},
      {"negative", -1.5, 0},
      {"NaN", std::nan(""), 0},
      {"largest double below 2^64", 18446744073709549568.0, 18446744073709549568ULL},
      {"2^64", 18446744073709551616.0, kMax},
      {"infinity", std::numeric_limits<double>::infinity(), kMax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(saturate_frame(c.input), c.want);
  }
}

TEST(Saturate, ASignedOffsetFromADoubleRoundsAndClamps) {
  constexpr std::int64_t kMaxOffset = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMinOffset = std::numeric_limits<std::int64_t>::min();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double input;
    std::int64_t want;
  };
  // The ends are not alike: -2^63 is itself a valid offset, while 2^63 is one past the largest.
  const Case cases[] = {
      {"zero", 0.0, 0},
      {"below a half rounds down", 2.4, 2},
      {"a half rounds away from zero", 2.5, 3},
      {"a negative half rounds away from zero", -2.5, -3},
      {"negative fraction", -0.4, 0},
      {"NaN", std::nan(""), 0},
      {"largest double below 2^63", 9223372036854774784.0, 9223372036854774784LL},
      {"2^63", 9223372036854775808.0, kMaxOffset},
      {"infinity", kInf, kMaxOffset},
      {"-2^63 is the lowest offset", -9223372036854775808.0, kMinOffset},
      {"below -2^63", -1e19, kMinOffset},
      {"minus infinity", -kInf, kMinOffset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(saturate_i64(c.input), c.want);
  }
}

}  // namespace
}  // namespace varnalo::core
