// Sides, discs and track numbers from positions; credit track lists.
#include "core/layout.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/data_files.h"

namespace varnalo::core {
namespace {

// Durations pair with positions by index, and a shorter list leaves the later tracks without one,
// so the default empty list builds a release with no durations at all. Titles are T0, T1 and so
// on.
Release with_tracks(const std::vector<std::string>& positions, const std::vector<std::optional<std::uint64_t>>& durations = {}) {
  Release r;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    Track t;
    t.position = positions[i];
    t.title = "T" + std::to_string(i);
    if (i < durations.size()) t.duration = durations[i];
    r.tracks.push_back(t);
  }
  return r;
}

// "1:A[0=1 2=2] B[1=3]" lists each disc with its sides and their track index=number pairs.
std::string describe(const Layout& layout) {
  std::string out;
  for (const Disc& disc : layout.discs) {
    // The text is empty only before the first disc, so the separator falls between discs and a
    // layout without discs gives "".
    if (!out.empty()) out += " | ";
    out += std::to_string(disc.number) + ":";
    for (const Side& side : disc.sides) {
      // A side without a name still gets its leading space and brackets, which is why the expected
      // text for plain numbers reads "1: [0=1 1=2 2=3]".
      out += " " + side.name + "[";
      for (std::size_t i = 0; i < side.tracks.size(); ++i) {
        const SideTrack& t = side.tracks[i];
        if (i > 0) out += " ";
        out += std::to_string(t.track_index) + "=" + std::to_string(t.track_number);
        // The text leaves out each track's own disc number, so a disagreement with the enclosing
        // disc would go unseen by the callers' string comparison; it is checked here instead.
        EXPECT_EQ(t.disc_number, disc.number);
      }
      out += "]";
    }
  }
  return out;
}

// The index is the track's place in the release, while the number counts along one disc, side by
// side. For A1, B1, A2 the result is A[0=1 2=2] B[1=3]: A2 joins side A and takes number 2, which
// pushes B1 to 3 although B1 comes earlier in the release.
TEST(BuildLayout, GroupsTracksIntoSidesAndDiscs) {
  // The literal "\xc3\x84" "1" is written in two pieces because a hex escape takes in every hex
  // digit that follows it; joined up, the 1 would become part of the escape.
  const struct {
    const char* name;
    std::vector<std::string> positions;
    const char* want;
    bool sided;
  } cases[] = {
      {"numbers only", {"1", "2", "3"}, "1: [0=1 1=2 2=3]", false},
      {"two discs", {"A1", "A2", "B1", "B2", "C1", "D1"}, "1: A[0=1 1=2] B[2=3 3=4] | 2: C[4=1] D[5=2]", true},
      {"odd side count", {"A1", "B1", "C1"}, "1: A[0=1] B[1=2] | 2: C[2=1]", true},
      {"unlettered first track joins the first side", {"", "A1", "B1"}, "1: A[0=1 1=2] B[2=3]", true},
      {"lower case", {"a1", "A2"}, "1: A[0=1 1=2]", true},
      {"double letters", {"A1", "AA1", "AA2"}, "1: A[0=1] AA[1=2 2=3]", true},
      {"order of first appearance", {"B1", "A1"}, "1: B[0=1] A[1=2]", true},
      {"a side that returns", {"A1", "B1", "A2"}, "1: A[0=1 2=2] B[1=3]", true},
      {"numeric positions stay on the current side", {"A1", "2", "B1", "-"}, "1: A[0=1 1=2] B[2=3 3=4]", true},
      {"trimmed, separators", {" a-1", "A.2", "B 1", "CD1"}, "1: A[0=1 1=2] B[2=3] | 2: CD[3=1]", true},
      {"non-ASCII letter is no side", {"\xc3\x84" "1", "A1"}, "1: A[0=1 1=2]", true},
      {"no tracks", {}, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Layout layout = build_layout(with_tracks(c.positions));
    EXPECT_EQ(describe(layout), c.want);
    EXPECT_EQ(layout.sided, c.sided);
  }
}

TEST(BuildLayout, ExpectedSideDurations) {
  // Side A adds up to 180 + 200 = 380. B2 has no duration, so side B must report none rather than
  // the 100 of B1 alone.
  const Release r = with_tracks({"A1", "A2", "B1", "B2"}, {180, 200, 100, std::nullopt});
  const Layout layout = build_layout(r);
  // This has to stop the test on failure, since the next lines index the first disc unchecked.
  ASSERT_EQ(layout.discs.size(), 1u);
  EXPECT_EQ(layout.discs[0].sides[0].expected_duration, 380u);
  EXPECT_FALSE(layout.discs[0].sides[1].expected_duration);
}

TEST(SideDuration, AbsentWhenATrackLacksOneOrTheSumOverflows) {
  // The lists below hold indexes into these four tracks: 0 is 180, 1 has no duration, 2 is the
  // largest 64-bit value and 3 is 1.
  const Release r = with_tracks({"A1", "A2", "A3", "A4"}, {180, std::nullopt, UINT64_MAX, 1});
  const std::vector<std::uint64_t> first = {0};
  const std::vector<std::uint64_t> missing = {0, 1};
  const std::vector<std::uint64_t> huge = {2};
  const std::vector<std::uint64_t> overflow = {2, 3};
  const std::vector<std::uint64_t> none = {};
  EXPECT_EQ(side_duration(first, r), 180u);
  EXPECT_FALSE(side_duration(missing, r));
  // Reaching the maximum exactly is still a valid sum; only going past it is an overflow.
  EXPECT_EQ(side_duration(huge, r), UINT64_MAX);
  // Plain unsigned addition would wrap to 0 here, which would look the same as the sum of an empty
  // list.
  EXPECT_FALSE(side_duration(overflow, r));
  EXPECT_EQ(side_duration(none, r), 0u);
  // The layout of such a release builds, without an expected duration for the side.
  EXPECT_FALSE(build_layout(with_tracks({"A1", "A2"}, {UINT64_MAX, 1})).discs[0].sides[0].expected_duration);
}

// Leading white space is skipped, including the no-break space written as "\xc2\xa0", and the
// letters end at the first character that isn't an ASCII letter. Text with no such letter at its
// start gives no side instead of an empty name.
TEST(SplitPosition, LeadingAsciiLettersUpperCased) {
  const struct {
    const char* input;
    std::optional<std::string> want;
  } cases[] = {
      {"A1", "A"},   {"a-1", "A"},         {"A.1", "A"},        {"A 1", "A"},  {"CD1", "CD"}, {" aa2 ", "AA"},
      {"B", "B"},    {"1", std::nullopt},  {"-1", std::nullopt}, {"\xc3\x84" "1", std::nullopt},
      {"", std::nullopt}, {"\xc2\xa0" "c3", "C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(split_position(c.input), c.want);
  }
  // Unlike split_position, leading_letters keeps the case and doesn't trim, so a leading space
  // already ends the run.
  EXPECT_EQ(leading_letters("abC12d"), "abC");
  EXPECT_EQ(leading_letters(" A1"), "");
}

TEST(FindPosition, TrimsTheNeedleAndIgnoresAsciiCase) {
  const std::vector<std::string> positions = {"A1", "B1", "b1", " C1", "\xc3\xa4" "1"};
  // Both "B1" at 1 and "b1" at 2 match once case is ignored; the first one wins.
  EXPECT_EQ(find_position(positions, " b1 "), 1u);
  EXPECT_EQ(find_position(positions, "a1"), 0u);
  EXPECT_EQ(find_position(positions, "C1"), std::nullopt) << "entries are not trimmed";
  EXPECT_EQ(find_position(positions, "\xc3\x84" "1"), std::nullopt) << "only ASCII letters fold";
  EXPECT_EQ(find_position(positions, "\xc3\xa4" "1"), 4u);
  // An entry has to match as a whole: "A" is only the start of "A1".
  EXPECT_EQ(find_position(positions, "A"), std::nullopt);
}

// A range runs over the order of the listed positions, not over letters and digits: "A2 to B1"
// covers indexes 1 to 3, A3 included. A range covers nothing if an end is missing or not listed,
// if it runs backwards, or if it has a second "to". The word "to" itself must be lower case,
// though positions may be in either case.
TEST(CreditAppliesTo, ReadsTrackListsAndRanges) {
  const std::vector<std::string> positions = {"A1", "A2", "A3", "B1"};
  const struct {
    const char* tracks;
    std::vector<bool> want;  // per position
  } cases[] = {
      {"A1 to A3, B1", {true, true, true, true}},
      {"a1 to a2", {true, true, false, false}},
      {"A1 To A3", {false, false, false, false}},
      {"A3 to A1", {false, false, false, false}},
      {"A1 to Z9", {false, false, false, false}},
      {"A2 to B1", {false, true, true, true}},
      {"Z9", {false, false, false, false}},
      {" a2 ,b1", {false, true, false, true}},
      {",A3,", {false, false, true, false}},
      {"A1 to A2 to A3", {false, false, false, false}},
      {"A1 to", {false, false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tracks);
    const Credit credit{"N", "Role", c.tracks};
    for (std::size_t i = 0; i < positions.size(); ++i) {
      SCOPED_TRACE(positions[i]);
      EXPECT_EQ(credit_applies_to(credit, positions[i], positions), c.want[i]);
    }
  }
  // No track list at all means the credit holds for the whole release, so the position isn't
  // looked up.
  const Credit everywhere{"N", "Role", std::nullopt};
  EXPECT_TRUE(credit_applies_to(everywhere, "A1", positions));
  EXPECT_TRUE(credit_applies_to(everywhere, "X9", positions)) << "also where the position is not listed";
  const Credit listed{"N", "Role", "A1"};
  EXPECT_FALSE(credit_applies_to(listed, "X9", positions));
}

TEST(BuildLayout, TheFourDiscCompilation) {
  const Release r = test::data_release("discogs/release-5967.json");
  const Layout layout = build_layout(r);
  EXPECT_TRUE(layout.sided);
  // The index runs on from 0 to 9 over all four discs while the number restarts on each: 8=3 is
  // the ninth track of the release and the third on disc 4, after the two of side G.
  EXPECT_EQ(describe(layout), "1: A[0=1] B[1=2] | 2: C[2=1] D[3=2] | 3: E[4=1] F[5=2] | 4: G[6=1 7=2] H[8=3 9=4]");
  EXPECT_EQ(layout.discs[0].sides[0].expected_duration, 319u);
  EXPECT_EQ(layout.discs[3].sides[0].expected_duration, 326u + 395u);
  EXPECT_EQ(layout.discs[3].sides[1].expected_duration, 339u + 333u);
}

TEST(BuildLayout, SidesAAndAAWithoutDurations) {
  const Release r = test::data_release("discogs/release-1080.json");
  const Layout layout = build_layout(r);
  EXPECT_TRUE(layout.sided);
  // AA is a side of its own that shares disc 1 with A; its two tracks carry on the numbering at 2
  // and 3.
  EXPECT_EQ(describe(layout), "1: A[0=1] AA[1=2 2=3]");
  EXPECT_FALSE(layout.discs[0].sides[0].expected_duration);
  EXPECT_FALSE(layout.discs[0].sides[1].expected_duration);
}

TEST(CreditAppliesTo, CreditsOfTheHandMadeRelease) {
  const Release r = test::data_release("release-index-tracks.json");
  std::vector<std::string> positions;
  for (const Track& t : r.tracks) positions.push_back(t.position);
  // The expected values below are matched to positions by index, so a change in the data file must
  // stop the test here.
  ASSERT_EQ(positions, (std::vector<std::string>{"A1", "A2a", "A2b", "B1"}));
  ASSERT_EQ(r.credits.size(), 3u);
  const struct {
    std::size_t credit;
    std::vector<bool> want;
  } cases[] = {
      {0, {true, true, true, true}},     // no track list: the whole release
      {1, {false, false, false, true}},  // 'A1 to A3, B1': A3 is not listed, so the range covers nothing
      {2, {false, true, true, false}},   // 'a2a to A2B'
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(r.credits[c.credit].role);
    for (std::size_t i = 0; i < positions.size(); ++i) {
      SCOPED_TRACE(positions[i]);
      EXPECT_EQ(credit_applies_to(r.credits[c.credit], positions[i], positions), c.want[i]);
    }
  }
  // Only the letters at the start name a side, so A2a and A2b both stay on side A, as separate
  // tracks with numbers 2 and 3.
  EXPECT_EQ(describe(build_layout(r)), "1: A[0=1 1=2 2=3] B[3=4]");
}

}  // namespace
}  // namespace varnalo::core
