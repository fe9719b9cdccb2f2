// Level envelope from real files, and the level statistics from hand-made level lists.
#include "core/audio/envelope.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/audio_fixtures.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::audio {
namespace {

using namespace varnalo::test::audio;

// GoogleTest builds a new fixture object for each test, so every test starts with its own folder
// and no recording is left over from another one.
class EnvelopeTest : public ::testing::Test {
 protected:
  // Takes the bytes of a complete file through disk, open_recording and compute_envelope, so these
  // tests cover the real reader as well as the level arithmetic. Each call overwrites the same
  // rec.wav, which is fine because the returned Envelope is all that a test compares. The default
  // progress is an empty function, so a caller that does not care about progress passes nothing.
  std::expected<Envelope, AudioError> envelope_of(const std::string& bytes, const EnvelopeProgress& progress = {}) {
    const auto path = dir_ / "rec.wav";
    varnalo::test::write_file(path, bytes);
    auto reader = open_recording(path);
    EXPECT_TRUE(reader.has_value());
    return compute_envelope(*reader, progress);
  }
  varnalo::test::TempFolder dir_;
};

TEST_F(EnvelopeTest, EmptyAndSilentRecordings) {
  auto empty = envelope_of(simple_wav(2, 44100, 16, {}));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->levels.empty());
  EXPECT_EQ(empty->peak, 0.0);
  EXPECT_EQ(empty->duration_secs, 0.0);
  // With no levels to sort, the statistics must fall back to the -120 dB silence value instead of
  // indexing into an empty list.
  const LevelStats none = level_stats(*empty);
  EXPECT_EQ(none.median, -120.0F);
  EXPECT_EQ(none.floor, -120.0F);
  EXPECT_EQ(none.threshold, -130.0F);

  // Samples are interleaved, so 2 * 44100 values are one second of stereo: 100 windows of 441
  // frames, not 200.
  const std::vector<std::int32_t> silence(2 * 44100, 0);
  auto silent = envelope_of(simple_wav(2, 44100, 16, silence));
  ASSERT_TRUE(silent.has_value());
  ASSERT_EQ(silent->levels.size(), 100U);
  for (const float l : silent->levels) EXPECT_EQ(l, -120.0F);
  const LevelStats s = level_stats(*silent);
  EXPECT_EQ(s.floor, -120.0F);
  EXPECT_EQ(s.median, -120.0F);
  // The threshold sits 10 dB under the median even when the floor equals the median. Since a
  // window must lie strictly below the threshold to count as quiet, a completely silent recording
  // has no quiet windows.
  EXPECT_EQ(s.threshold, -130.0F);
}

TEST_F(EnvelopeTest, WindowsFollowTheRateAndTheLastOneIsAsLoudAsItsContent) {
  // 1000 frames at 44.1 kHz: windows of 441, 441 and 118 frames, all of the same content.
  std::vector<std::int32_t> samples(1000, 16384);
  auto env = envelope_of(simple_wav(1, 44100, 16, samples));
  ASSERT_TRUE(env.has_value());
  ASSERT_EQ(env->levels.size(), 3U);
  // 16384 / 32768 is 0.5 and its square 0.25, about -6.02 dB. Both values and their sums are exact
  // in binary, so the levels can be compared for equality. The 118-frame window only matches if
  // its sum is divided by 118; dividing by 441 would read it about 5.7 dB too low.
  const float half = static_cast<float>(10.0 * std::log10(0.25));
  for (const float l : env->levels) EXPECT_EQ(l, half);
  EXPECT_DOUBLE_EQ(env->window_secs, 441.0 / 44100.0);
  // The duration counts the frames really present, about 22.7 ms, and not three full windows,
  // which would be 30 ms.
  EXPECT_DOUBLE_EQ(env->duration_secs, 1000.0 / 44100.0);
  EXPECT_EQ(env->peak, 0.5);

  struct Case {
    std::uint32_t rate;
    std::uint64_t frames;
  };
  // A window is a hundredth of a second at each of these rates, so level lists from different
  // rates share one time scale.
  for (const Case c : {Case{44100, 441}, Case{48000, 480}, Case{96000, 960}, Case{192000, 1920}}) {
    EXPECT_EQ(window_frames(c.rate), c.frames) << c.rate;
  }
}

