// Frame arithmetic at the ends of the 64-bit range.
#include "core/base/saturate.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace varnalo::core {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(Saturate, AddAndSubtractStopAtTheEnds) {
  EXPECT_EQ(sat_add(2, 3), 5U);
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

}  // namespace
}  // namespace varnalo::core
