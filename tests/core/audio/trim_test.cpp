// Music regions and side trimming over hand-made level lists (music at -20, floor -60).
#include "core/audio/trim.h"

#include <cmath>
#include <optional>

#include <gtest/gtest.h>

#include "core/audio/gaps.h"
#include "tests/support/level_lists.h"

namespace varnalo::core::audio {
namespace {

using varnalo::test::audio::envelope_of;
using varnalo::test::audio::fixed_stats;

// Levels are in dB and a window lasts 0.01 s, so a run of {100, kMusic} is one second of music.
constexpr float kMusic = -20.0F;
constexpr float kQuiet = -60.0F;

// Trims the recording as one side, from 0 to its full duration, with the mask made from the same
// levels and statistics that trim_side gets.
std::optional<MusicSpan> trim_all(const Envelope& env) {
  const LevelStats stats = fixed_stats();
  return trim_side(env, stats, quiet_mask(env, stats), 0.0, env.duration_secs);
}

// Both limits are tested on either side: a pause of 49 windows joins and one of 50 splits, a
// region of 99 windows drops and one of 100 stays. Joining counts the pause as music, so 200 + 49
// + 200 windows from 100 on give {100, 549}.
TEST(MusicRegions, ShortPausesJoinAndShortRegionsDrop) {
  struct Case {
    const char* name;
    Envelope env;
    std::uint64_t from;
    std::uint64_t to;
    // Window numbers with the end excluded, counted from the start of the recording and not from
    // `from`.
    std::vector<MusicRegion> want;
  };
  const Case cases[] = {
      {"a pause under 0.5 s joins", envelope_of({{100, kQuiet}, {200, kMusic}, {49, kQuiet}, {200, kMusic}, {100, kQuiet}}),
       0, 649, {{100, 549}}},
      {"a pause of 0.5 s splits", envelope_of({{100, kQuiet}, {200, kMusic}, {50, kQuiet}, {200, kMusic}, {100, kQuiet}}),
       0, 650, {{100, 300}, {350, 550}}},
      {"regions under 1 s drop", envelope_of({{100, kQuiet}, {99, kMusic}, {100, kQuiet}, {100, kMusic}}), 0, 399,
       {{299, 399}}},
      // A short pause at the edge of the stretch is not inside the music.
      {"edge pauses are not filled", envelope_of({{10, kQuiet}, {200, kMusic}, {10, kQuiet}}), 0, 220, {{10, 210}}},
      {"offset by from", envelope_of({{100, kQuiet}, {300, kMusic}}), 150, 400, {{150, 400}}},
      {"empty stretch", envelope_of({{300, kMusic}}), 200, 200, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The window length in seconds is what turns the limits of 0.5 s and 1 s into 50 and 100
    // windows.
    EXPECT_EQ(music_regions(0.01, quiet_mask(c.env, fixed_stats()), c.from, c.to), c.want);
  }
}

// The expected span in seconds from the start of the recording.
struct Want {
  double start;
  double end;
  // True when the lead-in noise rule moved the start. Dropping whole lead-in regions leaves it
  // false, even where that puts the start at 10.5 s.
  bool moved;
};

TEST(TrimSide, FindsTheMusicPastNoiseAtBothEnds) {
  struct Case {
    const char* name;
    Envelope env;
    // Nothing where the side holds no music.
    std::optional<Want> want;
  };
  // Times follow from adding up the runs. With one run-out burst the music lasts 30 s from 1.0,
  // then come a 3 s pause and 2 s of burst, so the end stays at 36.0. In the decaying tail,
  // windows at -52 lie above -57; the one ending at 31.05 is near enough to count, while the next
  // comes six quiet windows later and does not. Near-silence 3 s after the music takes the end to
  // 34.0, where it begins; 6 s after, the end stays at 31.0.
  const Case cases[] = {
      {"plain music", envelope_of({{100, kQuiet}, {3000, kMusic}, {100, kQuiet}}), Want{1.0, 31.0, false}},
      {"only a faint region", envelope_of({{200, kQuiet}, {500, -45.0F}, {200, kQuiet}}), std::nullopt},
      {"nothing but quiet", envelope_of({{500, kQuiet}}), std::nullopt},
      {"two run-out bursts go",
       envelope_of({{100, kQuiet}, {3000, kMusic}, {300, kQuiet}, {200, -40.0F}, {250, kQuiet}, {200, -40.0F}, {200, kQuiet}}),
       Want{1.0, 31.0, false}},
      // A cut point must leave at least two regions after it.
      {"one run-out burst stays",
       envelope_of({{100, kQuiet}, {3000, kMusic}, {300, kQuiet}, {200, -40.0F}, {200, kQuiet}}), Want{1.0, 36.0, false}},
      {"two lead-in regions go",
       envelope_of({{100, kQuiet}, {300, -38.0F}, {100, kQuiet}, {300, -38.0F}, {250, kQuiet}, {3000, kMusic}, {100, kQuiet}}),
       Want{10.5, 40.5, false}},
      // Kept by the region rule; the lead-in noise rule then moves the start past it.
      {"one lead-in region stays for the noise rule",
       envelope_of({{100, kQuiet}, {300, -38.0F}, {250, kQuiet}, {3000, kMusic}, {100, kQuiet}}), Want{6.5, 36.5, true}},
      // Quiet windows above floor + 3 within 0.05 s of the end belong to the decaying tail.
      {"end follows the decaying tail",
       envelope_of({{100, kQuiet}, {3000, kMusic}, {2, -52.0F}, {2, kQuiet}, {1, -52.0F}, {6, kQuiet}, {1, -52.0F}, {100, kQuiet}}),
       Want{1.0, 31.05, false}},
      {"a noisy run-out keeps the end", envelope_of({{100, kQuiet}, {3000, kMusic}, {800, kQuiet}}), Want{1.0, 31.0, false}},
      {"a second of near-silence 3 s later ends the music",
       envelope_of({{100, kQuiet}, {3000, kMusic}, {300, kQuiet}, {200, -70.0F}, {300, kQuiet}}), Want{1.0, 34.0, false}},
      {"near-silence more than 5 s later does not",
       envelope_of({{100, kQuiet}, {3000, kMusic}, {600, kQuiet}, {200, -70.0F}, {300, kQuiet}}), Want{1.0, 31.0, false}},
      // A click 30 dB up at once, falling below median - 20 in its third window.
      {"needle-drop click", envelope_of({{100, kQuiet}, {2, -5.0F}, {20, -45.0F}, {3000, kMusic}, {100, kQuiet}}),
       Want{1.02, 31.22, false}},
      {"rising edge joins the music", envelope_of({{100, kQuiet}, {3, -55.0F}, {3000, kMusic}, {100, kQuiet}}),
       Want{1.0, 31.03, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = trim_all(c.env);
    // Must be fatal: past this point both sides are present or both are missing, so the reads
    // below are never made on an empty value.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    // Steps of 0.01 s have no exact binary form, hence a tolerance far smaller than a window.
    EXPECT_NEAR(got->start, c.want->start, 1e-9);
    EXPECT_NEAR(got->end, c.want->end, 1e-9);
    EXPECT_EQ(got->start_moved, c.want->moved);
  }
}

// Levels that jump from window to window, which envelope_of's runs of one level would be clumsy to
// spell out.
std::vector<float> alternating(std::size_t n, float even, float odd) {
  std::vector<float> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(i % 2 == 0 ? even : odd);
  return out;
}

TEST(TrimSide, MovesTheStartPastSteadyLeadInNoiseOnly) {
  Envelope rough = envelope_of({});
  // With the median at -20 the onset search stops below -35. The last of the 800 windows has an
  // odd index and so the level -36, which stops the walk back right at 8.0 s.
  rough.levels = alternating(800, -31.0F, -36.0F);
  rough.levels.insert(rough.levels.end(), 3000, kMusic);
  // The levels were put in by hand, so the duration has to be set to match: 3800 windows of 0.01
  // s.
  rough.duration_secs = 38.0;

  struct Case {
    const char* name;
    Envelope env;
    Want want;
  };
  // In the cases that stay, the start is 0.0 although the lead-in is quieter than the music. At
  // median - 12 the level is -32, above the limit of -35, so the walk back runs to the first
  // window. The end is found as usual: 62 s of lead-in and 30 s of music give 92.0.
  const Case cases[] = {
      {"8 s of groove noise", envelope_of({{800, -38.0F}, {3000, kMusic}}), {8.0, 38.0, true}},
      {"fade-in stays", envelope_of({{400, -47.0F}, {400, -39.0F}, {3000, kMusic}}), {0.0, 38.0, false}},
      {"rough noise is skipped", rough, {8.0, 38.0, true}},
      // The onset search walks back through every window at or above median - 15.
      {"steady at median - 12 stays", envelope_of({{800, -32.0F}, {3000, kMusic}}), {0.0, 38.0, false}},
      {"lead-in under 0.5 s stays", envelope_of({{40, -38.0F}, {3000, kMusic}}), {0.0, 30.4, false}},
      {"music reaching the level after 60 s stays", envelope_of({{6200, -38.0F}, {3000, kMusic}}), {0.0, 92.0, false}},
      {"music ending within 2 s", envelope_of({{50, -38.0F}, {140, kMusic}}), {0.0, 1.9, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = trim_all(c.env);
    ASSERT_TRUE(got.has_value());
    EXPECT_NEAR(got->start, c.want.start, 1e-9);
    EXPECT_NEAR(got->end, c.want.end, 1e-9);
    EXPECT_EQ(got->start_moved, c.want.moved);
  }
}

TEST(TrimSide, TheStretchIsClippedToTheRecording) {
  // 2300 windows, 23 s in all, with music from 1 to 11 s and from 12 to 22 s.
  const Envelope env = envelope_of({{100, kQuiet}, {1000, kMusic}, {100, kQuiet}, {1000, kMusic}, {100, kQuiet}});
  const LevelStats stats = fixed_stats();
  // One mask over the whole recording serves each stretch; trim_side picks its part by the times
  // it is given.
  const QuietMask mask = quiet_mask(env, stats);
  struct Case {
    const char* name;
    double from;
    double to;
    Want want;
  };
  // An end of 99 s is cut back to the recording's, and a start that is negative or not a number
  // counts as 0.
  const Case cases[] = {
      {"second half", 11.5, 99.0, {12.0, 22.0, false}},
      {"nan and negative start", std::nan(""), 11.0, {1.0, 11.0, false}},
      {"negative start", -5.0, 11.0, {1.0, 11.0, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = trim_side(env, stats, mask, c.from, c.to);
    ASSERT_TRUE(got.has_value());
    EXPECT_NEAR(got->start, c.want.start, 1e-9);
    EXPECT_NEAR(got->end, c.want.end, 1e-9);
  }
  // A stretch that ends before it starts holds no music and is not an error to crash on.
  EXPECT_FALSE(trim_side(env, stats, mask, 30.0, 10.0).has_value());

  // The levels stay as they were, so the mask made from the first envelope still fits; the
  // duration alone changes.
  Envelope short_last = env;
  short_last.duration_secs = 22.995;  // the last window is a short one
  const auto clipped = trim_side(short_last, stats, mask, 0.0, 30.0);
  ASSERT_TRUE(clipped.has_value());
  // Counted in whole windows the recording would last 23.0 s, so an end taken from window numbers
  // must still be held to the real duration.
  EXPECT_LE(clipped->end, 22.995);
}

}  // namespace
}  // namespace varnalo::core::audio