TEST_F(EnvelopeTest, FullScaleSquareWaveAndOneSidedStereo) {
  std::vector<std::int32_t> square;
  // Samples are scaled by 32768, so -32768 gives exactly 1.0 while 32767 falls just short. The
  // exact peak therefore comes from the negative half, and the levels end up a hair below 0 dB,
  // hence the tolerance.
  for (int i = 0; i < 882; ++i) square.push_back(i % 2 == 0 ? 32767 : -32768);
  auto env = envelope_of(simple_wav(1, 44100, 16, square));
  ASSERT_TRUE(env.has_value());
  EXPECT_EQ(env->peak, 1.0);
  for (const float l : env->levels) EXPECT_NEAR(l, 0.0F, 0.001F);

  // The same signal in one channel only reads 3 dB lower than in both.
  std::vector<std::int32_t> both;
  std::vector<std::int32_t> left;
  for (int i = 0; i < 441; ++i) {
    both.insert(both.end(), {8000, 8000});
    left.insert(left.end(), {8000, 0});
  }
  auto b = envelope_of(simple_wav(2, 44100, 16, both));
  auto l = envelope_of(simple_wav(2, 44100, 16, left));
  ASSERT_TRUE(b.has_value() && l.has_value());
  // The mean runs over the samples of both channels together. Zeros in the right channel halve it,
  // and half the power is 10 * log10(2), about 3.01 dB.
  EXPECT_NEAR(b->levels.at(0) - l->levels.at(0), 10.0 * std::log10(2.0), 1e-5);
}

TEST_F(EnvelopeTest, FloatSamplesWithNaN) {
  // A NaN sample leaves the peak alone and makes its window's mean NaN, read as silence.
  std::vector<float> samples(441, 0.25F);
  // Index 3 lies in the first window of 441 samples; the second window, all -0.75, shows that the
  // NaN does not carry over into later sums.
  samples[3] = std::numeric_limits<float>::quiet_NaN();
  samples.insert(samples.end(), 441, -0.75F);
  WavFormat f;
  // Format code 3 is IEEE float in the WAV format, which goes with the 32-bit slots and the float
  // data below.
  f.code = 3;
  f.channels = 1;
  f.slot_bits = 32;
  auto env = envelope_of(riff_file({fmt_chunk(f), Chunk{"data", f32_samples(samples), std::nullopt}}));
  ASSERT_TRUE(env.has_value());
  ASSERT_EQ(env->levels.size(), 2U);
  EXPECT_EQ(env->levels[0], -120.0F);
  EXPECT_NEAR(env->levels[1], 10.0 * std::log10(0.5625), 1e-5);
  // The peak is a magnitude, so -0.75 counts as 0.75.
  EXPECT_EQ(env->peak, 0.75);
}

TEST_F(EnvelopeTest, ProgressIsToldEveryBlockAndCanStop) {
  // 150000 frames make two blocks of 65536 and a rest of 18928. As 65536 is not a multiple of 441
  // (148 windows leave 268 frames over), a window has to carry its sum from one block into the
  // next.
  const std::vector<std::int32_t> samples(150000, 100);
  std::vector<std::uint64_t> seen;
  auto env = envelope_of(simple_wav(1, 44100, 16, samples), [&](std::uint64_t done) {
    seen.push_back(done);
    return true;
  });
  ASSERT_TRUE(env.has_value());
  // The callback gets the running total of frames, not the size of the block, and the last short
  // block is reported too.
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{65536, 131072, 150000}));
  // Windows run across block boundaries: every window but the last is a full one.
  EXPECT_EQ(env->levels.size(), (150000 + 440) / 441U);

  int calls = 0;
  auto stopped = envelope_of(simple_wav(1, 44100, 16, samples), [&](std::uint64_t) {
    ++calls;
    return false;
  });
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().message(), "cancelled");
  // One call proves that reading stops at the first refusal, although two more blocks were left.
  EXPECT_EQ(calls, 1);
}

