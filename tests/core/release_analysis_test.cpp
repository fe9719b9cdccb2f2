// The whole path on generated vinyl-like recordings: read, analysed, mapped to sides, trimmed
// and cut, checked against the generator's record of where every track starts.
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/analyze.h"
#include "core/audio/recordings.h"
#include "tests/support/recording_generator.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core {
namespace {

namespace fs = std::filesystem;
using test::GenSide;
using test::RecordingSpec;
using test::RecordingTruth;

// Where the pause before a track is clear, its cut must land this close to the onset.
constexpr double kOnsetTolerance = 0.5;

// One side of the release: the listed whole seconds of its tracks.
struct ListedSide {
  char letter;
  std::vector<int> secs;
};

Release release_of(const std::vector<ListedSide>& sides, bool with_durations) {
  Release r;
  r.discogs_id = 9;
  for (const ListedSide& side : sides) {
    for (std::size_t k = 0; k < side.secs.size(); ++k) {
      Track t;
      t.position = fmt::format("{}{}", side.letter, k + 1);
      t.title = "Track " + t.position;
      if (with_durations) t.duration = static_cast<std::uint64_t>(side.secs[k]);
      r.tracks.push_back(t);
    }
  }
  return r;
}

// A side recorded `speed` times longer than listed.
GenSide recorded_side(const ListedSide& side, double speed) {
  std::vector<double> secs;
  for (int s : side.secs) secs.push_back(s * speed);
  return test::typical_side(secs);
}

class ReleaseAnalysisTest : public testing::Test {
 protected:
  std::pair<fs::path, RecordingTruth> record(const std::string& name, std::vector<GenSide> sides,
                                             std::uint64_t seed) {
    RecordingSpec recipe;
    recipe.seed = seed;
    recipe.channels = 1;
    recipe.sides = std::move(sides);
    const fs::path path = dir / name;
    return {path, test::write_recording(recipe, path)};
  }

  AnalysisReport analyse(const std::vector<fs::path>& paths, const Release& release,
                         const AnalyzeOptions& options = {}) {
    auto recordings = audio::analyze_recordings(paths);
    if (!recordings) throw std::runtime_error(recordings.error().message());
    auto report = analyze_release(*recordings, release, options);
    if (!report) throw std::runtime_error(report.error().message());
    return std::move(*report);
  }

