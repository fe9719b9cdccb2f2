// The dither generator and the requantising of one sample.
#include "core/export/samples.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace varnalo::core::export_ {
namespace {

// Reference draws computed separately with exact integer arithmetic.
TEST(DitherGenerator, DrawsTheXorshiftSequence) {
  struct Case {
    const char* name;
    std::uint64_t ordinal;
    std::vector<std::uint64_t> states;
    std::vector<double> values;
  };
  const std::vector<Case> cases = {
      {"ordinal equal to the seed starts from state 1",
       DitherGenerator::kSeed,
       {0x2000001, 0x4004000802801, 0xd004003202803},
       {-0.21916494994964053, 0.17113725302667637, 0.22584614528336677}},
      {"first file",
       1,
       {0xe08f66f0bc448671, 0xed27f09f05b1526d, 0x2d31a0f75a751727},
       {-0.030549514323415572, -0.3653528147531432, 0.4169822777927986}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DitherGenerator g(c.ordinal);
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      EXPECT_EQ(g.next(), c.values[i]);
      EXPECT_EQ(g.state(), c.states[i]);
    }
  }
  EXPECT_EQ(DitherGenerator(DitherGenerator::kSeed).state(), 1u);
}

TEST(DitherGenerator, StaysInHalfOpenRange) {
  DitherGenerator g(7);
  double lo = 1, hi = -1;
  for (int i = 0; i < 100000; ++i) {
    const double v = g.next();
    ASSERT_GE(v, -0.5);
    ASSERT_LT(v, 0.5);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  EXPECT_LT(lo, -0.49);
  EXPECT_GT(hi, 0.49);
}

TEST(RequantizeSample, RoundsHalvesAwayFromZeroAfterAddingDither) {
  // With ordinal == seed the first two sums of draws are -0.04802769692296416 and
  // 0.0293754452491658; these inputs land exactly on 2.5 and -2.5.
  DitherGenerator g(DitherGenerator::kSeed);
  EXPECT_EQ(requantize_sample(2.548027696922964, 1.0, 16, g), 3);
  EXPECT_EQ(requantize_sample(-2.529375445249166, 1.0, 16, g), -3);
}

TEST(RequantizeSample, ClampsAndZeroesNaN) {
  struct Case {
    const char* name;
    double x;
    double scale;
    std::uint16_t bits;
    std::int32_t lo, hi;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {"float full scale", 1.0, 8388608.0, 24, 8388607, 8388607},
      {"float negative full scale", -1.0, 8388608.0, 24, -8388608, -8388607},
      {"float zero", 0.0, 8388608.0, 24, -1, 1},
      {"NaN", nan, 8388608.0, 24, 0, 0},
      {"infinity", inf, 1.0, 16, 32767, 32767},
      {"minus infinity", -inf, 1.0, 16, -32768, -32768},
      {"over the 16-bit range", 40000.0, 1.0, 16, 32767, 32767},
      {"widened to 24 bits", -32768.0, 256.0, 24, -8388609 + 1, -8388607},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::uint64_t ordinal = 1; ordinal <= 50; ++ordinal) {
      DitherGenerator g(ordinal);
      const std::int32_t v = requantize_sample(c.x, c.scale, c.bits, g);
      EXPECT_GE(v, c.lo);
      EXPECT_LE(v, c.hi);
    }
  }
}

TEST(RequantizeSample, UnityGainMovesAtMostOneStep) {
  DitherGenerator g(3);
  for (std::int32_t x = -300; x <= 300; ++x) {
    const std::int32_t v = requantize_sample(x, 1.0, 16, g);
    EXPECT_LE(std::abs(v - x), 1) << x;
  }
}

}  // namespace
}  // namespace varnalo::core::export_
