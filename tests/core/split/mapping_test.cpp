// Mapping recordings to sides and finding side breaks, over hand-made lengths and pauses.
#include "core/split/mapping.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/analysis_fixtures.h"

namespace varnalo::core::split {
namespace {

using audio::Gap;

// Entry i of the result is the side for recording i, as {2, 0, 1} shows for lengths 1100, 1000 and
// 1000. The saving is the drop in summed length differences: 1102.5 and 1100 against 1000 and 1200
// give 202.5 as they stand and 197.5 when swapped, a saving of exactly 5, which is enough. With
// 1102.45 it is 4.9 and the order stays.
TEST(MapRecordingsToSides, SortedPairingOnlyWhenItSavesFiveSeconds) {
  struct Case {
    std::string name;
    std::vector<double> lengths;
    std::vector<std::optional<double>> listed;
    std::vector<std::size_t> want;
  };
  const std::vector<Case> cases = {
      {"files in the wrong order", {1500, 1200}, {1200.0, 1500.0}, {1, 0}},
      {"all four sides listed alike: the given order stands",
       {1210, 1190, 1205, 1200}, {1200.0, 1200.0, 1200.0, 1200.0}, {0, 1, 2, 3}},
      {"saving 4.9 s: the given order stands", {1102.45, 1100}, {1000.0, 1200.0}, {0, 1}},
      {"saving exactly 5 s: the sorted pairing", {1102.5, 1100}, {1000.0, 1200.0}, {1, 0}},
      {"recordings of equal length keep their order",
       {1100, 1000, 1000}, {1000.0, 1010.0, 1100.0}, {2, 0, 1}},
      {"a side without a listed length: the given order", {1500, 1200},
       {1200.0, std::nullopt}, {0, 1}},
      {"one recording, one side", {900}, {1200.0}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(map_recordings_to_sides(c.lengths, c.listed), c.want);
  }
}

// gaps and want hold whole pauses, not cut points, and counts gives the tracks for the sides in
// order. Counts matter when the listed lengths can't be used.
struct BreakCase {
  std::string name;
  std::vector<Gap> gaps;
  double music_start, music_end;
  std::vector<std::optional<double>> listed;
  std::vector<std::size_t> counts;
  std::vector<Gap> want;
};

void run_break_cases(const std::vector<BreakCase>& cases) {
  for (const BreakCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = find_side_breaks(c.gaps, c.music_start, c.music_end, c.listed, c.counts);
    // The sizes must agree before the loop, since fewer breaks than sides - 1 is a valid result
    // and want would be read past its end.
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_DOUBLE_EQ(got[k].start, c.want[k].start) << k;
      EXPECT_DOUBLE_EQ(got[k].end, c.want[k].end) << k;
      EXPECT_FLOAT_EQ(got[k].score, c.want[k].score) << k;
    }
  }
}

// The expected break is the listed share of the music span, and the longest pause whose midpoint
// is within 90 s of it wins, whatever its score. Ties go to the nearer pause, then to the later
// one: midpoints 1182 and 1218 are both 18 s from 1200, so 1218 is taken.
TEST(FindSideBreaks, WithListedLengths) {
  const std::vector<std::optional<double>> two{1200.0, 1200.0};
  const std::vector<std::size_t> counts{4, 4};
  // The scaling row sets the point at 100 + 2200 / 2 = 1200. Taken unscaled it would be 1100, only
  // 8 s from the pause at 1090-1094, and the wrong one would win.
  run_break_cases({
      {"the flip pause near the scaled point", {{600, 603, 30}, {1195, 1205, 30}, {1800, 1803, 30}},
       0, 2400, two, counts, {{1195, 1205, 30}}},
      {"listed lengths are scaled to the music span", {{1090, 1094, 30}, {1300, 1304, 30}},
       100, 2300, {1000.0, 1000.0}, counts, {{1300, 1304, 30}}},
      {"the longest near pause beats the nearest", {{1199, 1201, 30}, {1250, 1256, 5}},
       0, 2400, two, counts, {{1250, 1256, 5}}},
      {"equally long: the nearer", {{1150, 1154, 30}, {1208, 1212, 30}}, 0, 2400, two, counts,
       {{1208, 1212, 30}}},
      {"equally long and near: the later", {{1180, 1184, 30}, {1216, 1220, 30}}, 0, 2400, two,
       counts, {{1216, 1220, 30}}},
      {"nothing within 90 s: the longest of all", {{300, 310, 30}, {2000, 2003, 30}}, 0, 2400,
       two, counts, {{300, 310, 30}}},
      {"pauses at the music's edges are not candidates", {{0, 5, 30}, {2395, 2400, 30}}, 0, 2400,
       two, counts, {}},
      {"no pause after the first break: one break only", {{1190, 1210, 30}}, 0, 1800,
       {600.0, 600.0, 600.0}, {3, 3, 3}, {{1190, 1210, 30}}},
      {"each break searches after the previous one",
       {{590, 610, 30}, {615, 617, 30}, {1195, 1205, 30}}, 0, 1800, {600.0, 600.0, 600.0},
       {3, 3, 3}, {{590, 610, 30}, {1195, 1205, 30}}},
  });
}

// One missing length, or a total of 0 that can't be scaled, sends the search to the track counts.
// The break at 600 leaves two pauses before it and one after, which fits 3 and 2 tracks exactly,
// so the longer pause at 800 loses.
TEST(FindSideBreaks, WithoutListedLengthsCountsPauses) {
  // Side A has 3 tracks (2 pauses), side B 2 tracks (1 pause); the longest pause is inside B.
  const std::vector<Gap> gaps{
      {200, 202, 20}, {400, 402, 20}, {600, 612, 20}, {800, 830, 20}};
  const std::vector<std::size_t> counts{3, 2};
  run_break_cases({
      {"a side without a length", gaps, 0, 1000, {1200.0, std::nullopt}, counts,
       {{600, 612, 20}}},
      {"listed lengths adding up to 0", gaps, 0, 1000, {0.0, 0.0}, counts, {{600, 612, 20}}},
  });
}

// Pauses less than 2 s apart are joined first, because one flip can show up as two. The merge rows
// ask for three sides, so at most two breaks are needed and what is left after merging comes back
// whole.
TEST(SideBreaksFromGaps, MergesWeighsAndCounts) {
  struct Case {
    std::string name;
    std::vector<Gap> gaps;
    std::vector<std::size_t> counts;
    std::vector<Gap> want;
  };
  // A side of n tracks should hold n - 1 pauses. For {1, 5} the first of five pauses leaves 0 and
  // 4, a perfect fit, so it wins over the 20 s pause in the middle. For {1, 1} either pause leaves
  // one too many and the later is chosen.
  const std::vector<Case> cases = {
      {"pauses 1.9 s apart merge, keeping the lower score",
       {{100, 101, 30}, {102.9, 104, 10}}, {2, 2, 2}, {{100, 104, 10}}},
      {"pauses 2 s apart stay apart", {{100, 101, 30}, {103, 104, 10}}, {2, 2, 2},
       {{100, 101, 30}, {103, 104, 10}}},
      {"merging follows start order, not list order", {{102.9, 104, 10}, {100, 101, 30}},
       {2, 2, 2}, {{100, 104, 10}}},
      {"one side: no break", {{100, 110, 30}}, {5}, {}},
      {"fewer pauses than breaks: all of them", {{100, 110, 30}}, {2, 2, 2}, {{100, 110, 30}}},
      {"the long flip pause between two sides of three tracks",
       {{200, 202, 20}, {400, 402, 20}, {600, 620, 30}, {800, 802, 20}, {1000, 1002, 20}},
       {3, 3}, {{600, 620, 30}}},
      {"track counts outweigh a longer pause",
       {{200, 202, 20}, {400, 402, 20}, {600, 620, 30}, {800, 802, 20}, {1000, 1002, 20}},
       {1, 5}, {{200, 202, 20}}},
      {"equal totals: the later pause", {{100, 101, 20}, {200, 201, 20}}, {1, 1},
       {{200, 201, 20}}},
      {"equal predecessors: the earliest",
       {{100, 101, 20}, {200, 201, 20}, {300, 301, 20}, {400, 401, 20}}, {1, 1, 1},
       {{100, 101, 20}, {400, 401, 20}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = side_breaks_from_gaps(c.gaps, c.counts);
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_DOUBLE_EQ(got[k].start, c.want[k].start) << k;
      EXPECT_DOUBLE_EQ(got[k].end, c.want[k].end) << k;
      // Gap's score is a float, so it is compared with float precision while the times use double.
      EXPECT_FLOAT_EQ(got[k].score, c.want[k].score) << k;
    }
  }
}

using test::analysis_of;
using test::levels_of;
using test::recordings_of;
constexpr float kMusic = test::kMusicDb;
constexpr float kPause = test::kPauseDb;

// Sides come from the letter in the position, so "A1" and "B1" make two sides of one track. An
// empty duration is passed on as it is, which lets a test leave a side without a length.
Release release_of(std::initializer_list<std::pair<const char*, std::optional<std::uint64_t>>> tracks) {
  Release r;
  for (const auto& [position, secs] : tracks) {
    Track t;
    t.position = position;
    t.title = position;
    t.duration = secs;
    r.tracks.push_back(t);
  }
  return r;
}

// The recording is 2 + 200 + 15 + 200 + 3 = 420 s long and the flip pause runs from 202 to 217, so
// the spans meet at 209.5. They take in the silence at both ends, from 0 to 420.
TEST(LocateSides, SpansSplitAtTheMiddleOfTheFlipPause) {
  const std::vector<std::optional<double>> listed{200.0, 200.0};
  const std::vector<std::size_t> counts{2, 2};
  // 2 s lead-in silence, side A, a 15 s flip pause, side B, 3 s of silence.
  const auto flip = analysis_of(levels_of({{2, kPause}, {200, kMusic}, {15, kPause}, {200, kMusic}, {3, kPause}}));
  const auto spans = locate_sides(flip, listed, counts);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_DOUBLE_EQ(spans[0].first, 0.0);
  EXPECT_NEAR(spans[0].second, 209.5, 1e-9);
  EXPECT_NEAR(spans[1].first, 209.5, 1e-9);
  EXPECT_NEAR(spans[1].second, 420.0, 1e-9);

  // The same without listed lengths finds the flip pause by the track counts.
  const std::vector<std::optional<double>> unlisted(2);
  EXPECT_EQ(locate_sides(flip, unlisted, counts), spans);

  // No pause inside the music: one span over the whole recording.
  const auto even = analysis_of(levels_of({{2, kPause}, {400, kMusic}, {3, kPause}}));
  const auto one = locate_sides(even, listed, counts);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_DOUBLE_EQ(one[0].first, 0.0);
  EXPECT_NEAR(one[0].second, 405.0, 1e-9);
}

// The lengths compared are those of the music without the silence around it: 290 s against 300 and
// 410 s against 400 both give 10. Whole recordings of 295 and 415 s would give 5 and 15. The
// results are absolute and stand in side order.
TEST(SideLengthDifferences, OnePerSideOrSidesInsideOneRecording) {
  const auto side_a = analysis_of(levels_of({{2, kPause}, {290, kMusic}, {3, kPause}}));
  const auto side_b = analysis_of(levels_of({{2, kPause}, {410, kMusic}, {3, kPause}}));
  // The lengths are far enough apart that swapped files are put right: the given order is off by
  // 220 s in total, the sorted pairing by 20 s.
  const Release two = release_of({{"A1", 300}, {"B1", 400}});

  struct Case {
    std::string name;
    audio::AnalyzedRecordings recordings;
    Release release;
    std::vector<double> want;
  };
  // In the last row the lone recording has no pause inside its music and fills one side; B and C
  // get no recording, so their full 400 and 100 s count as the difference.
  const std::vector<Case> cases = {
      {"in order", recordings_of({side_a, side_b}), two, {10, 10}},
      {"swapped files still compare side by side", recordings_of({side_b, side_a}), two, {10, 10}},
      {"one side", recordings_of({side_a}), release_of({{"A1", 280}}), {10}},
      {"both sides inside one recording",
       recordings_of({analysis_of(levels_of(
           {{2, kPause}, {290, kMusic}, {15, kPause}, {410, kMusic}, {3, kPause}}))}),
       two, {10, 10}},
      {"a missing side counts its whole listed length",
       recordings_of({side_a}), release_of({{"A1", 300}, {"B1", 400}, {"C1", 100}}),
       {10, 400, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = side_length_differences(c.recordings, c.release);
    // The streamed message is evaluated only on failure, so error() isn't called on a result that
    // holds a value.
    ASSERT_TRUE(got.has_value()) << got.error().message();
    ASSERT_EQ(got->size(), c.want.size());
    for (std::size_t k = 0; k < c.want.size(); ++k) EXPECT_NEAR((*got)[k], c.want[k], 1e-6) << k;
  }
}

// SideCount reports the sides and files it found, while NoDurations leaves both numbers at 0. The
// last row has both problems and must report the count.
TEST(SideLengthDifferences, ReleasesThatCannotBeCompared) {
  const auto rec = analysis_of(levels_of({{300, kMusic}}));
  struct Case {
    std::string name;
    std::size_t files;
    Release release;
    SideFitError want;
  };
  const std::vector<Case> cases = {
      {"three recordings for two sides", 3, release_of({{"A1", 300}, {"B1", 300}}),
       {SideFitError::Kind::SideCount, 2, 3}},
      {"no tracks", 1, release_of({}), {SideFitError::Kind::SideCount, 0, 1}},
      {"a side without a listed length", 2, release_of({{"A1", 300}, {"B1", std::nullopt}}),
       {SideFitError::Kind::NoDurations, 0, 0}},
      {"the count is checked before the durations", 3,
       release_of({{"A1", std::nullopt}, {"B1", 300}}), {SideFitError::Kind::SideCount, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same analysis is repeated once for each file, since these errors depend on the number of
    // recordings and the listed lengths, not on the audio.
    const auto got = side_length_differences(
        recordings_of(std::vector<audio::RecordingAnalysis>(c.files, rec)), c.release);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, c.want.kind);
    EXPECT_EQ(got.error().sides, c.want.sides);
    EXPECT_EQ(got.error().files, c.want.files);
  }
}

}  // namespace
}  // namespace varnalo::core::split
