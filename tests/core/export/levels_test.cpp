// The oversampling filter and the true-peak meter.
#include "core/export/levels.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

namespace varnalo::core::export_ {
namespace {

double row_sum(const TapRow& row, bool absolute) {
  double s = 0;
  for (double t : row) s += absolute ? std::abs(t) : t;
  return s;
}

TEST(OversamplingTaps, RowsInterpolateAndMirror) {
  const std::vector<TapRow> rows = oversampling_taps(1, 8);
  ASSERT_EQ(rows.size(), 7u);
  for (std::size_t p = 0; p < rows.size(); ++p) {
    SCOPED_TRACE(p + 1);
    EXPECT_NEAR(row_sum(rows[p], false), 1.0, 4e-5);
    // Phase p seen from the other side is phase 8 - p.
    for (std::size_t i = 0; i < kTapCount; ++i) {
      EXPECT_NEAR(rows[p][i], rows[6 - p][31 - i], 1e-15);
    }
  }
  EXPECT_NEAR(row_sum(rows[3], true), 2.39, 0.01);
  for (const TapRow& row : rows) EXPECT_LE(row_sum(row, true), row_sum(rows[3], true));
  EXPECT_EQ(oversampling_taps(3, 8).size(), 5u);
  EXPECT_EQ(oversampling_taps(3, 8)[0], rows[2]);
  EXPECT_NEAR(new_true_peak_meter(1).bound, row_sum(rows[3], true), 1e-12);
}

double true_peak(const std::vector<double>& interleaved, std::uint16_t channels,
                 std::size_t block) {
  TruePeakMeter m = new_true_peak_meter(channels);
  for (std::size_t at = 0; at < interleaved.size(); at += block) {
    const std::size_t n = std::min(block, interleaved.size() - at);
    add_samples(m, std::span(interleaved).subspan(at, n));
  }
  return finish_true_peak(m);
}

// A sine at a quarter of the rate sampled at 45 degrees: every sample is +-0.7071 but the
// wave between them reaches 1.0.
std::vector<double> quarter_rate_sine(std::size_t n, std::size_t fade) {
  std::vector<double> s(n);
  for (std::size_t i = 0; i < n; ++i) {
    double g = 1.0;
    if (i < fade) g = static_cast<double>(i) / static_cast<double>(fade);
    if (n - i < fade) g = static_cast<double>(n - i) / static_cast<double>(fade);
    s[i] = g * std::sin(std::numbers::pi / 2 * static_cast<double>(i) + std::numbers::pi / 4);
  }
  return s;
}

TEST(TruePeakMeter, FindsThePeakBetweenSamples) {
  const std::vector<double> sine = quarter_rate_sine(20000, 400);
  double sample_peak = 0;
  for (double v : sine) sample_peak = std::max(sample_peak, std::abs(v));
  EXPECT_NEAR(sample_peak, 0.7071, 1e-4);
  for (std::size_t block : {std::size_t{65536}, std::size_t{1000}, std::size_t{7}}) {
    SCOPED_TRACE(block);
    EXPECT_NEAR(true_peak(sine, 1, block), 1.0, 0.001);
  }
}

TEST(TruePeakMeter, EdgeCases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> impulse(5000, 0.0);
  impulse[2500] = -0.8;
  std::vector<double> first_sample_only(3, 0.0);
  first_sample_only[0] = 0.5;
  std::vector<double> with_nan = quarter_rate_sine(4000, 300);
  for (std::size_t i = 1000; i < 1010; ++i) with_nan[i] = nan;
  struct Case {
    const char* name;
    std::vector<double> samples;
    std::uint16_t channels;
    double lo, hi;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, 2, 0.0, 0.0},
      {"digital silence", std::vector<double>(10000, 0.0), 2, 0.0, 0.0},
      {"single sample in silence", impulse, 1, 0.8, 0.8},
      {"at the very start", first_sample_only, 1, 0.5, 0.5},
      {"NaN is skipped", with_nan, 1, 0.999, 1.001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double got = true_peak(c.samples, c.channels, 4096);
    EXPECT_FALSE(std::isnan(got));
    EXPECT_GE(got, c.lo);
    EXPECT_LE(got, c.hi);
  }
}

TEST(TruePeakMeter, ChannelsAreMeasuredApart) {
  // Left is a quiet sine, right a loud one: interleaving must not mix their windows.
  const std::vector<double> loud = quarter_rate_sine(8000, 300);
  std::vector<double> stereo;
  for (double v : loud) {
    stereo.push_back(v * 0.25);
    stereo.push_back(v * 0.5);
  }
  EXPECT_NEAR(true_peak(stereo, 2, 3000), 0.5, 0.001);
}

TEST(TruePeakMeter, NeverBelowTheSamplePeak) {
  std::vector<double> noise;
  std::uint64_t s = 12345;
  for (int i = 0; i < 30000; ++i) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    noise.push_back(static_cast<double>(static_cast<std::int64_t>(s >> 40) - (1 << 23)) / (1 << 24));
  }
  double sample_peak = 0;
  for (double v : noise) sample_peak = std::max(sample_peak, std::abs(v));
  EXPECT_GE(true_peak(noise, 2, 65536), sample_peak);
}

}  // namespace
}  // namespace varnalo::core::export_
