// The oversampling filter and the true-peak meter.
#include "core/export/levels.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/audio_fixtures.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::export_ {
namespace {

// With `absolute` set, the sum is the most a row can multiply the largest sample of its window by,
// reached when every sample has that size and the sign of its tap. Without it, the sum is the gain
// for a constant signal.
double row_sum(const TapRow& row, bool absolute) {
  double s = 0;
  for (double t : row) s += absolute ? std::abs(t) : t;
  return s;
}

// The first argument is the first phase wanted and the second the number of phases per sample, so
// (1, 8) gives phases 1 to 7 and (3, 8) phases 3 to 7. Phase 0 would fall on the samples
// themselves.
TEST(OversamplingTaps, RowsInterpolateAndMirror) {
  const std::vector<TapRow> rows = oversampling_taps(1, 8);
  ASSERT_EQ(rows.size(), 7u);
  for (std::size_t p = 0; p < rows.size(); ++p) {
    SCOPED_TRACE(p + 1);
    // A sum of one lets a constant level through unchanged; any other sum would shift every
    // reading by that factor.
    EXPECT_NEAR(row_sum(rows[p], false), 1.0, 4e-5);
    // Phase p seen from the other side is phase 8 - p.
    for (std::size_t i = 0; i < kTapCount; ++i) {
      // Index p holds phase p + 1, whose mirror 7 - p sits at index 6 - p: phase 1 at index 0
      // pairs with phase 7 at index 6. The 31 holds only for rows of 32 taps.
      EXPECT_NEAR(rows[p][i], rows[6 - p][31 - i], 1e-15);
    }
  }
  // Index 3 is phase 4, halfway between two samples, where the absolute sum is largest. It caps
  // how far an interpolated value can rise above the samples, and the meter's `bound` has to equal
  // it.
  EXPECT_NEAR(row_sum(rows[3], true), 2.39, 0.01);
  for (const TapRow& row : rows) EXPECT_LE(row_sum(row, true), row_sum(rows[3], true));
  EXPECT_EQ(oversampling_taps(3, 8).size(), 5u);
  EXPECT_EQ(oversampling_taps(3, 8)[0], rows[2]);
  EXPECT_NEAR(new_true_peak_meter(1).bound, row_sum(rows[3], true), 1e-12);
}

// `block` counts values, not frames, so two-channel callers pass an even number to keep frames
// whole. It must not be zero, or the loop would never advance. Empty input adds nothing and goes
// straight to the finish.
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
  // The ramps at both ends matter: a sine that starts or stops abruptly makes the interpolated
  // wave overshoot 1.0. Each ramp covers `fade` samples, and `n` should be at least twice that, as
  // the closing ramp replaces the opening one where they overlap.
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
  // The first size passes the whole signal in one call. Blocks of 7 are shorter than the 32-tap
  // window, so the meter has to carry samples over several calls to reach the same peak.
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
  // Equal `lo` and `hi` demand an exact result: a lone sample must read as its own size, even when
  // negative or when the signal is shorter than the window. The ten NaNs must neither spoil later
  // windows nor push the peak up.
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
  // The result is the highest peak of the channels: the right one reaches 0.5, the left only 0.25.
  EXPECT_NEAR(true_peak(stereo, 2, 3000), 0.5, 0.001);
}

TEST(TruePeakMeter, NeverBelowTheSamplePeak) {
  std::vector<double> noise;
  std::uint64_t s = 12345;
  for (int i = 0; i < 30000; ++i) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    // The shift leaves 24 bits, so the values run from -0.5 to just under 0.5. The fixed seed and
    // wrapping unsigned arithmetic repeat the same noise on every run.
    noise.push_back(static_cast<double>(static_cast<std::int64_t>(s >> 40) - (1 << 23)) / (1 << 24));
  }
  double sample_peak = 0;
  for (double v : noise) sample_peak = std::max(sample_peak, std::abs(v));
  // There is no tolerance here: interpolated values can all fall short of the largest sample, so
  // the samples themselves have to count.
  EXPECT_GE(true_peak(noise, 2, 65536), sample_peak);
}

}  // namespace
}  // namespace varnalo::core::export_

// ---- measuring recordings ----

