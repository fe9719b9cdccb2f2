// Cut placement over hand-made pause lists: snapping, the second chance, hidden audio,
// the pause method and the spacing pass.
#include "core/split/cuts.h"

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace varnalo::core::split {
namespace {

using audio::Gap;

// What every placement must give the review: tracks - 1 cuts, ascending, inside the side.
void expect_well_formed(const CutPlacement& p, double start, double end, std::size_t tracks) {
  // With 0 tracks, tracks - 1 would wrap round to the largest std::size_t, so 0 and 1 both expect
  // an empty list. A failed ASSERT returns from this helper alone, so run_cases compares the size
  // again before it indexes the wanted cuts.
  ASSERT_EQ(p.cuts.size(), tracks < 2 ? 0 : tracks - 1);
  for (std::size_t k = 0; k < p.cuts.size(); ++k) {
    EXPECT_GE(p.cuts[k].position, start) << "cut " << k;
    EXPECT_LE(p.cuts[k].position, end) << "cut " << k;
    EXPECT_GE(p.cuts[k].confidence, 0.0) << "cut " << k;
    EXPECT_LE(p.cuts[k].confidence, 1.0) << "cut " << k;
    // The check is strict because two cuts at one position would leave an empty track between
    // them.
    if (k > 0) {
      EXPECT_LT(p.cuts[k - 1].position, p.cuts[k].position) << "cut " << k;
    }
  }
  // The start has to come back unchanged, while music_end may fall short of the end, as it does
  // when hidden audio is split off.
  EXPECT_DOUBLE_EQ(p.start, start);
  EXPECT_LE(p.music_end, end);
}

// The braces don't build a two-element list: a pointer to double can't become an optional<double>,
// so the vector's range constructor runs and wraps the doubles one by one. A row with a missing
// duration can't use this and spells out its vector instead.
std::vector<std::optional<double>> listed(std::initializer_list<double> secs) {
  return {secs.begin(), secs.end()};
}

TEST(SnapToGap, PicksByScoreThenNearnessThenTime) {
  struct Case {
    std::string name;
    std::vector<Gap> pauses;
    // lo and hi bound the cut position, not the midpoint, and are exclusive: the pause 99-101 cuts
    // at 101 and is refused when either bound is 101. The cut sits cut_lead before the pause's end
    // but no earlier than its start, so 100.3 - 0.5 = 99.8 becomes 100.0.
    double expected;
    double lo, hi, cut_lead;
    std::optional<Snap> want;
  };
  // An infinite hi keeps the upper bound out of the rows that test something else.
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {"full-strength pause on the point", {{99, 101, 30.0f}}, 100, 0, inf, 0, Snap{101, 1.0}},
      {"5 s off with a 10 s window", {{104, 106, 30.0f}}, 100, 0, inf, 0, Snap{106, 0.75}},
      {"10 dB pause on the point", {{99, 101, 10.0f}}, 100, 0, inf, 0, Snap{101, 0.5}},
      {"equal score and distance: the later one",
       {{94, 96, 20.0f}, {104, 106, 20.0f}}, 100, 0, inf, 0, Snap{106, 0.75}},
      {"higher score beats nearer",
       {{99, 101, 15.0f}, {107, 109, 25.0f}}, 100, 0, inf, 0, Snap{109, 0.6}},
      {"equal score: the nearer one", {{96, 98, 20.0f}, {103, 106, 20.0f}}, 100, 0, inf, 0,
       Snap{98, 0.85}},
      {"midpoint exactly at the window edge", {{109, 111, 20.0f}}, 100, 0, inf, 0, Snap{111, 0.5}},
      {"midpoint past the window", {{110, 112, 20.0f}}, 100, 0, inf, 0, std::nullopt},
      {"cut position equal to lo is outside", {{99, 101, 20.0f}}, 100, 101, inf, 0, std::nullopt},
      {"cut position equal to hi is outside", {{99, 101, 20.0f}}, 100, 0, 101, 0, std::nullopt},
      {"cut lead never reaches before the pause", {{100.0, 100.3, 20.0f}}, 100, 0, inf, 0.5,
       Snap{100.0, 1.0 - 0.5 * 0.15 / 10}},
      {"cut lead inside a long pause", {{98, 102, 20.0f}}, 100, 0, inf, 0.5, Snap{101.5, 1.0}},
      {"negative score has no strength", {{99, 101, -3.0f}}, 100, 0, inf, 0, Snap{101, 0.0}},
      {"no pauses", {}, 100, 0, inf, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = snap_to_gap(c.expected, 10.0, c.lo, c.hi, c.pauses, c.cut_lead);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    // Both sides are empty here, so there is nothing to compare, and reading through the empty
    // optional would be undefined.
    if (!got) continue;
    EXPECT_DOUBLE_EQ(got->position, c.want->position);
    EXPECT_NEAR(got->confidence, c.want->confidence, 1e-6);
  }
}

// A rival is another pause that could have taken the cut: inside the window and the bounds, at
// most 1 dB below the winner, and with its cut more than 1 s from the winner's. In the first row
// 19.62 dB beats 19.2 dB, and the 0.42 dB between them makes the loser a rival.
TEST(SnapToGap, NamesARivalScoringWithin1DbElsewhere) {
  struct Case {
    std::string name;
    std::vector<Gap> pauses;
    double expected;
    double lo, hi;
    double want_position;
    // The rival is given as the cut position it would have had, so the pause 105-106 appears as
    // 106. Among several, the higher score is named: 19.8 dB at 6.5 s off wins over 19.5 dB at 4.5
    // s off.
    std::optional<double> want_rival;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {"a soft passage a few tenths deeper wins; the real pause is the rival",
       {{97.6, 102, 19.2f}, {106.0, 107.3, 19.62f}}, 101, 0, inf, 107.3, 102.0},
      {"exactly 1 dB below still counts", {{99, 101, 20.0f}, {105, 106, 19.0f}}, 100, 0, inf, 101, 106.0},
      {"1.5 dB below does not", {{99, 101, 20.0f}, {105, 106, 18.5f}}, 100, 0, inf, 101, std::nullopt},
      {"equal scores either side: the later wins, the earlier is named",
       {{94, 96, 20.0f}, {104, 106, 20.0f}}, 100, 0, inf, 106, 96.0},
      {"cuts 1.0 s apart are one place", {{99, 101, 20.0f}, {101.5, 102, 20.0f}}, 100, 0, inf, 101, std::nullopt},
      {"a rival past the window does not count", {{99, 101, 20.0f}, {110, 112, 20.0f}}, 100, 0, inf, 101,
       std::nullopt},
      {"a rival past hi does not count", {{99, 101, 20.0f}, {105, 106, 20.0f}}, 100, 0, 106, 101, std::nullopt},
      {"of several rivals the best placed is named",
       {{92, 93, 19.5f}, {99, 101, 20.0f}, {104, 105, 19.5f}, {106, 107, 19.8f}}, 100, 0, inf, 101, 107.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = snap_to_gap(c.expected, 10.0, c.lo, c.hi, c.pauses, 0.0);
    ASSERT_TRUE(got.has_value());
    EXPECT_DOUBLE_EQ(got->position, c.want_position);
    EXPECT_EQ(got->rival, c.want_rival);
  }
}

// A cut that has to move loses its snap, so its confidence drops to 0 and it is flagged; one that
// stays keeps both values, even a flag it already had. Spacing counts from the side's edges as
// well as between cuts.
TEST(EnforceSpacing, MovesOnlyCrowdedCutsAndFlagsThem) {
  struct Case {
    std::string name;
    double lo, hi;
    std::vector<Cut> cuts;
    std::vector<Cut> want;
  };
  // On the 3 s side, two cuts 1 s from the edges and from each other have room at 1.0 and 2.0 and
  // nowhere else, so the crowded pair 0.1 and 0.2 must land exactly there.
  const std::vector<Case> cases = {
      {"second of two close cuts moves forward",
       0, 1000, {{100.0, 0.9, false}, {100.2, 0.8, false}},
       {{100.0, 0.9, false}, {101.0, 0.0, true}}},
      {"cut at the side's start moves in", 0, 1000, {{0.0, 0.9, false}}, {{1.0, 0.0, true}}},
      {"cut at the end moves back", 0, 1000, {{1000.0, 0.9, false}}, {{999.0, 0.0, true}}},
      {"short side: spacing is a share of it", 0, 3, {{0.1, 1, false}, {0.2, 1, false}},
       {{1.0, 0.0, true}, {2.0, 0.0, true}}},
      {"well spaced cuts stay", 0, 100, {{30, 0.7, false}, {60, 0.4, true}},
       {{30, 0.7, false}, {60, 0.4, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // enforce_spacing changes the list in place, so it gets a copy of the constant row.
    std::vector<Cut> cuts = c.cuts;
    enforce_spacing(c.lo, c.hi, cuts);
    ASSERT_EQ(cuts.size(), c.want.size());
    for (std::size_t k = 0; k < cuts.size(); ++k) {
      EXPECT_NEAR(cuts[k].position, c.want[k].position, 1e-9) << k;
      EXPECT_DOUBLE_EQ(cuts[k].confidence, c.want[k].confidence) << k;
      EXPECT_EQ(cuts[k].flagged, c.want[k].flagged) << k;
    }
  }
}

struct WantCut {
  double position;
  double confidence;
  bool flagged;
  // The default makes a row that names no rival assert that there is none, so an unexpected rival
  // fails the test.
  std::optional<double> rival = std::nullopt;
};

// One side from start to end with what place_cuts should make of it. The length of durations is
// the track count, so a missing duration still needs its empty entry. music_end equals end unless
// hidden audio is found, and extra is then the span of that audio.
struct PlaceCase {
  std::string name;
  double start, end;
  std::vector<Gap> pauses;
  std::vector<std::optional<double>> durations;
  CutSettings settings;
  std::vector<WantCut> want;
  double music_end;
  std::optional<std::pair<double, double>> extra;
};

void run_cases(const std::vector<PlaceCase>& cases) {
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CutPlacement p = place_cuts(c.start, c.end, c.pauses, c.durations, c.settings);
    // The general rules are checked first, so a row whose own wanted values are mistaken can't
    // hide a broken placement.
    expect_well_formed(p, c.start, c.end, c.durations.size());
    ASSERT_EQ(p.cuts.size(), c.want.size());
    for (std::size_t k = 0; k < p.cuts.size(); ++k) {
      EXPECT_NEAR(p.cuts[k].position, c.want[k].position, 1e-9) << "cut " << k;
      EXPECT_NEAR(p.cuts[k].confidence, c.want[k].confidence, 1e-6) << "cut " << k;
      EXPECT_EQ(p.cuts[k].flagged, c.want[k].flagged) << "cut " << k;
      EXPECT_EQ(p.cuts[k].rival, c.want[k].rival) << "cut " << k;
    }
    EXPECT_DOUBLE_EQ(p.music_end, c.music_end);
    ASSERT_EQ(p.extra.has_value(), c.extra.has_value());
    if (p.extra) {
      EXPECT_DOUBLE_EQ(p.extra->first, c.extra->first);
      EXPECT_DOUBLE_EQ(p.extra->second, c.extra->second);
    }
  }
}

// The listed lengths are scaled to the side before snapping: 100, 100 and 200 over 440 s give a
// factor of 1.1 and points at 110 and 220. The second chance searches wider, with 40 s in place of
// 10 s in the confidence: a 30 dB pause 30 s off gets 1 - 0.5 * 30 / 40 = 0.625 and is flagged
// although that is no weak value. One missing duration is what the side leaves over: 400 - 300 =
// 100.
TEST(PlaceCuts, ListedDurations) {
  const CutSettings defaults;
  CutSettings no_minimum;
  // An unsnapped cut has confidence 0, which is not below a minimum of 0, so its flag goes away.
  no_minimum.min_confidence = 0.0;
  run_cases({
      {"no pauses: scaled expected points, unsnapped and flagged", 0, 440, {},
       listed({100, 100, 200}), defaults, {{110, 0, true}, {220, 0, true}}, 440, std::nullopt},
      {"a minimum confidence of 0 flags nothing unsnapped", 0, 440, {}, listed({100, 100, 200}),
       no_minimum, {{110, 0, false}, {220, 0, false}}, 440, std::nullopt},
      {"a fast recording snaps to the pause ends", 0, 606,
       {{200.5, 203.5, 25.0f}, {402.5, 405.5, 25.0f}}, listed({200, 200, 200}), defaults,
       {{203.5, 1.0, false}, {405.5, 1.0, false}}, 606, std::nullopt},
      {"a weak snap is flagged below the minimum", 0, 300, {{99, 101, 4.0f}},
       listed({100, 200}), defaults, {{101, 0.2, true}}, 300, std::nullopt},
      {"second chance: a pause 30 s off is taken and always flagged", 0, 300,
       {{129, 131, 30.0f}}, listed({100, 200}), defaults, {{131, 1.0 - 0.5 * 30 / 40, true}},
       300, std::nullopt},
      {"second chance after a later cut snapped", 0, 600,
       {{135, 137, 20.0f}, {201, 203, 30.0f}}, listed({100, 100, 400}), defaults,
       {{137, 1.0 - 0.5 * 36 / 40, true}, {203, 0.9, false}}, 600, std::nullopt},
      {"one missing duration is inferred from the side", 0, 400,
       {{99, 101, 20.0f}, {199, 201, 20.0f}, {299, 301, 20.0f}},
       {100.0, std::nullopt, 100.0, 100.0}, defaults,
       {{101, 1, false}, {201, 1, false}, {301, 1, false}}, 400, std::nullopt},
      {"a single listed track gets no cut", 0, 300, {{99, 101, 20.0f}}, listed({300}), defaults,
       {}, 300, std::nullopt},
  });
}

TEST(PlaceCuts, AmbiguousSnapIsFlaggedWhateverItsConfidence) {
  const CutSettings defaults;
  run_cases({
      {"a pause 0.5 dB weaker 6 s off flags a sure cut", 0, 300, {{99, 101, 20.0f}, {106, 107.5, 19.5f}},
       listed({100, 200}), defaults, {{101, 1.0, true, 107.5}}, 300, std::nullopt},
      {"one 3 dB weaker leaves it sure", 0, 300, {{99, 101, 20.0f}, {106, 107.5, 17.0f}}, listed({100, 200}),
       defaults, {{101, 1.0, false}}, 300, std::nullopt},
      {"second chance names its rival too", 0, 300, {{129, 131, 30.0f}, {136, 138, 29.5f}}, listed({100, 200}),
       defaults, {{131, 1.0 - 0.5 * 30 / 40, true, 138.0}}, 300, std::nullopt},
      {"only the ambiguous cut of a side is flagged", 0, 600,
       {{99, 101, 20.0f}, {106, 107.5, 19.5f}, {199, 201, 20.0f}}, listed({100, 100, 400}), defaults,
       {{101, 1.0, true, 107.5}, {201, 1.0, false}}, 600, std::nullopt},
  });
}

// When the trailing audio is split off, music_end becomes the pause's start and the expected point
// is scaled to that shorter music: 905 / 2 = 452.5. When the pause is not taken, the whole side
// counts: 941 / 2 = 470.5. The listed total is 1000 s, so a pause starting at 905 is past the 90 %
// mark of 900, and one at 800 is not.
TEST(PlaceCuts, HiddenAudioAfterALongPause) {
  const CutSettings defaults;
  const auto durations = listed({500, 500});
  run_cases({
      {"6 s pause ending 30 s before the end", 0, 941, {{905, 911, 30.0f}}, durations, defaults,
       {{452.5, 0, true}}, 905, std::pair{911.0, 941.0}},
      {"pause ending exactly 2 s before the end counts", 0, 913, {{905, 911, 30.0f}}, durations,
       defaults, {{452.5, 0, true}}, 905, std::pair{911.0, 913.0}},
      {"pause of 3.9 s is not taken", 0, 941, {{905, 908.9, 30.0f}}, durations, defaults,
       {{470.5, 0, true}}, 941, std::nullopt},
      {"pause ending 1.9 s before the end is not taken", 0, 912.9, {{905, 911, 30.0f}},
       durations, defaults, {{456.45, 0, true}}, 912.9, std::nullopt},
      {"pause before 90 % of the listed music is not taken", 0, 1100, {{800, 810, 30.0f}},
       durations, defaults, {{550, 0, true}}, 1100, std::nullopt},
  });
}

// Without usable durations the confidence stays low, 0.25 for a 20 dB pause and 0.125 for 10 dB,
// and the cuts are flagged. Cuts that find no pause halve the longest stretch left: after a cut at
// 101 in a 400 s side that is (101 + 400) / 2 = 250.5. Of two equal halves the later is split,
// hence 200 and then 300.
TEST(PlaceCuts, PausesAlone) {
  const CutSettings defaults;
  // Two unknown lengths can't both be worked out from the side's total, so the one known length
  // doesn't help.
  const std::vector<std::optional<double>> two_missing{std::nullopt, 100.0, std::nullopt};
  // Three value-initialised optionals are empty: three tracks, none with a length.
  const std::vector<std::optional<double>> three(3);
  run_cases({
      {"two missing durations: the pause method, every cut flagged", 0, 300,
       {{99, 101, 20.0f}, {199, 201, 10.0f}}, two_missing, defaults,
       {{101, 0.25, true}, {201, 0.125, true}}, 300, std::nullopt},
      {"no pauses: the middle, then the later half's middle", 0, 400, {}, three, defaults,
       {{200, 0, true}, {300, 0, true}}, 400, std::nullopt},
      {"one pause: it and the middle of the longer stretch after it", 0, 400,
       {{99, 101, 20.0f}}, three, defaults, {{101, 0.25, true}, {250.5, 0, true}}, 400,
       std::nullopt},
      {"a single track gets no cut whatever the pauses", 0, 400, {{99, 101, 20.0f}},
       std::vector<std::optional<double>>(1), defaults, {}, 400, std::nullopt},
      {"pauses outside the side are not candidates", 100, 400,
       {{50, 60, 20.0f}, {99, 101, 20.0f}, {399, 401, 20.0f}}, three, defaults,
       {{250, 0, true}, {325, 0, true}}, 400, std::nullopt},
      {"evenly spaced deep pauses win over a shallow decoy", 0, 600,
       {{48, 50, 6.0f}, {198, 200, 20.0f}, {398, 400, 20.0f}, {500, 501, 6.0f}}, three,
       defaults, {{200, 0.25, true}, {400, 0.25, true}}, 600, std::nullopt},
      {"a long pause beats a nearer short one", 0, 300,
       {{140, 141, 20.0f}, {156, 162, 20.0f}}, std::vector<std::optional<double>>(2), defaults,
       {{162, 0.25, true}}, 300, std::nullopt},
  });
}

}  // namespace
}  // namespace varnalo::core::split
