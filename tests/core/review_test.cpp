// The review state: its edits, undo, the report it gives back, and restoring saved sides.
#include "core/review.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/review_fixtures.h"

namespace varnalo::core {
namespace {

using test::review::frames;
using test::review::recording;
using test::review::SideSpec;
using Kind = ReviewAction::Kind;
using Err = ReviewError::Kind;
using audio::Gap;

// Stands in the cases below for a frame, recording index or track count at the very top of its
// type, where adding even 1 to it would wrap round to 0.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Takes the state by value and returns the changed copy, so a shared base state can serve many
// cases. It writes the two fields directly: nothing checks that the marker exists on that side,
// and no undo step is pushed.
ReviewState select(ReviewState state, std::size_t side, Marker marker) {
  state.selected_side = side;
  state.selection = marker;
  return state;
}

// Keeps the positions only, so a test can compare a whole list of cuts without caring about
// confidence or flags.
std::vector<std::uint64_t> cut_frames(const SideState& side) {
  std::vector<std::uint64_t> out;
  for (const CutState& c : side.cuts) out.push_back(c.frame);
  return out;
}

// Start, cuts and end strictly increasing, inside the recording.
void expect_invariants(const ReviewState& s) {
  // The two ASSERTs guard the indexing further down. In a helper like this one they leave only the
  // helper, so the calling test is marked failed but carries on.
  ASSERT_FALSE(s.sides.empty());
  ASSERT_LT(s.selected_side, s.sides.size());
  for (const SideState& side : s.sides) {
    // `prev` walks from the start over the cuts to the end. The comparison is strict, so a cut on
    // the start, on another cut or on the end fails; a side without cuts is still checked for
    // start before end.
    std::uint64_t prev = side.start;
    for (const CutState& c : side.cuts) {
      EXPECT_LT(prev, c.frame) << side.name;
      prev = c.frame;
    }
    EXPECT_LT(prev, side.end) << side.name;
    // The end may equal the recording's length, since it is the frame after the side's last one.
    // `at` throws on a file index past the list instead of reading beyond it.
    EXPECT_LE(side.end, s.report.files.at(side.file_index).info.frames) << side.name;
  }
  // A selected cut has to exist on the selected side. Start and end need no such check because
  // each side has both.
  if (s.selection.kind == Marker::Kind::Cut) EXPECT_LT(s.selection.index, s.sides[s.selected_side].cuts.size());
}

// Two sides on one 200 s recording: A 10–110 s with cuts at 40 and 70, B 120–190 s with a cut at 150.
ReviewState two_sides(std::vector<Gap> gaps = {}, double cut_lead = 0.0) {
  // The lead is how many seconds before a gap's end a cut lands. With the default of 0 a cut lands
  // exactly on the gap's end.
  split::CutSettings settings;
  settings.cut_lead = cut_lead;
  return test::review::review({recording(200, std::move(gaps))},
                              {SideSpec{"A", 0, 10, 110, {40, 70}, {true, false}},
                               SideSpec{"B", 0, 120, 190, {150}}},
                              settings);
}

TEST(ReviewSelection, MovesBetweenMarkersAndSidesWithoutUndo) {
  // Side A has two cuts and side B none, so the same base covers stepping from cut to cut and
  // stepping straight from start to end.
  ReviewState base = test::review::review({recording(200)}, {SideSpec{"A", 0, 10, 110, {40, 70}},
                                                             SideSpec{"B", 0, 120, 190, {}}});
  struct Case {
    const char* name;
    std::size_t side;
    Marker from;
    Kind action;
    std::size_t want_side;
    Marker want;
  };
  // Markers stop at the ends of a side, while sides wrap round: next on A's end stays there, but
  // next side from B goes back to A. A change of side lands on the start marker whatever was
  // selected before.
  const Case cases[] = {
      {"next from start", 0, Marker::start(), Kind::NextMarker, 0, Marker::cut(0)},
      {"next from a cut", 0, Marker::cut(0), Kind::NextMarker, 0, Marker::cut(1)},
      {"next after the last cut", 0, Marker::cut(1), Kind::NextMarker, 0, Marker::end()},
      {"next on end stays", 0, Marker::end(), Kind::NextMarker, 0, Marker::end()},
      {"prev on start stays", 0, Marker::start(), Kind::PrevMarker, 0, Marker::start()},
      {"prev from the first cut", 0, Marker::cut(0), Kind::PrevMarker, 0, Marker::start()},
      {"prev from a later cut", 0, Marker::cut(1), Kind::PrevMarker, 0, Marker::cut(0)},
      {"prev from end", 0, Marker::end(), Kind::PrevMarker, 0, Marker::cut(1)},
      {"next without cuts", 1, Marker::start(), Kind::NextMarker, 1, Marker::end()},
      {"prev without cuts", 1, Marker::end(), Kind::PrevMarker, 1, Marker::start()},
      {"next side", 0, Marker::cut(1), Kind::NextSide, 1, Marker::start()},
      {"next side wraps", 1, Marker::end(), Kind::NextSide, 0, Marker::start()},
      {"prev side wraps", 0, Marker::end(), Kind::PrevSide, 1, Marker::start()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReviewState s = select(base, c.side, c.from);
    // A step that can't go further, such as next on the end marker, still counts as done and isn't
    // an error.
    ASSERT_TRUE(apply_review_action(s, ReviewAction::of(c.action)).has_value());
    EXPECT_EQ(s.selected_side, c.want_side);
    EXPECT_EQ(s.selection, c.want);
    EXPECT_TRUE(s.undo.empty());
    EXPECT_TRUE(sides_equal(s.sides, base.sides));
  }

  // With a single side the wrap leads back to the same side, yet the selection still returns from
  // the end to the start.
  ReviewState one = test::review::review({recording(100)}, {SideSpec{"A", 0, 10, 90, {50}}});
  one.selection = Marker::end();
  ASSERT_TRUE(apply_review_action(one, ReviewAction::of(Kind::NextSide)).has_value());
  EXPECT_EQ(one.selected_side, 0U);
  EXPECT_EQ(one.selection, Marker::start());
}

TEST(ReviewNudge, MovesByMillisecondsAndStopsAtTheBounds) {
  // A 3 s side with 4 tracks: moving spacing 0.75 s, not 1 s.
  const ReviewState short_side =
      test::review::review({recording(10)}, {SideSpec{"C", 0, 0, 3, {0.5, 1.5, 2.5}}});
  // The spacing here is 3 s / 4 = 0.75 s. The middle cut at 1.5 s would have to lie at or after
  // 1.0 + 0.75 = 1.75 s and at or before 2.0 - 0.75 = 1.25 s, so there is no place it may move to.
  const ReviewState crowded = test::review::review({recording(10)}, {SideSpec{"C", 0, 0, 3, {1.0, 1.5, 2.0}}});
  // `base` points at one of the states declared in this test, which outlive the table. `want` is
  // the selected marker's frame after the nudge, and `want_undo` is 0 where the marker stays put.
  struct Case {
    const char* name;
    const ReviewState* base;
    std::size_t side;
    Marker marker;
    std::int64_t ms;
    std::uint64_t want;
    std::size_t want_undo;
  };
  const ReviewState base = two_sides();
  // At 44100 frames a second, turning these millisecond counts into frames would overflow 64 bits,
  // so a nudge has to limit the amount before or while it converts it.
  constexpr auto lo64 = std::numeric_limits<std::int64_t>::min();
  constexpr auto hi64 = std::numeric_limits<std::int64_t>::max();
  // Cuts keep a spacing from their neighbours, but a side's start and end may touch the next side.
  // Cut 0 at 40 s nudged by 40 s would reach 80 s and stops at 70 - 1 = 69 s; B's start at 120 s
  // nudged back 20 s would reach 100 s and stops at A's end, 110 s. One millisecond is 44.1
  // frames, taken as 44.
  const Case cases[] = {
      {"+1 ms is 44 frames", &base, 0, Marker::cut(0), 1, frames(40) + 44, 1},
      {"-1 ms is -44 frames", &base, 0, Marker::cut(0), -1, frames(40) - 44, 1},
      {"-100 ms is -4410 frames", &base, 0, Marker::cut(0), -100, frames(40) - 4410, 1},
      {"stops one spacing before the next cut", &base, 0, Marker::cut(0), 40000, frames(70) - 44100, 1},
      {"stops one spacing after the previous cut", &base, 0, Marker::cut(1), -40000, frames(40) + 44100, 1},
      {"start stops at 0 without an earlier side", &base, 0, Marker::start(), -20000, 0, 1},
      {"start stops at the earlier side's end", &base, 1, Marker::start(), -20000, frames(110), 1},
      {"end stops at the next side's start", &base, 0, Marker::end(), 20000, frames(120), 1},
      {"end stops at the recording's length", &base, 1, Marker::end(), 20000, frames(200), 1},
      {"the largest nudge stays in range", &base, 0, Marker::cut(0), hi64, frames(70) - 44100, 1},
      {"the smallest nudge stays in range", &base, 0, Marker::cut(0), lo64, frames(10) + 44100, 1},
      {"no move pushes no undo", &base, 0, Marker::cut(0), 0, frames(40), 0},
      {"short side uses a quarter of its length", &short_side, 0, Marker::cut(1), -1000, frames(0.5) + 33075, 1},
      {"empty bounds change nothing", &crowded, 0, Marker::cut(1), 1, frames(1.5), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReviewState s = select(*c.base, c.side, c.marker);
    // A nudge that moves nothing still succeeds. That it did nothing shows only in the unchanged
    // frame and the missing undo step.
    ASSERT_TRUE(apply_review_action(s, ReviewAction::nudge(c.ms)).has_value());
    EXPECT_EQ(selected_frame(s), c.want);
    EXPECT_EQ(s.undo.size(), c.want_undo);
    expect_invariants(s);
  }
}

TEST(ReviewNudge, MovingAMarkerClearsItsFlagAndMarksTheCutEdited) {
  ReviewState s = two_sides();
  // Set by hand, so that the first nudge can show that moving a cut leaves the start's flag alone.
  s.sides[0].start_flagged = true;
  s.selection = Marker::cut(0);
  // Checks the starting point: if `two_sides` no longer flagged this cut, the check that the nudge
  // clears the flag would pass without showing anything.
  ASSERT_TRUE(s.sides[0].cuts[0].flagged);
  ASSERT_TRUE(apply_review_action(s, ReviewAction::nudge(10)).has_value());
  EXPECT_FALSE(s.sides[0].cuts[0].flagged);
  EXPECT_TRUE(s.sides[0].cuts[0].edited);
  // The edit marks the moved cut alone; its neighbour on the same side stays as it was proposed.
  EXPECT_FALSE(s.sides[0].cuts[1].edited);
  EXPECT_TRUE(s.sides[0].start_flagged);

  // The start has its own flag outside the list of cuts, so clearing it needs a nudge of the start
  // marker itself.
  s.selection = Marker::start();
  ASSERT_TRUE(apply_review_action(s, ReviewAction::nudge(10)).has_value());
  EXPECT_FALSE(s.sides[0].start_flagged);
}

TEST(ReviewSnap, TakesTheNearestGapOnEitherSideOrSaysWhyNot) {
  // Where `want_secs` is set the action must succeed and `want_error` is a filler that isn't read.
  // Where it is absent, the action must fail with `want_error`.
  struct Case {
    const char* name;
    std::vector<Gap> gaps;
    double cut_lead;
    Marker marker;
    Kind action;
    std::optional<double> want_secs;  // absent: the error below
    Err want_error;
  };
  // Each gap is its start and end in seconds and a score. Around the cut at 40 s, the gaps at
  // 20–22 s and 30–31 s lie before it and the one at 48–49 s after it.
  const std::vector<Gap> spread = {{20, 22, 30}, {30, 31, 30}, {48, 49, 30}};
  // A gap counts by the point where the cut would land. With a lead of 0.5 s, 30–31 s gives 30.5
  // s, while 12–12.3 s would give 11.8 s and is held to its start, 12 s. The gap at 39.5–40 s
  // lands on the cut itself, so it isn't before it. The gap at 69.2–70 s lands at 69.5 s, less
  // than 1 s from the cut at 70 s, which gives the neighbour error rather than no gap.
  const Case cases[] = {
      {"previous takes the nearest before", spread, 0.5, Marker::cut(0), Kind::SnapPrevGap, 30.5, Err::NoGap},
      {"next takes the nearest after", spread, 0.5, Marker::cut(0), Kind::SnapNextGap, 48.5, Err::NoGap},
      {"lead lands before the gap's end", {{12, 14, 30}}, 0.5, Marker::cut(0), Kind::SnapPrevGap, 13.5, Err::NoGap},
      {"short gap lands at its start", {{12, 12.3, 30}}, 0.5, Marker::cut(0), Kind::SnapPrevGap, 12.0, Err::NoGap},
      {"start cannot snap", spread, 0, Marker::start(), Kind::SnapPrevGap, std::nullopt, Err::SelectCutFirst},
      {"end cannot snap", spread, 0, Marker::end(), Kind::SnapNextGap, std::nullopt, Err::SelectCutFirst},
      {"no gaps at all", {}, 0, Marker::cut(0), Kind::SnapNextGap, std::nullopt, Err::NoGap},
      {"gaps only after the cut", {{48, 49, 30}}, 0, Marker::cut(0), Kind::SnapPrevGap, std::nullopt, Err::NoGap},
      {"gaps only outside the side", {{2, 3, 30}, {112, 113, 30}}, 0, Marker::cut(1), Kind::SnapNextGap,
       std::nullopt, Err::NoGap},
      {"a gap at the cut itself", {{39.5, 40, 30}}, 0, Marker::cut(0), Kind::SnapPrevGap, std::nullopt, Err::NoGap},
      {"a gap inside the next cut's spacing", {{69.2, 70, 30}}, 0.5, Marker::cut(0), Kind::SnapNextGap,
       std::nullopt, Err::GapPastNeighbour},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases run on side A, whose neighbouring markers are 10, 40, 70 and 110 s. The copy kept here
    // is what a refused snap is compared with.
    const ReviewState before = select(two_sides(c.gaps, c.cut_lead), 0, c.marker);
    ReviewState s = before;
    const auto done = apply_review_action(s, ReviewAction::of(c.action));
    if (c.want_secs) {
      ASSERT_TRUE(done.has_value()) << done.error().message();
      EXPECT_EQ(selected_frame(s), frames(*c.want_secs));
      EXPECT_EQ(s.undo.size(), 1U);
      // The index is valid here because the cases that expect success all select a cut.
      EXPECT_TRUE(s.sides[0].cuts[c.marker.index].edited);
    } else {
      ASSERT_FALSE(done.has_value());
      EXPECT_EQ(done.error().kind, c.want_error);
      // A refusal has to leave no trace: neither a changed side nor an undo step that would undo
      // nothing.
      EXPECT_TRUE(sides_equal(s.sides, before.sides));
      EXPECT_TRUE(s.undo.empty());
    }
  }
}

TEST(ReviewAddCutAt, InsertsInOrderWithRoomOnBothSides) {
  // 100 s side with two cuts: adding spacing min(1 s, 100 s / 4) = 1 s.
  struct Case {
    const char* name;
    std::uint64_t frame;
    std::optional<std::size_t> want_index;  // absent: no room
  };
  // The spacing is inclusive: 44100 frames after the cut at 40 s is accepted and 44099 is refused.
  // The same holds towards the end at 110 s. A frame of 0 and the largest frame check that
  // subtracting or adding the spacing can't wrap into a range that looks free.
  const Case cases[] = {
      {"between two cuts", frames(55), 1},
      {"before the first cut", frames(20), 0},
      {"after the last cut", frames(100), 2},
      {"exactly one spacing from a cut", frames(40) + 44100, 1},
      {"one frame short of a spacing", frames(40) + 44099, std::nullopt},
      {"one frame short of the end's spacing", frames(110) - 44099, std::nullopt},
      {"on an existing cut", frames(40), std::nullopt},
      {"before the side's start", 0, std::nullopt},
      {"past the end", frames(110), std::nullopt},
      {"the largest frame", kMax, std::nullopt},
  };
  // Each case adds to side A, the side selected in a new state. The action carries its own frame,
  // so the selected marker doesn't matter.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReviewState before = two_sides();
    ReviewState s = before;
    const auto done = apply_review_action(s, ReviewAction::add_cut_at(c.frame));
    if (c.want_index) {
      ASSERT_TRUE(done.has_value());
      ASSERT_EQ(s.sides[0].cuts.size(), 3U);
      // The index is the cut's place after insertion: 55 s goes between 40 and 70 s and becomes
      // cut 1, and the former cut 1 becomes cut 2.
      const CutState& added = s.sides[0].cuts[*c.want_index];
      EXPECT_EQ(added.frame, c.frame);
      // A cut placed by hand isn't a guess, so it carries full confidence and no flag, and is
      // marked as edited.
      EXPECT_EQ(added.confidence, 1.0);
      EXPECT_FALSE(added.flagged);
      EXPECT_TRUE(added.edited);
      // The new cut becomes the selection, so that a following nudge or delete acts on it.
      EXPECT_EQ(s.selection, Marker::cut(*c.want_index));
      EXPECT_EQ(s.undo.size(), 1U);
      expect_invariants(s);
    } else {
      ASSERT_FALSE(done.has_value());
      EXPECT_EQ(done.error().kind, Err::NoRoom);
      EXPECT_TRUE(sides_equal(s.sides, before.sides));
      EXPECT_TRUE(s.undo.empty());
    }
  }
}

TEST(ReviewAddCut, PicksTheBestFreeGapInTheStretchElseTheMiddle) {
  // Side 10–110 s with one cut at 60 s; adding spacing 1 s.
  struct Case {
    const char* name;
    std::vector<Gap> gaps;
    double cut_lead;
    Marker marker;
    std::optional<double> want_secs;  // absent: the midpoint frame below
    std::uint64_t want_mid;
    std::size_t want_index;
  };
  // Written as start plus half the length in whole frames, so the result can be compared exactly.
  // The two midpoints are at 35 s and 85 s.
  const std::uint64_t mid_first = frames(10) + (frames(60) - frames(10)) / 2;
  const std::uint64_t mid_last = frames(60) + (frames(110) - frames(60)) / 2;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The stretch runs from the selected marker to the next one; with the end selected it is the
  // last one, 60–110 s. Both length and score count: 1 s at score 20 beats 3 s at score 5. Order
  // in the list doesn't break a tie, the earlier time does. With a lead of 4 s the gap at 58–65 s
  // would land at 61 s, inside the stretch, but it contains the cut at 60 s and is passed over;
  // the gap at 90–91 s is shorter than the lead and gives its start.
  const Case cases[] = {
      {"no gaps: the middle of the stretch", {}, 0, Marker::start(), std::nullopt, mid_first, 0},
      {"the stretch after the end marker", {}, 0, Marker::end(), std::nullopt, mid_last, 1},
      {"the stretch after a cut", {{20, 23, 30}}, 0, Marker::cut(0), std::nullopt, mid_last, 1},
      {"a long deep gap beats a short one", {{20, 20.5, 30}, {30, 33, 30}}, 0, Marker::start(), 33.0, 0, 0},
      {"depth weighs in", {{20, 21, 20}, {30, 33, 5}}, 0, Marker::start(), 21.0, 0, 0},
      {"equal weight: the earlier wins", {{30, 31, 20}, {20, 21, 20}}, 0, Marker::start(), 21.0, 0, 0},
      {"a NaN score counts as none", {{20, 25, nan}, {30, 31, 10}}, 0, Marker::start(), 31.0, 0, 0},
      {"lead lands before the gap's end", {{30, 33, 30}}, 1.0, Marker::start(), 32.0, 0, 0},
      {"a gap holding a marker is skipped", {{58, 65, 40}, {90, 91, 1}}, 4.0, Marker::end(), 90.0, 0, 1},
      {"a gap too near the stretch's end is skipped", {{59.2, 59.5, 40}}, 0, Marker::start(), std::nullopt,
       mid_first, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    split::CutSettings settings;
    settings.cut_lead = c.cut_lead;
    ReviewState s = select(test::review::review({recording(200, c.gaps)}, {SideSpec{"A", 0, 10, 110, {60}}}, settings),
                           0, c.marker);
    // Adding always finds a place here, because without a usable gap it falls back to the middle.
    // It fails only when the stretch itself is too short.
    const auto done = apply_review_action(s, ReviewAction::of(Kind::AddCut));
    ASSERT_TRUE(done.has_value()) << done.error().message();
    ASSERT_EQ(s.sides[0].cuts.size(), 2U);
    EXPECT_EQ(s.sides[0].cuts[c.want_index].frame, c.want_secs ? frames(*c.want_secs) : c.want_mid);
    EXPECT_EQ(s.selection, Marker::cut(c.want_index));
    EXPECT_EQ(s.undo.size(), 1U);
  }

  // A stretch shorter than two spacings has no room.
  ReviewState tight = select(test::review::review({recording(200)}, {SideSpec{"A", 0, 10, 110, {60, 61.5}}}), 0,
                             Marker::cut(0));
  // The cuts at 60 and 61.5 s leave 1.5 s between them, but a new cut needs 1 s on each side of
  // it, so 2 s in all. Not even the middle would do.
  const auto refused = apply_review_action(tight, ReviewAction::of(Kind::AddCut));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "no room for a cut there");
  EXPECT_TRUE(tight.undo.empty());
}

TEST(ReviewDeleteCut, RemovesTheSelectedCutAndSelectsANeighbour) {
  struct Case {
    const char* name;
    std::vector<double> cuts;
    Marker marker;
    std::optional<Marker> want;  // absent: "select a cut first"
    std::vector<double> want_left;
  };
  // The selected index is kept where it still names a cut: after 50 s is deleted from 30, 50 and
  // 70, index 1 names the cut at 70 s. After the last one goes, index 2 no longer exists and drops
  // to 1, and with no cut left the end is selected.
  const Case cases[] = {
      {"start is not a cut", {40, 70}, Marker::start(), std::nullopt, {40, 70}},
      {"end is not a cut", {40, 70}, Marker::end(), std::nullopt, {40, 70}},
      {"the only cut selects the end", {40}, Marker::cut(0), Marker::end(), {}},
      {"the last of several selects the new last", {30, 50, 70}, Marker::cut(2), Marker::cut(1), {30, 50}},
      {"a middle cut keeps its index", {30, 50, 70}, Marker::cut(1), Marker::cut(1), {30, 70}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReviewState s = select(test::review::review({recording(200)}, {SideSpec{"A", 0, 10, 110, c.cuts}}), 0, c.marker);
    const auto done = apply_review_action(s, ReviewAction::of(Kind::DeleteCut));
    std::vector<std::uint64_t> want_frames;
    for (double secs : c.want_left) want_frames.push_back(frames(secs));
    // Checked for both outcomes, since on start or end `want_left` holds the full list and so
    // proves that nothing was removed.
    EXPECT_EQ(cut_frames(s.sides[0]), want_frames);
    if (c.want) {
      ASSERT_TRUE(done.has_value());
      EXPECT_EQ(s.selection, *c.want);
      EXPECT_EQ(s.undo.size(), 1U);
    } else {
      ASSERT_FALSE(done.has_value());
      EXPECT_EQ(done.error().message(), "select a cut first");
      EXPECT_TRUE(s.undo.empty());
    }
  }
}

// Gives the same stretch in seconds and in frames. The frames come from the `frames` helper, so it
// suits recordings at that helper's rate, as the first one in `swappable` is.
core::HiddenAudio hidden_at(double start, double end) {
  return core::HiddenAudio{start, end, frames(start), frames(end), false};
}

// A on a 100 s recording, B on a 120 s one, each flagged for its mapping.
ReviewState swappable() {
  // The recordings differ in length, sample rate and pauses, so a side that kept its old frames
  // after a swap would show up as wrong.
  std::vector<AnalyzedFile> files = {recording(100, {{30, 31, 30}, {60, 61, 30}}, 44100, "a.wav"),
                                     recording(120, {{40, 41, 30}, {80, 81, 30}}, 48000, "b.wav")};
  // Side A has three tracks listed at 25 s each, its cuts on the pause ends at 31 and 61 s, and
  // hidden audio after its end. B has two tracks listed at 50 s and no hidden audio, so the swap
  // has an empty and a filled extra to exchange.
  SideSpec a{"A", 0, 10, 90, {31, 61}, {true, false}, 25.0, hidden_at(92, 98)};
  SideSpec b{"B", 1, 5, 115, {41}, {}, 50.0, std::nullopt};
  ReviewState s = test::review::review(std::move(files), {a, b});
  // Both flags are set straight on the state, without an undo step. They differ in kind on
  // purpose: a swap moves a start flag along with its place but clears a mapping flag.
  s.sides[0].mapping_flagged = true;
  s.sides[1].start_flagged = true;
  return s;
}

TEST(ReviewSwapSides, ExchangesWhereTwoSidesLieAndPlacesTheirCutsAgain) {
  ReviewState s = swappable();
  const ReviewState before = s;
  // Selecting the end first lets the test see both the reset to the start after the swap and the
  // return to the end after the undo.
  s.selection = Marker::end();
  ASSERT_TRUE(apply_review_action(s, ReviewAction::swap_sides(0, 1)).has_value());

  // These refer into `s.sides`. They are used only up to the undo below, which puts earlier sides
  // back and may leave them dangling.
  const SideState& a = s.sides[0];
  const SideState& b = s.sides[1];
  // The name and track count stay with the side, because they come from its track list. The
  // recording, the start, the end and the start flag describe the place and move to the other
  // side.
  EXPECT_EQ(a.name, "A");
  EXPECT_EQ(a.track_count, 3U);
  EXPECT_EQ(a.file_index, 1U);
  EXPECT_EQ(a.start, before.sides[1].start);
  EXPECT_EQ(a.end, before.sides[1].end);
  EXPECT_TRUE(a.start_flagged);
  EXPECT_EQ(b.file_index, 0U);
  EXPECT_EQ(b.start, before.sides[0].start);
  EXPECT_FALSE(b.start_flagged);
  EXPECT_FALSE(a.mapping_flagged);
  EXPECT_FALSE(b.mapping_flagged);
  // The hidden audio stays with its place in the recording.
  EXPECT_FALSE(s.side_extras[0].has_value());
  ASSERT_TRUE(s.side_extras[1].has_value());
  EXPECT_EQ(s.side_extras[1]->start_frame, frames(92));
  // Each side gets fresh proposals on its new stretch, one per boundary, none edited.
  ASSERT_EQ(a.cuts.size(), 2U);
  ASSERT_EQ(b.cuts.size(), 1U);
  // Edits made before the swap belonged to the other recording, so the fresh cuts count as
  // proposals again. They have to lie strictly inside the side's new stretch.
  for (const SideState* side : {&a, &b})
    for (const CutState& c : side->cuts) {
      EXPECT_FALSE(c.edited);
      EXPECT_GT(c.frame, side->start);
      EXPECT_LT(c.frame, side->end);
    }
  EXPECT_EQ(s.selection, Marker::start());
  EXPECT_EQ(s.undo.size(), 1U);
  expect_invariants(s);

  // One undo takes back the whole swap, sides and selection together.
  ASSERT_TRUE(apply_review_action(s, ReviewAction::of(Kind::Undo)).has_value());
  EXPECT_TRUE(sides_equal(s.sides, before.sides));
  EXPECT_EQ(s.selection, Marker::end());
}

TEST(ReviewSwapSides, ACutPlacedAgainBetweenTwoPausesScoringAlikeIsFlagged) {
  // Side A's new recording has a second pause 5 s past the one at the listed point; the new
  // cut is sure by itself, but only a clearly weaker second pause leaves it unflagged.
  struct Case {
    const char* name;
    float second_score;
    bool flagged;
  };
  const Case cases[] = {
      {"0.3 dB weaker", 19.7f, true},
      {"3 dB weaker", 17.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Swapping puts A on b.wav. Its first track is listed at 50 s, so the boundary is looked for
    // there and the pause at 49–51 s fits best. The second pause, ending at 56.3 s, competes only
    // by its score: 19.7 against 20 is nearly a tie, 17 isn't.
    std::vector<AnalyzedFile> files = {recording(100, {{49, 51, 20}}, 44100, "a.wav"),
                                       recording(100, {{49, 51, 20}, {55, 56.3, c.second_score}}, 44100, "b.wav")};
    SideSpec a{"A", 0, 0, 100, {51}, {}, 50.0, std::nullopt};
    SideSpec b{"B", 1, 0, 100, {51}, {}, 50.0, std::nullopt};
    ReviewState s = test::review::review(std::move(files), {a, b});
    ASSERT_TRUE(apply_review_action(s, ReviewAction::swap_sides(0, 1)).has_value());

    ASSERT_EQ(s.sides[0].cuts.size(), 1U);
    const CutState& moved = s.sides[0].cuts[0];
    EXPECT_EQ(moved.frame, frames(51));
    // Confidence is 1.0 in both cases, even where the cut is flagged. A flag can therefore not be
    // worked out from the confidence alone.
    EXPECT_DOUBLE_EQ(moved.confidence, 1.0);
    EXPECT_EQ(moved.flagged, c.flagged);
    // B moves to a.wav, which has a single pause and so no rival; its cut stays unflagged in both
    // cases.
    ASSERT_EQ(s.sides[1].cuts.size(), 1U);
    EXPECT_FALSE(s.sides[1].cuts[0].flagged);
  }
}

TEST(ReviewSwapSides, RefusesWithOneRecordingAndIgnoresImpossibleRows) {
  struct Case {
    const char* name;
    bool one_recording;
    std::size_t a;
    std::size_t b;
    bool want_error;
  };
  // Only the first case is an error the user should read about. Swapping a side with itself or
  // with row 7 of two is accepted and changes nothing.
  const Case cases[] = {
      {"one recording holds every side", true, 0, 1, true},
      {"a side with itself", false, 1, 1, false},
      {"a row past the sides", false, 0, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // `two_sides` puts both sides on one recording, where their order is fixed by the audio, and
    // `swappable` gives each side its own.
    ReviewState s = c.one_recording ? two_sides() : swappable();
    const ReviewState before = s;
    const auto done = apply_review_action(s, ReviewAction::swap_sides(c.a, c.b));
    EXPECT_EQ(done.has_value(), !c.want_error);
    if (c.want_error)
      EXPECT_EQ(done.error().message(), "one recording holds every side, so there is nothing to swap");
    EXPECT_TRUE(sides_equal(s.sides, before.sides));
    // An ignored swap mustn't push an undo step either, or the next undo would seem to do nothing.
    EXPECT_TRUE(s.undo.empty());
  }
}

TEST(ReviewClearMapFlags, ClearsEveryMappingFlagWithOneUndoStepOnlyWhenAnyIsSet) {
  ReviewState s = swappable();
  ASSERT_TRUE(apply_review_action(s, ReviewAction::of(Kind::ClearMapFlags)).has_value());
  EXPECT_FALSE(s.sides[0].mapping_flagged);
  EXPECT_EQ(s.undo.size(), 1U);
  // The second call finds no mapping flag set. It still succeeds, but the undo list stays at one
  // step.
  ASSERT_TRUE(apply_review_action(s, ReviewAction::of(Kind::ClearMapFlags)).has_value());
  EXPECT_EQ(s.undo.size(), 1U);
}

TEST(ReviewUndo, StepsBackThroughEveryChangeToTheStart) {
  ReviewState s = swappable();
  const ReviewState built = s;
  // The state is new and `swappable` set its flags directly, so there is no step to take back yet.
  EXPECT_EQ(apply_review_action(s, ReviewAction::of(Kind::Undo)).error().message(), "nothing to undo");

  // The direct selection pushes no step. Cut 1 of side 0 is thus what is selected when the first
  // edit records the state, and what the last undo has to bring back.
  s = select(s, 0, Marker::cut(1));
  // Order matters: AddCut selects the cut it inserts, which the DeleteCut after it removes. After
  // the swap the selection is on a start, so NextMarker has to reach a cut before the last
  // DeleteCut can work.
  const std::vector<ReviewAction> edits = {
      ReviewAction::nudge(-250),
      ReviewAction::of(Kind::NextMarker),  // not undone
      ReviewAction::of(Kind::AddCut),
      ReviewAction::of(Kind::DeleteCut),
      ReviewAction::of(Kind::NextSide),
      ReviewAction::nudge(500),
      ReviewAction::swap_sides(0, 1),
      ReviewAction::of(Kind::NextMarker),
      ReviewAction::of(Kind::DeleteCut),
  };
  for (const ReviewAction& a : edits) ASSERT_TRUE(apply_review_action(s, a).has_value());
  const std::size_t steps = s.undo.size();
  // Nine actions, of which three only move the selection: the nudge, add, delete, nudge, swap and
  // delete leave six steps.
  EXPECT_EQ(steps, 6U);
  // The count was read before the loop, because each undo shortens the list it came from.
  for (std::size_t i = 0; i < steps; ++i) ASSERT_TRUE(apply_review_action(s, ReviewAction::of(Kind::Undo)).has_value());
  EXPECT_EQ(apply_review_action(s, ReviewAction::of(Kind::Undo)).error().kind, Err::NothingToUndo);
  EXPECT_TRUE(sides_equal(s.sides, built.sides));
  EXPECT_EQ(s.side_extras.size(), built.side_extras.size());
  // Side 0 starts with hidden audio and side 1 without. Both being back as they were shows that
  // the extras are restored along with the sides.
  EXPECT_EQ(s.side_extras[0]->start_frame, built.side_extras[0]->start_frame);
  EXPECT_FALSE(s.side_extras[1].has_value());
  EXPECT_EQ(s.selected_side, 0U);
  EXPECT_EQ(s.selection, Marker::cut(1));
}

TEST(ReviewError, MessagesNameTheSideAndCount) {
  struct Case {
    ReviewError error;
    const char* want;
  };
  // The label starts the sentence, and an empty name turns into "the recording". The count matters
  // only for the first two kinds, where 1 takes the singular; the others ignore it and pass 0.
  const Case cases[] = {
      {{Err::TooFewCuts, side_label("A"), 2}, "side A needs 2 more cuts"},
      {{Err::TooFewCuts, side_label("B"), 1}, "side B needs 1 more cut"},
      {{Err::TooManyCuts, side_label(""), 1}, "the recording has 1 cut too many"},
      {{Err::TooManyCuts, side_label("C"), 3}, "side C has 3 cuts too many"},
      {{Err::NoGap, "", 0}, "no detected gap there"},
      {{Err::GapPastNeighbour, "", 0}, "that gap is past the neighbouring marker"},
      {{Err::SelectCutFirst, "", 0}, "select a cut first"},
      {{Err::NoRoom, "", 0}, "no room for a cut there"},
      {{Err::NothingToSwap, "", 0}, "one recording holds every side, so there is nothing to swap"},
      {{Err::NothingToUndo, "", 0}, "nothing to undo"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.message(), c.want);
}

TEST(ReviewFromAnalysis, TakesCutFramesFromTheTracksAndKeepsTheRest) {
  AnalysisReport r = test::review::report({recording(200)}, {SideSpec{"A", 0, 10, 110, {40, 70}, {false, true}, 30.0,
                                                                      hidden_at(112, 118)}});
  // The proposals' positions differ from the tracks' starts; the tracks win.
  r.sides[0].cuts[0].position = 41.0;
  // Set on the report to show that the start's flag is carried over into the state.
  r.sides[0].start_flagged = true;
  const ReviewState s = review_from_analysis(r, {});
  ASSERT_EQ(s.sides.size(), 1U);
  const SideState& a = s.sides[0];
  EXPECT_EQ(a.name, "A");
  EXPECT_EQ(a.start, frames(10));
  EXPECT_EQ(a.end, frames(110));
  EXPECT_EQ(a.track_count, 3U);
  EXPECT_TRUE(a.start_flagged);
  // The first cut is at 40 s, where the second track starts, and not at the 41 s written into the
  // proposal above.
  EXPECT_EQ(cut_frames(a), (std::vector<std::uint64_t>{frames(40), frames(70)}));
  EXPECT_TRUE(a.cuts[1].flagged);
  // 0.2 is the confidence the fixture gives a cut it flags. It comes from the proposal, as does
  // the flag: only the position is taken from the tracks.
  EXPECT_EQ(a.cuts[1].confidence, 0.2);
  // One listed length per track, so three entries for a side with two cuts.
  EXPECT_EQ(s.listed_durations[0], (std::vector<std::optional<double>>(3, 30.0)));
  ASSERT_TRUE(s.side_extras[0].has_value());
  // The starting sides are kept apart from the edited ones, and in a new state the two are equal.
  EXPECT_TRUE(sides_equal(s.initial_sides, s.sides));

  // Fewer proposals than boundaries give fewer cuts.
  r.sides[0].cuts.pop_back();
  // The report still has three tracks, so the side is now one cut short. Building the state
  // accepts that; it is `review_to_report` that refuses it.
  EXPECT_EQ(review_from_analysis(r, {}).sides[0].cuts.size(), 1U);
}

TEST(ReviewToReport, RefusesASideWithoutExactlyOneCutFewerThanItsTracks) {
  // Cuts are taken from the first side and added to the last, straight on the state. With one side
  // in the list both act on the same side.
  struct Case {
    const char* name;
    std::vector<SideSpec> sides;
    std::size_t delete_from_first;
    std::size_t add_to_last;
    const char* want;
  };
  // Five tracks need four cuts, so removing two leaves two missing. The unnamed side has one track
  // and needs none, so one added cut is too many. In the last case B has a surplus as well, but A
  // comes first and its message is the one given.
  const Case cases[] = {
      {"two short", {SideSpec{"A", 0, 10, 110, {20, 40, 60, 80}}}, 2, 0, "side A needs 2 more cuts"},
      {"one surplus on an unnamed side", {SideSpec{"", 0, 10, 110, {}}}, 0, 1, "the recording has 1 cut too many"},
      {"the first failing side decides", {SideSpec{"A", 0, 10, 90, {50}}, SideSpec{"B", 0, 100, 190, {}}}, 1, 1,
       "side A needs 1 more cut"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReviewState s = test::review::review({recording(200)}, c.sides);
    for (std::size_t i = 0; i < c.delete_from_first; ++i) s.sides.front().cuts.pop_back();
    for (std::size_t i = 0; i < c.add_to_last; ++i) {
      SideState& last = s.sides.back();
      // The middle of the side keeps the added cut within bounds, so the count is the only thing
      // wrong with it.
      last.cuts.push_back(CutState{last.start + (last.end - last.start) / 2, 1.0, false, true});
    }
    const auto r = review_to_report(s, false);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.want);
  }
}

TEST(ReviewToReport, RebuildsTracksCutsAndTimesFromTheEditedSides) {
  ReviewState s = test::review::review({recording(200)}, {SideSpec{"A", 0, 10, 110, {40, 70}, {true, false}, 35.0,
                                                                   hidden_at(112, 118)}});
  s.sides[0].start_flagged = true;
  // A value with more digits than the report keeps, to show the rounding to 0.001 in the last
  // track's confidence below.
  s.sides[0].cuts[1].confidence = 0.66666;
  s.selection = Marker::cut(1);
  ASSERT_TRUE(apply_review_action(s, ReviewAction::nudge(1500)).has_value());  // to 71.5 s

  const auto r = review_to_report(s, false);
  ASSERT_TRUE(r.has_value());
  const SideReport& side = r->sides[0];
  ASSERT_EQ(side.tracks.size(), 3U);
  EXPECT_EQ(side.tracks[1].start_frame, frames(40));
  // A track ends on the frame where the next one starts, so the moved cut changes the end of track
  // 1 and the start of track 2 at once.
  EXPECT_EQ(side.tracks[1].end_frame, frames(71.5));
  EXPECT_DOUBLE_EQ(side.tracks[1].end, 71.5);
  EXPECT_DOUBLE_EQ(side.tracks[2].end, 110.0);
  EXPECT_DOUBLE_EQ(side.tracks[0].confidence, 0.2);   // min(start 1.0, flagged cut 0.2)
  EXPECT_DOUBLE_EQ(side.tracks[2].confidence, 0.667);  // min(0.66666, end 1.0), to 0.001
  EXPECT_TRUE(side.tracks[0].flagged);                 // start flagged, cut 0 flagged
  EXPECT_TRUE(side.tracks[1].flagged);                 // cut 0
  EXPECT_FALSE(side.tracks[2].flagged);
  ASSERT_EQ(side.cuts.size(), 2U);
  EXPECT_DOUBLE_EQ(side.cuts[1].position, 71.5);
  EXPECT_TRUE(side.start_flagged);
  ASSERT_TRUE(side.length_diff.has_value());
  // The side runs from 10 to 110 s, 100 s in all, against three tracks listed at 35 s, 105 s in
  // all. The difference is negative when the side is shorter than its list.
  EXPECT_DOUBLE_EQ(*side.length_diff, 100.0 - 105.0);
  ASSERT_TRUE(side.hidden.has_value());
  // The hidden audio now starts where the side ends, at 110 s, rather than at the 112 s it was
  // found at. Its end at 118 s is kept.
  EXPECT_EQ(side.hidden->start_frame, frames(110));
  EXPECT_DOUBLE_EQ(side.hidden->start, 110.0);
  EXPECT_EQ(side.hidden->end_frame, frames(118));
  EXPECT_FALSE(r->warnings.empty());

  // With clear_flags nothing is flagged, and the warnings that depend on flags are gone.
  const auto cleared = review_to_report(s, true);
  ASSERT_TRUE(cleared.has_value());
  EXPECT_FALSE(cleared->sides[0].start_flagged);
  for (const TrackReport& t : cleared->sides[0].tracks) EXPECT_FALSE(t.flagged);
  for (const split::Cut& c : cleared->sides[0].cuts) EXPECT_FALSE(c.flagged);
  EXPECT_LT(cleared->warnings.size(), r->warnings.size());

  // An end moved past the hidden audio's end leaves no hidden audio.
  s.selection = Marker::end();
  ASSERT_TRUE(apply_review_action(s, ReviewAction::nudge(9000)).has_value());
  // Makes sure the end really went from 110 to 119 s. Had a bound stopped it before 118 s, the
  // hidden audio would rightly still be there.
  ASSERT_EQ(s.sides[0].end, frames(119));
  EXPECT_FALSE(review_to_report(s, false)->sides[0].hidden.has_value());
}

// Builds a side as it might come from a sidecar, with edited, unflagged cuts at confidence 0.9.
// The track count is given on its own and not derived from the cuts, so a test can make the two
// disagree.
SideState saved_side(std::string name, std::uint64_t file, double start, double end, std::vector<double> cuts,
                     std::uint64_t tracks) {
  SideState s;
  s.name = std::move(name);
  s.file_index = file;
  s.start = frames(start);
  s.end = frames(end);
  for (double c : cuts) s.cuts.push_back(CutState{frames(c), 0.9, false, true});
  s.track_count = tracks;
  return s;
}

// Two recordings of 100 s: A (3 tracks) on the first, B (2 tracks) on the second.
AnalysisReport two_recordings() {
  return test::review::report({recording(100, {}, 44100, "a.wav"), recording(100, {}, 44100, "b.wav")},
                              {SideSpec{"A", 0, 5, 95, {30, 60}, {}, std::nullopt, hidden_at(96, 99)},
                               SideSpec{"B", 1, 5, 95, {50}}});
}

TEST(RestoreReview, RefusesSavedSidesThatDoNotFitTheRecordings) {
  // Both sides fit `two_recordings` as they stand, so the one change made in a case is what causes
  // its refusal.
  const SideState a = saved_side("A", 0, 6, 94, {31, 61}, 3);
  const SideState b = saved_side("B", 1, 6, 94, {51}, 2);
  struct Case {
    const char* name;
    std::vector<SideState> saved;
    const char* want;
  };
  // Takes the side by value, so `a` and `b` stay intact for the other cases.
  const auto with = [](SideState s, auto change) {
    change(s);
    return s;
  };
  // Frames, indexes and counts from a file can hold any value, so the largest ones are tried too.
  // Swapping start and end also clears the cuts, which leaves the reversed range as the sole
  // fault. With both sides on the first recording the second one is unused as well, but the
  // overlap is what gets reported.
  const Case cases[] = {
      {"another side count", {a}, "they have 1 sides, the release 2"},
      {"no sides at all", {}, "they have 0 sides, the release 2"},
      {"a recording index past the list", {a, with(b, [](SideState& s) { s.file_index = 2; })},
       "side B is on a recording that isn't given"},
      {"the largest recording index", {with(a, [](SideState& s) { s.file_index = kMax; }), b},
       "side A is on a recording that isn't given"},
      {"another name", {with(a, [](SideState& s) { s.name = "C"; }), b}, "side A doesn't fit the recordings"},
      {"another track count", {a, with(b, [](SideState& s) { s.track_count = 3; })},
       "side B doesn't fit the recordings"},
      {"a huge track count", {a, with(b, [](SideState& s) { s.track_count = kMax; })},
       "side B doesn't fit the recordings"},
      {"an end past the recording", {with(a, [](SideState& s) { s.end = frames(100) + 1; }), b},
       "side A doesn't fit the recordings"},
      {"an end at the largest frame", {with(a, [](SideState& s) { s.end = kMax; }), b},
       "side A doesn't fit the recordings"},
      {"start after end", {with(a, [](SideState& s) { std::swap(s.start, s.end); s.cuts.clear(); }), b},
       "side A doesn't fit the recordings"},
      {"a cut at the start", {with(a, [](SideState& s) { s.cuts[0].frame = s.start; }), b},
       "side A doesn't fit the recordings"},
      {"cuts out of order", {with(a, [](SideState& s) { std::swap(s.cuts[0], s.cuts[1]); }), b},
       "side A doesn't fit the recordings"},
      {"a cut past the end", {a, with(b, [](SideState& s) { s.cuts[0].frame = kMax; })},
       "side B doesn't fit the recordings"},
      {"both sides on one recording", {a, with(b, [](SideState& s) { s.file_index = 0; })},
       "their sides overlap"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = restore_review(two_recordings(), {}, c.saved);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.want);
  }
}

TEST(RestoreReview, ChecksEachRecordingForUnusedAndOverlappingSides) {
  // One recording holding A and B, plus a second one.
  const AnalysisReport shared = test::review::report(
      {recording(200, {}, 44100, "a.wav"), recording(100, {}, 44100, "b.wav")},
      {SideSpec{"A", 0, 5, 90, {50}}, SideSpec{"B", 0, 100, 190, {150}}, SideSpec{"C", 1, 5, 95, {}}});
  struct Case {
    const char* name;
    std::vector<SideState> saved;
    const char* want;
  };
  // Sides on one recording must lie in the order they are listed. In the second case 100–190 s and
  // 5–90 s share no audio, yet they are refused because A comes after B. In the first case the
  // sides are in order, with C at 191–199 s, so the empty second recording is the only fault.
  const Case cases[] = {
      {"a recording left unused",
       {saved_side("A", 0, 5, 90, {50}, 2), saved_side("B", 0, 100, 190, {150}, 2), saved_side("C", 0, 191, 199, {}, 1)},
       "they leave a recording unused"},
      {"the later side starts before the earlier one ends",
       {saved_side("A", 0, 100, 190, {150}, 2), saved_side("B", 0, 5, 90, {50}, 2), saved_side("C", 1, 5, 95, {}, 1)},
       "their sides overlap"},
      {"an overlap of a fraction of a second",
       {saved_side("A", 0, 5, 100, {50}, 2), saved_side("B", 0, 99.99, 190, {150}, 2),
        saved_side("C", 1, 5, 95, {}, 1)},
       "their sides overlap"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = restore_review(shared, {}, c.saved);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.want);
  }
  // A ends and B starts at 100 s. Since the end is the frame after the side's last one, they share
  // nothing and are accepted, whereas a start at 99.99 s is refused above.
  const auto touching = restore_review(
      shared, {},
      {saved_side("A", 0, 5, 100, {50}, 2), saved_side("B", 0, 100, 190, {150}, 2), saved_side("C", 1, 5, 95, {}, 1)});
  EXPECT_TRUE(touching.has_value());
}

TEST(RestoreReview, BuildsTheStateFromTheSavedSides) {
  // The saved sides swapped the recordings; the hidden audio follows the recording.
  std::vector<SideState> saved = {saved_side("A", 1, 6, 94, {31, 61}, 3), saved_side("B", 0, 6, 94, {}, 2)};
  // B has two tracks but no cut here, and that doesn't stop the restore.
  const auto r = restore_review(two_recordings(), {}, saved);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(sides_equal(r->sides, saved));
  // The saved sides also become the starting point that later edits are compared with, in place of
  // the sides from the analysis.
  EXPECT_TRUE(sides_equal(r->initial_sides, saved));
  EXPECT_EQ(r->selected_side, 0U);
  EXPECT_EQ(r->selection, Marker::start());
  EXPECT_FALSE(r->side_extras[0].has_value());
  ASSERT_TRUE(r->side_extras[1].has_value());  // B lies on A's old recording: its first side's extra
  EXPECT_EQ(r->side_extras[1]->end_frame, frames(99));
  // Cut counts are left to the report.
  EXPECT_EQ(review_to_report(*r, false).error().message(), "side B needs 1 more cut");
}

// Saved sides that pass every check but crowd their markers must survive every edit.
TEST(RestoreReview, CrowdedSavedSidesSurviveEveryAction) {
  // The gap on the first recording is narrower than one frame: 0.00001 to 0.00002 s is 0.44 to
  // 0.88 frames. Anything landing on it is rounded onto or next to the side's start.
  const AnalysisReport r = test::review::report(
      {recording(1, {{0.00001, 0.00002, 30}}, 44100, "a.wav"), recording(100, {}, 44100, "b.wav")},
      {SideSpec{"A", 0, 0, 0.5, {0.1, 0.2}}, SideSpec{"B", 1, 5, 95, {50}}});
  SideState a;
  a.name = "A";
  a.file_index = 0;
  a.start = 0;
  a.end = 3;  // every frame after the start holds a marker
  // The side is frames 0 to 3 with cuts on 1 and 2, and a quarter of its length is less than one
  // frame. It passes the checks because these ask only for increasing markers, not for the spacing
  // that edits keep.
  a.cuts = {{1, 0.5, true, false}, {2, 0.5, false, false}};
  a.track_count = 3;
  // The second side fills its recording, with its cut a few frames before the end, so it is
  // crowded at one end only.
  SideState b = saved_side("B", 1, 0, 100, {99.9999}, 2);
  auto restored = restore_review(r, {}, {a, b});
  ASSERT_TRUE(restored.has_value()) << restored.error();

  // The list covers both directions of a nudge, the extremes of its range, and actions that are
  // bound to be refused on such sides.
  const std::vector<ReviewAction> actions = {
      ReviewAction::nudge(1), ReviewAction::nudge(-1), ReviewAction::nudge(std::numeric_limits<std::int64_t>::max()),
      ReviewAction::of(Kind::SnapPrevGap), ReviewAction::of(Kind::SnapNextGap), ReviewAction::add_cut_at(1),
      ReviewAction::add_cut_at(kMax), ReviewAction::of(Kind::AddCut), ReviewAction::of(Kind::DeleteCut),
      ReviewAction::swap_sides(0, 1), ReviewAction::of(Kind::ClearMapFlags), ReviewAction::of(Kind::Undo)};
  for (std::size_t side = 0; side < 2; ++side)
    for (Marker m : {Marker::start(), Marker::cut(0), Marker::end()})
      for (const ReviewAction& action : actions) {
        // Each of the 72 combinations of side, marker and action starts from its own copy of the
        // restored state, so no action can hide the damage done by another.
        ReviewState s = select(*restored, side, m);
        (void)apply_review_action(s, action);
        // Whether the action was accepted or refused doesn't matter here. The state must be valid
        // either way, and building a report must cope with it, even if only to return an error
        // about the cuts.
        expect_invariants(s);
        (void)review_to_report(s, false);
      }
  ReviewState s = select(*restored, 0, Marker::cut(0));
  // The stretch from frame 1 to frame 2 has no frame between them, so the fallback to the middle
  // has to be refused too.
  EXPECT_EQ(apply_review_action(s, ReviewAction::of(Kind::AddCut)).error().kind, Err::NoRoom);
}

TEST(SidesEqual, ComparesEveryField) {
  const std::vector<SideState> base = two_sides().sides;
  // Changes a fresh copy of the base in one place per call, so each line below proves that its
  // field alone makes the lists unequal.
  const auto differs = [&](auto change) {
    std::vector<SideState> other = base;
    change(other);
    return !sides_equal(base, other);
  };
  EXPECT_TRUE(sides_equal(base, base));
  EXPECT_TRUE(differs([](auto& s) { s.pop_back(); }));
  EXPECT_TRUE(differs([](auto& s) { s[0].name = "Z"; }));
  EXPECT_TRUE(differs([](auto& s) { s[1].file_index = 1; }));
  EXPECT_TRUE(differs([](auto& s) { s[0].start += 1; }));
  EXPECT_TRUE(differs([](auto& s) { s[0].end -= 1; }));
  EXPECT_TRUE(differs([](auto& s) { s[0].track_count = 9; }));
  EXPECT_TRUE(differs([](auto& s) { s[0].mapping_flagged = true; }));
  EXPECT_TRUE(differs([](auto& s) { s[0].start_flagged = true; }));
  EXPECT_TRUE(differs([](auto& s) { s[0].cuts.pop_back(); }));
  EXPECT_TRUE(differs([](auto& s) { s[0].cuts[0].frame += 1; }));
  // The value differs from the 0.2 that this flagged cut starts with. Similarly, the next two
  // lines set flags on cut 1 because both are false there.
  EXPECT_TRUE(differs([](auto& s) { s[0].cuts[0].confidence = 0.5; }));
  EXPECT_TRUE(differs([](auto& s) { s[0].cuts[1].flagged = true; }));
  EXPECT_TRUE(differs([](auto& s) { s[0].cuts[1].edited = true; }));
  // The two zeros have different bits but compare equal as numbers. Comparing the memory of the
  // cuts would call these sides different.
  std::vector<SideState> zero = base;
  zero[0].cuts[0].confidence = -0.0;
  std::vector<SideState> plus = base;
  plus[0].cuts[0].confidence = 0.0;
  EXPECT_TRUE(sides_equal(zero, plus));  // as numbers
}

}  // namespace
}  // namespace varnalo::core