namespace varnalo::core::export_ {
namespace {

namespace fx = test::audio;

std::filesystem::path int_wav(const test::TempFolder& dir, const std::string& name,
                              std::uint16_t bits, std::uint16_t channels,
                              const std::vector<std::int32_t>& samples) {
  const auto path = dir / name;
  test::write_file(path, fx::simple_wav(channels, 48000, bits, samples));
  return path;
}

std::filesystem::path float_wav(const test::TempFolder& dir, const std::string& name,
                                const std::vector<float>& samples) {
  fx::WavFormat f;
  // Format code 3 is IEEE float in a WAV header, which lets samples pass full scale or be NaN.
  f.code = 3;
  f.channels = 1;
  f.slot_bits = 32;
  const auto path = dir / name;
  test::write_file(path, fx::riff_file({fx::fmt_chunk(f), {"data", fx::f32_samples(samples), std::nullopt}}));
  return path;
}

TEST(MeasurePeaks, FullScaleForEveryFormat) {
  test::TempFolder dir;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::filesystem::path path;
    std::uint64_t start, end;
    double sample_peak;
  };
  // Integers are scaled by the negative full scale: -32768 / 32768 gives 1.0 and 4194304 / 8388608
  // gives 0.5. `start` and `end` count frames, with `end` left out, so 1 to 3 sees 100 and -200
  // but neither 30000. Floats are not clipped, hence 1.5.
  const std::vector<Case> cases = {
      {"16-bit negative full scale", int_wav(dir, "a.wav", 16, 1, {0, 100, -32768, 5}), 0, 4, 1.0},
      {"16-bit half", int_wav(dir, "b.wav", 16, 2, {16384, -100, 3, 0}), 0, 2, 0.5},
      {"24-bit", int_wav(dir, "c.wav", 24, 1, {4194304, -2097152}), 0, 2, 0.5},
      {"range only", int_wav(dir, "d.wav", 16, 1, {30000, 100, -200, 30000}), 1, 3, 200.0 / 32768},
      {"empty range", int_wav(dir, "e.wav", 16, 1, {30000}), 1, 1, 0.0},
      {"silence", int_wav(dir, "f.wav", 16, 2, std::vector<std::int32_t>(2000, 0)), 0, 1000, 0.0},
      {"float over full scale", float_wav(dir, "g.wav", {0.5f, -1.5f, 0.25f}), 0, 3, 1.5},
      {"float NaN skipped", float_wav(dir, "h.wav", {nan, 0.25f, nan, -0.5f}), 0, 4, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sample = measure_sample_peak(c.path, c.start, c.end);
    ASSERT_TRUE(sample.has_value()) << sample.error().message();
    EXPECT_DOUBLE_EQ(*sample, c.sample_peak);
    auto truth = measure_true_peak(c.path, c.start, c.end);
    ASSERT_TRUE(truth.has_value()) << truth.error().message();
    EXPECT_FALSE(std::isnan(*truth));
    // Only a lower limit is checked, since the wave between such abrupt samples may rise above
    // them. Silence and an empty range must still give exactly zero.
    EXPECT_GE(*truth, *sample);
    if (c.sample_peak == 0.0) EXPECT_EQ(*truth, 0.0);
  }
}

TEST(MeasurePeaks, SineBetweenSamplesInARecording) {
  test::TempFolder dir;
  std::vector<std::int32_t> stereo;
  for (double v : quarter_rate_sine(96000, 500)) {
    // Scaling by 8388607 keeps +1.0 inside the 24-bit range, which ends one step below 8388608.
    // The right channel is ten times quieter, so the peak has to come from the left.
    stereo.push_back(static_cast<std::int32_t>(std::lround(v * 8388607)));
    stereo.push_back(static_cast<std::int32_t>(std::lround(v * 0.1 * 8388607)));
  }
  const auto path = int_wav(dir, "sine.wav", 24, 2, stereo);
  auto sample = measure_sample_peak(path, 0, 96000);
  auto truth = measure_true_peak(path, 0, 96000);
  ASSERT_TRUE(sample.has_value() && truth.has_value());
  EXPECT_NEAR(*sample, 0.7071, 1e-4);
  EXPECT_NEAR(*truth, 1.0, 0.001);
}

TEST(MeasurePeaks, ReaderErrorsPassThrough) {
  test::TempFolder dir;
  const auto path = int_wav(dir, "s.wav", 16, 1, {1, 2, 3});
  // Both measures must fail alike: a range of 10 frames in a 3-frame file is an error, not the
  // peak of what could be read.
  for (auto measure : {&measure_sample_peak, &measure_true_peak}) {
    auto past = measure(path, 0, 10);
    ASSERT_FALSE(past.has_value());
    EXPECT_EQ(past.error().reason, "the file ends before the track does");
    auto missing = measure(dir / "missing.wav", 0, 1);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, audio::AudioError::Kind::Io);
  }
}

}  // namespace
}  // namespace varnalo::core::export_