  test::TempFolder dir;
};

// Every cut of the side lies within the tolerance of the onset of the track after it.
void expect_cuts_at_onsets(const SideReport& side, const test::SideTruth& truth) {
  ASSERT_EQ(side.tracks.size(), truth.tracks.size());
  ASSERT_EQ(side.cuts.size(), truth.tracks.size() - 1);
  for (std::size_t k = 0; k + 1 < truth.tracks.size(); ++k) {
    EXPECT_NEAR(side.cuts[k].position, truth.tracks[k + 1].start, kOnsetTolerance)
        << "side " << side.side << " cut " << k;
    EXPECT_NEAR(side.tracks[k + 1].start, truth.tracks[k + 1].start, kOnsetTolerance)
        << "side " << side.side << " track " << k + 1;
  }
}

TEST_F(ReleaseAnalysisTest, TwoSidesFastAndInTheWrongOrder) {
  const std::vector<ListedSide> listed = {{'A', {48, 62, 55}}, {'B', {70, 45, 58, 40}}};
  // Recorded 0.3 % slow; the files are handed over as side B, then side A.
  auto [b_path, b_truth] = record("side-b.wav", {recorded_side(listed[1], 1.003)}, 2);
  auto [a_path, a_truth] = record("side-a.wav", {recorded_side(listed[0], 1.003)}, 1);
  const AnalysisReport report = analyse({b_path, a_path}, release_of(listed, true));

  EXPECT_EQ(report.missing_sides, 0u);
  ASSERT_EQ(report.sides.size(), 2u);
  EXPECT_EQ(report.sides[0].side, "A");
  EXPECT_EQ(report.sides[0].file_index, 1u);
  EXPECT_EQ(report.sides[1].file_index, 0u);
  for (const SideReport& side : report.sides) {
    SCOPED_TRACE(side.side);
    // The recorded side is longer by its pauses and the speed error, well inside 10 %.
    EXPECT_FALSE(side.mapping_flagged);
    ASSERT_TRUE(side.length_diff.has_value());
    EXPECT_GT(*side.length_diff, 0.0);
    // The lead-in groove moves the start, which flags the first track; the cuts are sure.
    EXPECT_TRUE(side.start_flagged);
    EXPECT_TRUE(side.tracks.front().flagged);
    for (std::size_t k = 1; k < side.tracks.size(); ++k) EXPECT_FALSE(side.tracks[k].flagged) << k;
  }
  expect_cuts_at_onsets(report.sides[0], a_truth.sides[0]);
  expect_cuts_at_onsets(report.sides[1], b_truth.sides[0]);
  // The first track starts at its onset, past the lead-in groove.
  EXPECT_NEAR(report.sides[0].start, a_truth.sides[0].tracks[0].start, kOnsetTolerance);
}

TEST_F(ReleaseAnalysisTest, WholeRecordWithFlipPauses) {
  const std::vector<ListedSide> four = {
      {'A', {40, 52, 47}}, {'B', {55, 41, 44}}, {'C', {46, 50}}, {'D', {43, 49, 42}}};
  struct Case {
    std::string name;
    std::size_t sides;
    bool durations;
  };
  const std::vector<Case> cases = {
      {"two sides, listed durations", 2, true},
      {"two sides, no durations", 2, false},
      {"four sides, listed durations", 4, true},
      {"four sides, no durations", 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ListedSide> listed(four.begin(), four.begin() + static_cast<std::ptrdiff_t>(c.sides));
    std::vector<GenSide> sides;
    for (const ListedSide& s : listed) sides.push_back(recorded_side(s, 0.998));
    auto [path, truth] = record(fmt::format("whole-{}.wav", c.sides), sides, 10 + c.sides);
    const AnalysisReport report = analyse({path}, release_of(listed, c.durations));

    EXPECT_EQ(report.missing_sides, 0u);
    ASSERT_EQ(report.sides.size(), c.sides);
    for (std::size_t k = 0; k < c.sides; ++k) {
      SCOPED_TRACE(report.sides[k].side);
      EXPECT_EQ(report.sides[k].file_index, 0u);
      EXPECT_EQ(report.sides[k].disc, static_cast<std::uint32_t>(k / 2 + 1));
      EXPECT_NEAR(report.sides[k].start, truth.sides[k].tracks.front().start, kOnsetTolerance);
      // Run-out groove noise a few dB over the noise floor may stay with the side.
      EXPECT_GE(report.sides[k].end, truth.sides[k].tracks.back().end - kOnsetTolerance);
      EXPECT_LE(report.sides[k].end, truth.sides[k].end);
      expect_cuts_at_onsets(report.sides[k], truth.sides[k]);
      // Without durations every cut comes from the pauses alone and asks for a check, and
      // so does the side's place in the recording.
      for (const split::Cut& cut : report.sides[k].cuts) EXPECT_EQ(cut.flagged, !c.durations);
      if (!c.durations) EXPECT_TRUE(report.sides[k].mapping_flagged);
    }
  }
}

TEST_F(ReleaseAnalysisTest, HiddenAudioAfterTheLastTrack) {
  const std::vector<ListedSide> listed = {{'A', {50, 60}}};
  GenSide side = recorded_side(listed[0], 1.0);
  side.hidden_after_secs = 7.0;
  side.hidden_secs = 12.0;
  auto [path, truth] = record("hidden.wav", {side}, 21);
  ASSERT_TRUE(truth.sides[0].hidden.has_value());
  const AnalysisReport report = analyse({path}, release_of(listed, true));

  ASSERT_EQ(report.sides.size(), 1u);
  const SideReport& s = report.sides[0];
  ASSERT_TRUE(s.hidden.has_value());
  EXPECT_FALSE(s.hidden->quiet);
  EXPECT_NEAR(s.hidden->start, truth.sides[0].hidden->start, kOnsetTolerance);
  EXPECT_NEAR(s.end, truth.sides[0].tracks.back().end, kOnsetTolerance);
  EXPECT_EQ(s.hidden->start_frame, s.end_frame);
  expect_cuts_at_onsets(s, truth.sides[0]);
  // The side's length counts the hidden audio too, so it is far off the listed length.
  EXPECT_TRUE(s.mapping_flagged);
  ASSERT_FALSE(report.warnings.empty());
  EXPECT_EQ(report.warnings.front().rfind("side A: recorded length ", 0), 0u);
  EXPECT_EQ(report.warnings.back().rfind("side A: possible hidden or unlisted audio at ", 0), 0u);
}

TEST_F(ReleaseAnalysisTest, SoftPauseIsNotSnappedAndIsFlagged) {
  // The music goes on 12 dB down through the second pause: not quiet enough to be a pause,
  // and no other pause lies within 40 s of where the listed durations put that cut.
  const std::vector<ListedSide> listed = {{'A', {60, 75, 70}}};
  GenSide side = recorded_side(listed[0], 1.0);
  side.pauses = {{2.5, 0.0}, {2.5, 12.0}};
  auto [path, truth] = record("soft.wav", {side}, 31);
  ASSERT_TRUE(truth.sides[0].soft_pauses[1]);
  const AnalysisReport report = analyse({path}, release_of(listed, true));

  ASSERT_EQ(report.sides.size(), 1u);
  const SideReport& s = report.sides[0];
  ASSERT_EQ(s.cuts.size(), 2u);
  // The clear pause still snaps.
  EXPECT_NEAR(s.cuts[0].position, truth.sides[0].tracks[1].start, kOnsetTolerance);
  EXPECT_FALSE(s.cuts[0].flagged);
  // The soft one stays at the scaled listed point with no confidence.
  const double start = s.start;
  const double music_end = s.end;
  const double expected = start + (music_end - start) / 205.0 * 135.0;
  EXPECT_NEAR(s.cuts[1].position, expected, 0.01);
  EXPECT_EQ(s.cuts[1].confidence, 0.0);
  EXPECT_TRUE(s.cuts[1].flagged);
  EXPECT_TRUE(s.tracks[1].flagged);
  EXPECT_TRUE(s.tracks[2].flagged);
  EXPECT_EQ(report.warnings,
            (std::vector<std::string>{
                fmt::format("side A: start moved past lead-in groove noise to {}; check it",
                            format_clock(s.start)),
                "side A: 3 track(s) need review"}));
}

// The score of the detected pause that holds the time `t`, or NaN.
float score_at(const std::vector<audio::Gap>& gaps, double t) {
  for (const audio::Gap& g : gaps) {
    if (g.start <= t && t <= g.end) return g.score;
  }
  return std::nanf("");
}

TEST_F(ReleaseAnalysisTest, SoftPassageScoringLikeTheRealPauseFlagsTheCut) {
  // The first pause is soft, 38 dB down; 5 s into the next track the music drops as far for
  // 1.5 s. Which of the two wins is chance when they score alike, and the cut asks for a
  // check naming the other; a passage clearly shallower leaves the cut sure at the pause.
  const std::vector<ListedSide> listed = {{'A', {60, 70, 65}}};
  struct Case {
    std::string name;
    double passage_db;
    bool ambiguous;
  };
  const std::vector<Case> cases = {
      {"passage as deep as the pause", 38.0, true},
      {"passage 4.5 dB shallower, scoring 3 dB below the pause", 33.5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> secs(listed[0].secs.begin(), listed[0].secs.end());
    auto [path, truth] = record("passage.wav", {test::soft_passage_side(secs, 38.0, c.passage_db)}, 41);
    const AnalysisReport report = analyse({path}, release_of(listed, true));
    ASSERT_EQ(report.sides.size(), 1u);
    const SideReport& s = report.sides[0];
    const test::SideTruth& t = truth.sides[0];
    const double onset = t.tracks[1].start;

    const float pause = score_at(report.files[0].gaps, (t.pauses[0].start + t.pauses[0].end) / 2);
    const float passage = score_at(report.files[0].gaps, onset + test::kPassageAt + 0.75);
    if (c.ambiguous) {
      EXPECT_LE(std::abs(pause - passage), 1.0f) << pause << " " << passage;
    } else {
      EXPECT_GE(pause - passage, 2.5f) << pause << " " << passage;
    }

    ASSERT_EQ(s.cuts.size(), 2u);
    const split::Cut& cut = s.cuts[0];
    const std::string start_note =
        fmt::format("side A: start moved past lead-in groove noise to {}; check it", format_clock(s.start));
    if (c.ambiguous) {
      // Confident enough on its own, so only the rival flags it.
      EXPECT_GE(cut.confidence, split::CutSettings{}.min_confidence);
      EXPECT_TRUE(cut.flagged);
      EXPECT_TRUE(s.tracks[1].flagged);
      ASSERT_TRUE(cut.rival.has_value());
      const double other = std::abs(cut.position - onset) < kOnsetTolerance ? onset + test::kPassageAt + 1.5 : onset;
      EXPECT_NEAR(*cut.rival, other, kOnsetTolerance);
      EXPECT_EQ(report.warnings,
                (std::vector<std::string>{
                    start_note, "side A: 2 track(s) need review",
                    fmt::format("side A: cut 1 could also be at {}; check it", format_clock(*cut.rival))}));
    } else {
      EXPECT_NEAR(cut.position, onset, kOnsetTolerance);
      EXPECT_FALSE(cut.flagged);
      EXPECT_FALSE(cut.rival.has_value());
      EXPECT_EQ(report.warnings, (std::vector<std::string>{start_note, "side A: 1 track(s) need review"}));
    }
    EXPECT_FALSE(s.cuts[1].flagged);
  }
}

}  // namespace
}  // namespace varnalo::core