TEST_F(EnvelopeTest, LevelsMatchAPlainSampleOrderSum) {
  // Pseudo-random samples over several read blocks: every window's level must be exactly
  // that of summing its squares one sample after the other.
  struct Case {
    std::uint16_t channels;
    std::uint32_t rate;
    std::uint16_t bits;
    std::size_t frames;
  };
  // None of the frame counts is a multiple of its window length, so each row also ends in a short
  // window; the first leaves 241 of 960 frames.
  for (const Case c : {Case{2, 96000, 24, 150001}, Case{1, 44100, 16, 200000}, Case{2, 192000, 16, 70000}}) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.rate << " Hz, " << c.bits << " bits");
    const std::int32_t full = 1 << (c.bits - 1);
    std::vector<std::int32_t> samples;
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < c.frames * c.channels; ++i) {
      // The unsigned arithmetic wraps at 32 bits by definition, so the fixed seed gives the same
      // samples on every platform.
      state = state * 1664525U + 1013904223U;
      // The top bits are used because the low bits of such a generator repeat quickly. For 16 bits
      // the shift leaves 0 to 65535, and subtracting 32768 gives -32768 to 32767.
      const auto v = static_cast<std::int32_t>(state >> (32 - c.bits)) - full;
      samples.push_back(v / ((static_cast<std::int32_t>(i / 20000) % 7) + 1));  // slow level changes
    }
    auto env = envelope_of(simple_wav(c.channels, c.rate, c.bits, samples));
    ASSERT_TRUE(env.has_value());

    const std::size_t per_window = window_frames(c.rate) * c.channels;
    std::vector<float> want;
    double peak = 0.0;
    for (std::size_t first = 0; first < samples.size(); first += per_window) {
      const std::size_t end = std::min(first + per_window, samples.size());
      double sum = 0.0;
      // Floating-point addition depends on its order: adding up partial sums per channel or per
      // block could round differently. This loop is the reference order that compute_envelope has
      // to reproduce bit for bit.
      for (std::size_t i = first; i < end; ++i) {
        const double x = static_cast<double>(samples[i]) / static_cast<double>(full);
        sum += x * x;
        peak = std::max(peak, std::fabs(x));
      }
      // The value is narrowed to float before it is limited to -120, and the divisor is the
      // window's real sample count. Changing either step here can break the exact comparison
      // below.
      want.push_back(std::max(static_cast<float>(10.0 * std::log10(sum / static_cast<double>(end - first))), -120.0F));
    }
    EXPECT_EQ(env->levels, want);
    EXPECT_EQ(env->peak, peak);
  }
}

TEST_F(EnvelopeTest, ReadFailuresEndTheEnvelope) {
  WavFormat f;
  f.channels = 1;
  const std::vector<std::int32_t> some(1000, 5);
  // 1000 samples of two bytes are 2000 bytes, but the chunk is declared with 4000. The shortfall
  // must surface as an error, not as an envelope of the part that could be read.
  auto env = envelope_of(riff_file({fmt_chunk(f), Chunk{"data", le_samples(some, 2), 4000}}));
  ASSERT_FALSE(env.has_value());
  EXPECT_EQ(env.error().reason, "the file ends early");
}

// Builds an envelope without any audio, at 0.01 s per window, so 100 levels stand for one second
// in the tests below.
Envelope levels_env(std::vector<float> levels) {
  Envelope e;
  e.levels = std::move(levels);
  e.window_secs = 0.01;
  // The size is read from e.levels because the parameter has already been moved from.
  e.duration_secs = static_cast<double>(e.levels.size()) * 0.01;
  return e;
}

std::vector<float> repeat(std::size_t n, float level) { return std::vector<float>(n, level); }

