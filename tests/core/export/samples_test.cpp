// The dither generator and the requantising of one sample.
#include "core/export/samples.h"

#include <cmath>
#include <limits>
#include <optional>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/audio_fixtures.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::export_ {
namespace {

// Reference draws computed separately with exact integer arithmetic.
TEST(DitherGenerator, DrawsTheXorshiftSequence) {
  struct Case {
    const char* name;
    // Selects the start state. The export gives each file its own ordinal, so that files don't
    // share one dither sequence.
    std::uint64_t ordinal;
    // The state after each draw, not before it. From state 1, shifting right by 12 adds nothing,
    // shifting left by 25 sets bit 25, and shifting right by 27 again adds nothing, which gives
    // 0x2000001.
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
      // Compared exactly, with no tolerance: a draw that differs in its last bit could round a
      // sample the other way and change the exported file. next() has to run before state(), which
      // then shows the state that produced the value.
      EXPECT_EQ(g.next(), c.values[i]);
      EXPECT_EQ(g.state(), c.states[i]);
    }
  }
  // A xorshift generator can't leave state 0 and would repeat one value for ever. This ordinal
  // therefore starts from 1.
  EXPECT_EQ(DitherGenerator(DitherGenerator::kSeed).state(), 1u);
}

TEST(DitherGenerator, StaysInHalfOpenRange) {
  DitherGenerator g(7);
  // Both start outside the range on the opposite side, so the first draw replaces them.
  double lo = 1, hi = -1;
  for (int i = 0; i < 100000; ++i) {
    const double v = g.next();
    ASSERT_GE(v, -0.5);
    ASSERT_LT(v, 0.5);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  // Guards against a generator that keeps to the range but bunches in the middle. About 1000 of
  // 100000 even draws fall below -0.49, and the fixed ordinal gives the same draws on every run.
  EXPECT_LT(lo, -0.49);
  EXPECT_GT(hi, 0.49);
}

TEST(RequantizeSample, RoundsHalvesAwayFromZeroAfterAddingDither) {
  // With ordinal == seed the first two sums of draws are -0.04802769692296416 and
  // 0.0293754452491658; these inputs land exactly on 2.5 and -2.5.
  DitherGenerator g(DitherGenerator::kSeed);
  // Each sample uses up two draws and adds their sum. The sum here brings the input to 2.5, which
  // rounding halves to even would turn into 2.
  EXPECT_EQ(requantize_sample(2.548027696922964, 1.0, 16, g), 3);
  // Relies on the call above having used the first two draws; this one takes the third and fourth.
  // Swapping the two lines would break both.
  EXPECT_EQ(requantize_sample(-2.529375445249166, 1.0, 16, g), -3);
}

TEST(RequantizeSample, ClampsAndZeroesNaN) {
  struct Case {
    const char* name;
    double x;
    double scale;
    std::uint16_t bits;
    // The lowest and highest allowed result. They differ where the dither can tip the rounding,
    // and are equal where clamping or the NaN rule settles the value.
    std::int32_t lo, hi;
  };
  // NaN needs a rule of its own, because it passes through clamping comparisons and converting it
  // to an integer is undefined. It becomes 0 with no dither left in it.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // At 24 bits, 1.0 scales to 8388608, one above the largest value. The dither takes away less
  // than 1, so every outcome rounds or clamps to 8388607. On the negative side -8388608 is itself
  // a valid value, so the dither can also give -8388607.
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
    // One ordinal would try a single dither value for each case; fifty of them try the limits with
    // many.
    for (std::uint64_t ordinal = 1; ordinal <= 50; ++ordinal) {
      DitherGenerator g(ordinal);
      const std::int32_t v = requantize_sample(c.x, c.scale, c.bits, g);
      EXPECT_GE(v, c.lo);
      EXPECT_LE(v, c.hi);
    }
  }
}

// Two draws of at most half a step each move a sample by no more than one step, so at unity gain x
// becomes x - 1, x or x + 1.
TEST(RequantizeSample, UnityGainMovesAtMostOneStep) {
  DitherGenerator g(3);
  for (std::int32_t x = -300; x <= 300; ++x) {
    const std::int32_t v = requantize_sample(x, 1.0, 16, g);
    EXPECT_LE(std::abs(v - x), 1) << x;
  }
}

}  // namespace
}  // namespace varnalo::core::export_

// ---- reading a track through a recording ----

