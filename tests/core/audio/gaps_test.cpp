// Quiet mask and pauses over hand-made level lists.
#include "core/audio/gaps.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/level_lists.h"

namespace varnalo::core::audio {
namespace {

using varnalo::test::audio::envelope_of;
using varnalo::test::audio::fixed_stats;

constexpr float kLoud = -20.0F;   // the median
constexpr float kQuiet = -60.0F;  // the floor
constexpr float kSoft = -35.0F;   // not quiet, but below median - 12

std::vector<std::uint8_t> mask_of(std::initializer_list<std::pair<std::size_t, std::uint8_t>> runs) {
  std::vector<std::uint8_t> m;
  for (const auto& [n, v] : runs) m.insert(m.end(), n, v);
  return m;
}

TEST(RunLengths, CoverTheMaskInAlternatingRuns) {
  EXPECT_TRUE(run_lengths({}).empty());
  const std::vector<std::uint8_t> mask{1, 1, 0, 1, 0, 0};
  EXPECT_EQ(run_lengths(mask), (std::vector<audio::Run>{{0, 1, 2}, {2, 0, 3}, {3, 1, 4}, {4, 0, 6}}));
}

TEST(QuietMask, MarksWindowsBelowTheThresholdAndFillsShortBlips) {
  struct Case {
    const char* name;
    Envelope env;
    std::vector<std::uint8_t> want;
  };
  const Case cases[] = {
      {"strictly below", envelope_of({{1, -48.0F}, {1, -48.01F}, {1, -20.0F}}), {0, 1, 0}},
      {"three-window blip filled", envelope_of({{5, kQuiet}, {3, kLoud}, {5, kQuiet}}), mask_of({{13, 1}})},
      {"four-window blip kept", envelope_of({{5, kQuiet}, {4, kLoud}, {5, kQuiet}}), mask_of({{5, 1}, {4, 0}, {5, 1}})},
      {"blips at the ends never filled", envelope_of({{3, kLoud}, {5, kQuiet}, {3, kLoud}}),
       mask_of({{3, 0}, {5, 1}, {3, 0}})},
      // Both blips come from the unfilled mask, so the quiet window between them still counts.
      {"two blips both filled", envelope_of({{5, kQuiet}, {2, kLoud}, {1, kQuiet}, {2, kLoud}, {5, kQuiet}}),
       mask_of({{15, 1}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quiet_mask(c.env, fixed_stats()), c.want);
  }
  LevelStats nan_threshold = fixed_stats();
  nan_threshold.threshold = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(quiet_mask(envelope_of({{3, kQuiet}}), nan_threshold), mask_of({{3, 0}}));
}

struct Span {
  double start;
  double end;
};

TEST(FindGaps, QuietStretchesBecomeMergedAndExtendedPauses) {
  struct Case {
    const char* name;
    Envelope env;
    std::vector<Span> want;
  };
  const Case cases[] = {
      {"49 quiet windows are no pause", envelope_of({{300, kLoud}, {49, kQuiet}, {300, kLoud}}), {}},
      {"50 quiet windows are one", envelope_of({{300, kLoud}, {50, kQuiet}, {300, kLoud}}), {{3.0, 3.5}}},
      {"99 loud windows between merge",
       envelope_of({{300, kLoud}, {60, kQuiet}, {99, kLoud}, {60, kQuiet}, {300, kLoud}}), {{3.0, 5.19}}},
      {"100 loud windows between stay apart",
       envelope_of({{300, kLoud}, {60, kQuiet}, {100, kLoud}, {60, kQuiet}, {300, kLoud}}), {{3.0, 3.6}, {4.6, 5.2}}},
      // A short quiet run between two candidates is not a candidate and does not join them.
      {"short quiet run between is ignored",
       envelope_of({{300, kLoud}, {60, kQuiet}, {60, kLoud}, {20, kQuiet}, {150, kLoud}, {60, kQuiet}, {300, kLoud}}),
       {{3.0, 3.6}, {5.9, 6.5}}},
      {"nothing reaches the music level within 2 s",
       envelope_of({{300, kLoud}, {60, kQuiet}, {30, kSoft}, {25, kQuiet}, {300, kSoft}}), {{3.0, 3.6}}},
      {"a fading pause reaches its last long quiet stretch",
       envelope_of({{300, kLoud}, {60, kQuiet}, {30, kSoft}, {25, kQuiet}, {300, kLoud}}), {{3.0, 4.15}}},
      {"a quiet stretch under 0.2 s does not extend it",
       envelope_of({{300, kLoud}, {60, kQuiet}, {30, kSoft}, {15, kQuiet}, {300, kLoud}}), {{3.0, 3.6}}},
      // The first pause's end moves past the second one's start: the second merges into it.
      {"an extended end swallows the next candidate",
       envelope_of({{300, kLoud}, {60, kQuiet}, {120, kSoft}, {55, kQuiet}, {10, kLoud}, {300, kLoud}}), {{3.0, 5.35}}},
      {"pause at the very start", envelope_of({{80, kQuiet}, {300, kLoud}}), {{0.0, 0.8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LevelStats stats = fixed_stats();
    const auto gaps = find_gaps(c.env, stats, quiet_mask(c.env, stats));
    ASSERT_EQ(gaps.size(), c.want.size());
    for (std::size_t i = 0; i < gaps.size(); ++i) {
      EXPECT_NEAR(gaps[i].start, c.want[i].start, 1e-9);
      EXPECT_NEAR(gaps[i].end, c.want[i].end, 1e-9);
    }
  }
}

TEST(FindGaps, ScoreIsTheDepthBelowTheMusicAround) {
  struct Case {
    const char* name;
    Envelope env;
    float score;
    float median = -20.0F;
  };
  const Case cases[] = {
      {"plain pause", envelope_of({{300, kLoud}, {100, kQuiet}, {300, kLoud}}), 40.0F},
      // At the start only the 2 s after it count: louder there than the music before.
      {"start of the recording", envelope_of({{100, -70.0F}, {300, -10.0F}}), 60.0F},
      // Nothing around that is not quiet: the median of the statistics stands in.
      {"no music around", envelope_of({{100, -70.0F}}), 50.0F},
      // The loud windows inside a merged pause take no part (with them the score would be 10);
      // the filled blip does, as a quiet window (without it the score would be 40).
      {"merged pause and filled blip",
       envelope_of({{300, kLoud}, {26, kQuiet}, {3, -30.0F}, {26, kQuiet}, {99, 0.0F}, {50, -50.0F}, {300, kLoud}}), 30.0F},
      {"never negative", envelope_of({{100, -70.0F}}), 0.0F, -80.0F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LevelStats stats = fixed_stats();
    stats.median = c.median;
    const auto gaps = find_gaps(c.env, stats, quiet_mask(c.env, stats));
    ASSERT_EQ(gaps.size(), 1U);
    EXPECT_FLOAT_EQ(gaps[0].score, c.score);
  }
}

TEST(FindGaps, EndsAreClampedToTheDurationAndFlatRecordingsHaveNone) {
  Envelope env = envelope_of({{300, kLoud}, {100, kQuiet}});
  env.duration_secs = 3.5;  // the last window is a short one
  const auto gaps = find_gaps(env, fixed_stats(), quiet_mask(env, fixed_stats()));
  ASSERT_EQ(gaps.size(), 1U);
  EXPECT_EQ(gaps[0].end, 3.5);

  const Envelope flat = envelope_of({{1000, -30.0F}});
  const LevelStats stats = level_stats(flat);
  EXPECT_TRUE(find_gaps(flat, stats, quiet_mask(flat, stats)).empty());
  EXPECT_TRUE(find_gaps(Envelope{}, stats, {}).empty());
}

}  // namespace
}  // namespace varnalo::core::audio