std::vector<float> join(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(LevelStats, MedianIsTheUpperMiddleInTotalOrder) {
  struct Case {
    const char* name;
    std::vector<float> levels;
    float median;
  };
  // NaN compares false with everything, which breaks the ordering that std::sort and its relatives
  // require; a total order gives it a fixed place. Here the sorted list is -2, -1, NaN, and
  // element 1 is -1.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"ten levels take element 5", {-9, -8, -7, -6, -5, -4, -3, -2, -1, 0}, -4},
      {"nine levels take element 4", {0, -1, -2, -3, -4, -5, -6, -7, -8}, -4},
      {"positive NaN sorts last", {nan, -1, -2}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(level_stats(levels_env(c.levels)).median, c.median);
  }
}

TEST(LevelStats, FloorIsTheQuietestSecondNearTheMusic) {
  struct Case {
    const char* name;
    std::vector<float> levels;
    float floor;
  };
  // In the dropout row the median is -20, so the -70 window falls under the -65 limit and the -50
  // second is dropped in favour of -40. In the row where no chunk qualifies, the sorted levels
  // begin with four of -100 and two of -90, so element 6 is the first -80.
  const Case cases[] = {
      // Only whole seconds count: the soft half-second at the end takes no part.
      {"150 windows form one chunk", join({repeat(100, -20), repeat(50, -50)}), -20},
      {"quietest qualifying second", join({repeat(100, -20), repeat(100, -50), repeat(100, -30)}), -50},
      // A dropout 45 dB or more below the median disqualifies its second.
      {"dropout second left out", join({repeat(100, -20), repeat(99, -50), repeat(1, -70), repeat(100, -40), repeat(100, -20)}), -40},
      // No second qualifies: the 2nd percentile, element round(299 × 0.02) = 6.
      {"no chunk qualifies",
       join({repeat(4, -100), repeat(3, -80), repeat(93, -20), repeat(1, -90), repeat(99, -20), repeat(1, -90), repeat(99, -20)}),
       -80},
      // Element round(49 × 0.02) = 1.
      {"shorter than a second", join({repeat(2, -70), repeat(48, -20)}), -70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(level_stats(levels_env(c.levels)).floor, c.floor);
  }
}

TEST(LevelStats, ThresholdLiesBetweenFloorAndMedian) {
  struct Case {
    float median;
    float floor;
    float threshold;
  };
  // In the first and last rows the threshold lies 30 % of the way from floor to median: -60 + 0.3
  // * 40 = -48. The middle two end at median - 10, which for a floor of -25 is even below the
  // floor.
  const Case cases[] = {{-20, -60, -48}, {-20, -35, -30}, {-20, -25, -30}, {-30, -80, -65}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "median " << c.median << " floor " << c.floor);
    // A second at the floor, then two seconds at the median that each start with a window at
    // the floor: a floor more than 45 dB down disqualifies every second and is found as the
    // 2nd percentile instead.
    const LevelStats s = level_stats(levels_env(join(
        {repeat(100, c.floor), repeat(1, c.floor), repeat(99, c.median), repeat(1, c.floor), repeat(99, c.median)})));
    // 102 of the 300 levels are at the floor, so element 150 of the sorted list is still a median
    // level.
    EXPECT_EQ(s.median, c.median);
    EXPECT_EQ(s.floor, c.floor);
    EXPECT_FLOAT_EQ(s.threshold, c.threshold);
  }
}

TEST(Lengths, SecondsBecomeWholeWindows) {
  struct Case {
    double secs;
    double window;
    std::uint64_t want;
  };
  // Half a window rounds up to one. Negative and NaN lengths become 0, and a zero window length
  // gives the largest value; these need handling before the conversion, since casting NaN or
  // infinity to an integer is undefined in C++.
  const Case cases[] = {{0.03, 0.01, 3},   {0.2, 0.01, 20},  {0.5, 0.01, 50}, {2.0, 0.01, 200}, {60.0, 0.01, 6000},
                        {0.005, 0.01, 1},  {-1.0, 0.01, 0},  {std::nan(""), 0.01, 0},
                        {1.0, 0.0, std::numeric_limits<std::uint64_t>::max()}};
  for (const Case& c : cases) EXPECT_EQ(secs_to_windows(c.secs, c.window), c.want) << c.secs;
}

}  // namespace
}  // namespace varnalo::core::audio