namespace varnalo::core::export_ {
namespace {

namespace fx = test::audio;

// Samples are interleaved, so the frame count is their number divided by the channels: 200 samples
// in two channels make 100 frames.
std::filesystem::path write_wav(const test::TempFolder& dir, const std::string& name,
                                std::uint16_t channels, std::uint16_t bits,
                                const std::vector<std::int32_t>& samples) {
  const auto path = dir / name;
  test::write_file(path, fx::simple_wav(channels, 44100, bits, samples));
  return path;
}

std::filesystem::path write_float_wav(const test::TempFolder& dir, const std::string& name,
                                      std::uint16_t channels, const std::vector<float>& samples) {
  const auto path = dir / name;
  test::write_file(path, fx::float_wav(channels, 44100, samples));
  return path;
}

// Every block until the end, with the frame count of each.
struct Drained {
  // A source delivers either integer or float blocks, so one of these two lists stays empty.
  std::vector<std::int32_t> ints;
  std::vector<float> floats;
  std::vector<std::size_t> block_frames;
  // Set when reading failed. The blocks delivered before the failure are kept, so a test can check
  // both.
  std::optional<audio::AudioError> error;
};

Drained drain(TrackSource& source, std::uint64_t max_frames) {
  Drained d;
  const std::size_t channels = source.reader.audio_info().channels;
  // Bounds the loop, so a source that never reports its end fails the test instead of hanging it.
  for (int guard = 0; guard < 100000; ++guard) {
    auto block = read_track_block(source, max_frames);
    if (!block) {
      d.error = block.error();
      return d;
    }
    if (block->is_end()) return d;
    if (auto* i = std::get_if<audio::SampleBlock::Int>(&block->value)) {
      d.ints.insert(d.ints.end(), i->samples.begin(), i->samples.end());
      d.block_frames.push_back(i->samples.size() / channels);
    } else {
      const auto& f = std::get<audio::SampleBlock::Float>(block->value).samples;
      d.floats.insert(d.floats.end(), f.begin(), f.end());
      d.block_frames.push_back(f.size() / channels);
    }
  }
  ADD_FAILURE() << "no end";
  return d;
}

// A sawtooth from -limit to limit - 1. With step 7 and limit 32768, sample 0 is -32768, and sample
// 9363 wraps to 65541 % 65536 - 32768 = -32763. Neighbouring samples differ, so reading from a
// wrong frame shows.
std::vector<std::int32_t> ramp(std::size_t n, std::int32_t step, std::int32_t limit) {
  std::vector<std::int32_t> s(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The product is made in 64 bits, because a long ramp with a large step could overflow 32 bits
    // before the remainder is taken.
    s[i] = static_cast<std::int32_t>(static_cast<std::int64_t>(i) * step % (2 * limit)) - limit;
  }
  return s;
}

TEST(TrackSource, DeliversExactlyTheRangeInBlocks) {
  test::TempFolder dir;
  const auto path = write_wav(dir, "mono.wav", 1, 16, ramp(100000, 7, 32768));
  auto source = open_track_source(path, 0, 100000, GainSpec{}, 0);
  ASSERT_TRUE(source.has_value());
  const Drained d = drain(*source, kTrackBlockFrames);
  ASSERT_FALSE(d.error.has_value()) << d.error->message();
  // One full block of 65536 frames and the remaining 34464; the last block is cut to the range.
  EXPECT_EQ(d.block_frames, (std::vector<std::size_t>{65536, 34464}));
  EXPECT_EQ(d.ints, ramp(100000, 7, 32768));

  // The end frame is exclusive: 10 to 20 gives the ten frames 10 to 19.
  auto middle = open_track_source(path, 10, 20, GainSpec{}, 0);
  ASSERT_TRUE(middle.has_value());
  const std::vector<std::int32_t> all = ramp(100000, 7, 32768);
  EXPECT_EQ(drain(*middle, kTrackBlockFrames).ints,
            std::vector<std::int32_t>(all.begin() + 10, all.begin() + 20));

  // A range that ends before it starts counts as empty. Subtracting unsigned frame numbers without
  // this rule would wrap round to a huge length.
  auto backwards = open_track_source(path, 20, 10, GainSpec{}, 0);
  ASSERT_TRUE(backwards.has_value());
  EXPECT_TRUE(drain(*backwards, kTrackBlockFrames).block_frames.empty());
}

TEST(TrackSource, EmptyRangeNeverAsksTheReader) {
  test::TempFolder dir;
  // The header announces 1000 frames but only 10 are there: any read would fail.
  fx::WavFormat f;
  f.channels = 1;
  const auto path = dir / "short.wav";
  test::write_file(path, fx::riff_file({fx::fmt_chunk(f), {"data", std::string(20, '\0'), 2000}}));
  auto source = open_track_source(path, 500, 500, GainSpec{}, 0);
  ASSERT_TRUE(source.has_value());
  auto block = read_track_block(*source, kTrackBlockFrames);
  ASSERT_TRUE(block.has_value());
  EXPECT_TRUE(block->is_end());
}

TEST(TrackSource, RangePastTheRecording) {
  test::TempFolder dir;
  const auto path = write_wav(dir, "s.wav", 2, 16, ramp(200, 5, 1000));  // 100 frames
  // An end past the recording isn't refused on opening. The 50 frames that exist are delivered
  // first, and only the next read fails.
  auto source = open_track_source(path, 50, 200, GainSpec{}, 0);
  ASSERT_TRUE(source.has_value());
  const Drained d = drain(*source, kTrackBlockFrames);
  EXPECT_EQ(d.block_frames, (std::vector<std::size_t>{50}));
  ASSERT_TRUE(d.error.has_value());
  EXPECT_EQ(d.error->kind, audio::AudioError::Kind::Corrupt);
  EXPECT_EQ(d.error->message(), path.string() + ": damaged audio file: the file ends before the track does");

  // A start past the end fails at once, since opening already seeks to the first frame.
  auto beyond = open_track_source(path, 101, 200, GainSpec{}, 0);
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error().kind, audio::AudioError::Kind::Corrupt);
  EXPECT_NE(beyond.error().message().find("can't seek to frame 101 of 100"), std::string::npos);

  auto missing = open_track_source(dir / "none.wav", 0, 1, GainSpec{}, 0);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, audio::AudioError::Kind::Io);
}

// The k-th sample of a file gets the same dither however its blocks are cut: the
// channels draw from one generator in interleaved order, carried across blocks.
TEST(TrackSource, DitherFollowsTheSampleNotTheBlock) {
  test::TempFolder dir;
  const std::vector<std::int32_t> samples = ramp(2 * 70000, 977, 8388608);
  const auto path = write_wav(dir, "s24.wav", 2, 24, samples);
  // Halving 24-bit samples needs rounding, so the dither takes part in every result.
  const GainSpec gain{GainSpec::kRequantize, 24, 0.5};
  auto big = open_track_source(path, 0, 70000, gain, 5);
  auto small = open_track_source(path, 0, 70000, gain, 5);
  ASSERT_TRUE(big.has_value() && small.has_value());
  const Drained a = drain(*big, kTrackBlockFrames);
  const Drained b = drain(*small, 1000);
  // 70000 frames in blocks of 1000 make 70 blocks, against two for the other source, so the
  // generator has to carry on over many more block edges.
  EXPECT_EQ(b.block_frames.size(), 70u);
  ASSERT_EQ(a.ints.size(), samples.size());
  EXPECT_EQ(a.ints, b.ints);

  // Replays the dither by hand: one generator with the same ordinal, drawn from in interleaved
  // order over the whole file. A generator for each channel, or a restart at each block, would not
  // match.
  DitherGenerator g(5);
  // Mismatches are counted and checked once, because a broken sequence would otherwise print up to
  // 140000 failures.
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (a.ints[i] != requantize_sample(samples[i], 0.5, 24, g)) ++mismatches;
  }
  EXPECT_EQ(mismatches, 0u);

  auto other = open_track_source(path, 0, 70000, gain, 6);
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(drain(*other, kTrackBlockFrames).ints, a.ints);
}

TEST(TrackSource, GainModes) {
  test::TempFolder dir;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const auto floats = write_float_wav(dir, "f.wav", 1, {1.0f, -1.0f, 0.0f, nan, 0.75f});

  // 8388608 is 2^23, which maps float full scale onto 24 bits. The output changes from float to
  // integer blocks, so the float list must stay empty.
  auto widened = open_track_source(floats, 0, 5, {GainSpec::kRequantize, 24, 8388608.0}, 1);
  ASSERT_TRUE(widened.has_value());
  const Drained w = drain(*widened, kTrackBlockFrames);
  ASSERT_EQ(w.ints.size(), 5u);
  EXPECT_TRUE(w.floats.empty());
  EXPECT_EQ(w.ints[0], 8388607);
  EXPECT_TRUE(w.ints[1] == -8388608 || w.ints[1] == -8388607) << w.ints[1];
  EXPECT_LE(std::abs(w.ints[2]), 1);
  EXPECT_EQ(w.ints[3], 0);

  // Float gain keeps the samples float, with no rounding and no dither. Frames 4 to 5 select only
  // 0.75, and half of that, 0.375, is exact in binary, so equality is a fair test.
  auto halved = open_track_source(floats, 4, 5, {GainSpec::kFloatGain, 0, 0.5}, 1);
  ASSERT_TRUE(halved.has_value());
  EXPECT_EQ(drain(*halved, kTrackBlockFrames).floats, std::vector<float>{0.375f});

  // The default gain passes samples through as they are, although an ordinal is given.
  auto unchanged = open_track_source(floats, 4, 5, GainSpec{}, 1);
  ASSERT_TRUE(unchanged.has_value());
  EXPECT_EQ(drain(*unchanged, kTrackBlockFrames).floats, std::vector<float>{0.75f});

  const std::vector<std::int32_t> ints = ramp(3000, 37, 32768);
  const auto path16 = write_wav(dir, "i.wav", 1, 16, ints);
  auto unity = open_track_source(path16, 0, 3000, {GainSpec::kRequantize, 16, 1.0}, 2);
  ASSERT_TRUE(unity.has_value());
  const Drained u = drain(*unity, 777);
  ASSERT_EQ(u.ints.size(), ints.size());
  for (std::size_t i = 0; i < ints.size(); ++i) {
    // One step either way, but never outside 16 bits: the ramp starts at -32768, where the lower
    // bound has to stay -32768.
    const std::int32_t unclamped_lo = std::max(ints[i] - 1, -32768);
    const std::int32_t unclamped_hi = std::min(ints[i] + 1, 32767);
    ASSERT_GE(u.ints[i], unclamped_lo) << i;
    ASSERT_LE(u.ints[i], unclamped_hi) << i;
  }
}

}  // namespace
}  // namespace varnalo::core::export_
