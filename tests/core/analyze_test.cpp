// The release analysis over hand-made envelopes and pause lists: mapping, trimming, cut
// boundaries, length checks, hidden audio, missing sides and the warning texts; and the
// recordings given, refused when two are one.
#include "core/analyze.h"

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/path_text.h"
#include "tests/support/analysis_fixtures.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core {
namespace {

using audio::Gap;

using test::analysis_of;
using test::levels_of;
using test::recordings_of;
// Checks the release analysis on envelopes and pause lists put together by hand, so that the
// expected times follow from adding up the stretches. Small builders make tracks, releases and
// side reports; side_a, side_b and two_sides are recordings and a listing that fit each other and
// are shared between tests. The first tests take the parts singly: file count, distinct recordings
// (on real files), clock texts, notes, and seconds to frames and back. The later ones run
// analyze_release as a whole and follow its result from the mapping of files to sides through cuts
// and tracks to the warnings.
constexpr std::uint32_t kRate = test::kLevelRate;
constexpr float kMusic = test::kMusicDb;
constexpr float kPause = test::kPauseDb;

// The title is built from t.position, not from the parameter, which has been moved from by then.
// "A1" becomes "Song A1", a text the two-sides test relies on. Passing no duration stands for a
// track listed without one.
Track track(std::string position, std::optional<std::uint64_t> secs) {
  Track t;
  t.position = std::move(position);
  t.title = "Song " + t.position;
  t.duration = secs;
  return t;
}

Release release_of(std::vector<Track> tracks) {
  Release r;
  r.discogs_id = 1;
  r.title = "Lanterns";
  r.tracks = std::move(tracks);
  return r;
}

TEST(CheckFileCount, OneFilePerSideOrOneForTheWholeRecord) {
  const Release four = release_of({track("A1", 60), track("B1", 60), track("C1", 60), track("D1", 60)});
  struct Case {
    std::string name;
    Release release;
    std::size_t files;
    std::optional<std::string> error;
  };
  // The letters A to D make four sides, so four files or a single one pass and other counts are
  // refused. A release without tracks has its own message, which comes ahead of the one about the
  // count.
  const std::vector<Case> cases = {
      {"one per side", four, 4, std::nullopt},
      {"one for the whole record", four, 1, std::nullopt},
      {"two for four sides", four, 2,
       "got 2 files for a release with 4 sides: give one file per side, or one file for the whole album"},
      {"none", four, 0,
       "got 0 files for a release with 4 sides: give one file per side, or one file for the whole album"},
      {"no tracks, whatever the count", release_of({}), 2, "the release has no tracks to split"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = check_file_count(c.release, c.files);
    ASSERT_EQ(got.has_value(), !c.error.has_value());
    if (!got) EXPECT_EQ(got.error().message(), *c.error);
    // The release analysis refuses the same counts before looking at any recording.
    if (c.error) {
      // These analyses are left at their defaults; if they were looked at before the count, a
      // different error could come back.
      std::vector<audio::RecordingAnalysis> none(c.files);
      const auto report = analyze_release(recordings_of(none), c.release, {});
      ASSERT_FALSE(report.has_value());
      EXPECT_EQ(report.error().message(), *c.error);
    }
  }
}

TEST(CheckDistinctRecordings, OneFileOrACopyGivenTwiceIsRefused) {
  namespace fs = std::filesystem;
  const test::TempFolder dir;
  // Two sides of one size, alike but for one byte in the middle of each.
  std::string side(3000, '\0');
  for (std::size_t k = 0; k < side.size(); ++k) side[k] = static_cast<char>(k * 7 % 251);
  const fs::path a = dir / "side-a.wav";
  const fs::path b = dir / "side-b.wav";
  test::write_file(a, side);
  // The pattern holds 1500 * 7 % 251 = 209 at this place, and 'B' is 66, so the byte really
  // changes while the size stays at 3000.
  side[1500] = 'B';
  test::write_file(b, side);
  // The copy shares its file name with the first side but lies in another folder, the hard link
  // has another name in the same folder, and the dotted path differs only as text. Comparing names
  // or paths would therefore miss a repeat.
  const fs::path copy = dir / "copy" / "side-a.wav";
  fs::create_directories(copy.parent_path());
  fs::copy_file(a, copy);
  const fs::path hard = dir / "hard.wav";
  fs::create_hard_link(a, hard);
  const fs::path dotted = dir / "." / "side-a.wav";
  const fs::path missing = dir / "missing.wav";

  // Longer recordings, whose first and last megabytes are alike: a copy of one with one
  // 16-bit sample changed halfway, and two other sides that begin and end in 1.5 MB of
  // digital silence (about 9 s at 44.1 kHz/16-bit stereo).
  constexpr std::size_t kLong = 4 << 20;
  // 3 << 19 is 1,572,864 bytes, so of the 4,194,304 in kLong only the middle 1,048,576 hold sound.
  // A check of the size and of the first and last megabyte alone would take two such sides for
  // one.
  constexpr std::size_t kSilence = 3 << 19;
  std::string music(kLong, '\0');
  for (std::size_t k = 0; k < music.size(); ++k) music[k] = static_cast<char>(k * 13 % 253);
  const fs::path full = dir / "full.wav";
  test::write_file(full, music);
  // Adding 1 changes the byte whatever it held, since the cast wraps around at the end of the
  // range.
  music[kLong / 2] = static_cast<char>(music[kLong / 2] + 1);
  const fs::path retouched = dir / "retouched.wav";
  test::write_file(retouched, music);
  std::string quiet_ends(kLong, '\0');
  for (std::size_t k = kSilence; k < kLong - kSilence; ++k) quiet_ends[k] = static_cast<char>(k * 17 % 241);
  const fs::path side_c = dir / "side-c.wav";
  test::write_file(side_c, quiet_ends);
  // Only the middle is overwritten with a second pattern. The silent ends stay as they are, so
  // this side differs from the one before in its middle alone.
  for (std::size_t k = kSilence; k < kLong - kSilence; ++k) quiet_ends[k] = static_cast<char>(k * 19 % 239);
  const fs::path side_d = dir / "side-d.wav";
  test::write_file(side_d, quiet_ends);

  // At most one of the two optional fields is set; with neither, the recordings must be accepted.
  struct Case {
    const char* name;
    std::vector<fs::path> paths;
    std::optional<std::pair<fs::path, fs::path>> same;  // as named in the error
    std::optional<std::string> unreadable;              // the error naming a recording
  };
  const auto io_error = [](const fs::path& p, std::errc e) {
    return "could not read " + path_text(p) + ": " + std::make_error_code(e).message();
  };
  // The error names the two paths as they were given and in that order: {b, hard, a} is reported
  // as hard and a. The repeated side after four others shows that a match is not sought among
  // neighbours only. A missing file given twice must end in the read error, not in "the same
  // recording".
  const Case cases[] = {
      {"the same path twice", {a, a}, std::pair{a, a}},
      {"through ./", {a, dotted}, std::pair{a, dotted}},
      {"a hard link", {b, hard, a}, std::pair{hard, a}},
      {"a copy elsewhere", {a, b, copy}, std::pair{a, copy}},
      {"two sides of one size", {a, b}, std::nullopt},
      {"one side", {a}, std::nullopt},
      {"a copy with one sample changed in the middle", {full, retouched}, std::nullopt},
      {"two sides that begin and end in silence", {side_c, side_d}, std::nullopt},
      {"the same side again, after others of its size", {side_c, full, copy, side_d, retouched, side_c},
       std::pair{side_c, side_c}},
      // Stopped with the reader's own reason, whichever of the names it is.
      {"a missing file given twice", {a, missing, missing}, std::nullopt,
       io_error(missing, std::errc::no_such_file_or_directory)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = check_distinct_recordings(c.paths);
    ASSERT_EQ(got.has_value(), !c.same && !c.unreadable);
    if (got) continue;
    if (c.unreadable) {
      EXPECT_EQ(got.error().kind, audio::AnalyzeError::Kind::Audio);
      EXPECT_EQ(got.error().message(), *c.unreadable);
      continue;
    }
    EXPECT_EQ(got.error().kind, audio::AnalyzeError::Kind::SameRecording);
    EXPECT_EQ(got.error().message(),
              path_text(c.same->first) + " and " + path_text(c.same->second) + " are the same recording");
  }
}

TEST(FormatClock, MinutesOrHoursOfWholeSeconds) {
  struct Case {
    double secs;
    std::string want;
  };
  // Fractions are cut off, so 59.999 stays at 0:59, yet 59.9999999999 counts as a full minute: a
  // time that misses a whole second by mere rounding noise must not lose it. From 3600 s on hours
  // are shown and the minutes get two digits, as in 1:02:03 for 3723, and hours may pass 99.
  // Negative values and NaN give 0:00.
  const std::vector<Case> cases = {
      {65.4, "1:05"},       {3600.2, "1:00:00"}, {-3, "0:00"},     {187, "3:07"},
      {765, "12:45"},       {3723, "1:02:03"},   {59.9999999999, "1:00"},
      {59.999, "0:59"},     {0, "0:00"},         {std::nan(""), "0:00"},
      {360000, "100:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secs);
    EXPECT_EQ(format_clock(c.secs), c.want);
  }
}

// The start of 12.5 s comes out as 0:12 in the lead-in note. An empty name makes the notes speak
// of "the recording" instead of "side A".
SideReport side_named(std::string name) {
  SideReport s;
  s.side = std::move(name);
  s.start = 12.5;
  return s;
}

TEST(AnalysisNotes, TextsInOrder) {
  // The listed 1200 s plus the difference of 121 s is 1321 s, hence 22:01 against 20:00 in the
  // note. The same flag without an expected duration, as on the next side, gives the note about
  // lacking durations instead.
  SideReport flagged_length = side_named("A");
  flagged_length.expected_duration = 1200;
  flagged_length.length_diff = 121.0;
  flagged_length.mapping_flagged = true;

  SideReport everything = side_named("");
  everything.mapping_flagged = true;
  everything.start_flagged = true;
  everything.tracks.resize(3);
  everything.tracks[0].flagged = true;
  everything.tracks[2].flagged = true;
  // The fractions are cut: 1300.4 s prints as 21:40 and 1329.9 s as 22:09. The last member marks
  // the sound as quiet, which picks the wording about run-out groove over the one about hidden
  // audio.
  everything.hidden = HiddenAudio{1300.4, 1329.9, 0, 0, true};

  SideReport loud_hidden = side_named("B");
  loud_hidden.hidden = HiddenAudio{61, 3700, 0, 0, false};

  const std::vector<SideReport> sides{flagged_length, everything, loud_hidden};
  const std::vector<std::string> want = {
      "found only 3 of 5 sides in the recording; the rest are missing",
      "side A: recorded length 22:01 differs from the listed 20:00 by more than 10%",
      "the recording: Discogs lacks durations, so check the side order",
      "the recording: start moved past lead-in groove noise to 0:12; check it",
      "the recording: 2 track(s) need review",
      "the recording: left out quiet sound at 21:40\u201322:09, probably run-out groove",
      "side B: possible hidden or unlisted audio at 1:01\u20131:01:40",
  };
  // Three sides are reported and the 2 is the number missing, which makes "3 of 5". That note
  // comes first, ahead of the ones for single sides.
  EXPECT_EQ(analysis_notes(sides, 2), want);
  EXPECT_TRUE(analysis_notes({}, 0).empty());
}

TEST(AnalysisNotes, AnAmbiguousCutSaysWhereElseItCouldBe) {
  SideReport named = side_named("A");
  named.tracks.resize(4);
  named.tracks[1].flagged = true;
  named.tracks[2].flagged = true;
  named.hidden = HiddenAudio{700, 730, 0, 0, false};
  // The members are time, confidence, flag and, where there is one, the other possible time. Cut 2
  // is flagged and has one, 201.9 s, printed as 3:21. Cut 3 is flagged without another place to
  // offer, so it gets no note of its own. Cuts are counted from 1 in the text, so the second entry
  // is "cut 2".
  named.cuts = {{100.0, 0.9, false},
                {207.4, 0.66, true, 201.9},
                {300.0, 0.0, true},
                // Checked by the user, who cleared the flag: nothing more to say.
                {400.0, 0.9, false, 410.0}};
  SideReport unnamed = side_named("");
  unnamed.tracks.resize(2);
  unnamed.tracks[1].flagged = true;
  // 3693.5 s is one hour and 93 s, so the note says 1:01:33.
  unnamed.cuts = {{3700.2, 0.7, true, 3693.5}};

  const std::vector<SideReport> sides{named, unnamed};
  // Within a side the order is fixed: the count of tracks to check, then the ambiguous cuts, then
  // the hidden audio.
  const std::vector<std::string> want = {
      "side A: 2 track(s) need review",
      "side A: cut 2 could also be at 3:21; check it",
      "side A: possible hidden or unlisted audio at 11:40\u201312:10",
      "the recording: 1 track(s) need review",
      "the recording: cut 1 could also be at 1:01:33; check it",
  };
  EXPECT_EQ(analysis_notes(sides, 0), want);
}

TEST(FrameAt, RoundsAndClampsToTheRecording) {
  struct Case {
    double secs;
    std::uint64_t want;
  };
  // Half a frame, 0.5 / 44100 s, rounds up to frame 1. The recording of 441000 frames lasts 10 s,
  // and 10.0 gives 441000 itself, one past the last frame, so the result can serve as an end.
  // Times beyond are held there; negative ones and NaN become 0.
  const std::vector<Case> cases = {
      {1.0, 44100}, {0.5 / 44100, 1}, {-1.0, 0}, {std::nan(""), 0}, {1e9, 441000}, {10.0, 441000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secs);
    EXPECT_EQ(frame_at(c.secs, kRate, 441000), c.want);
  }
  // Seconds are rounded to the millisecond: 44122 / 44100 is 1.000499 and gives 1.0, while one
  // frame more is 1.000522 and gives 1.001.
  EXPECT_DOUBLE_EQ(frame_seconds(44122, kRate), 1.0);
  EXPECT_DOUBLE_EQ(frame_seconds(44123, kRate), 1.001);
}

// Side A: tracks of 100, 120 and 80 s; side B: two of 200 s; 2 s pauses between tracks,
// 2 s of silence before each side and 3 s after it.
audio::RecordingAnalysis side_a() {
  // Added up, the music runs from 2 to 102, 104 to 224 and 226 to 306 s, and the recording ends at
  // 309. The expected cuts and ends in the tests come from these sums, so a changed stretch shifts
  // them.
  return analysis_of(levels_of({{2, kPause}, {100, kMusic}, {2, kPause}, {120, kMusic},
                                {2, kPause}, {80, kMusic}, {3, kPause}}));
}
audio::RecordingAnalysis side_b() {
  // The music runs from 2 to 202 and from 204 to 404 s: 402 s with the pause between, against 400
  // listed.
  return analysis_of(
      levels_of({{2, kPause}, {200, kMusic}, {2, kPause}, {200, kMusic}, {3, kPause}}));
}
Release two_sides() {
  return release_of({track("A1", 100), track("A2", 120), track("A3", 80), track("B1", 200),
                     track("B2", 200)});
}

TEST(AnalyzeRelease, TwoSidesGivenInTheWrongOrder) {
  // Side B is given first, so the sides must be matched by length: the listing adds up to 300 s
  // for A and 400 s for B. That is why side A is expected at file index 1 and side B at 0 further
  // down.
  const auto recordings = recordings_of({side_b(), side_a()});
  const auto report = analyze_release(recordings, two_sides(), {});
  ASSERT_TRUE(report.has_value()) << report.error().message();

  ASSERT_EQ(report->files.size(), 2u);
  EXPECT_EQ(report->files[0].path, "side1.wav");
  EXPECT_EQ(report->files[1].gaps, recordings.analyses[1].gaps);
  EXPECT_EQ(report->files[1].levels.size(), recordings.analyses[1].envelope.levels.size());
  EXPECT_EQ(report->files[1].info.frames, recordings.analyses[1].info.frames);
  EXPECT_EQ(report->missing_sides, 0u);
  EXPECT_TRUE(report->warnings.empty()) << report->warnings.front();

  ASSERT_EQ(report->sides.size(), 2u);
  const SideReport& a = report->sides[0];
  EXPECT_EQ(a.side, "A");
  EXPECT_EQ(a.disc, 1u);
  EXPECT_EQ(a.file_index, 1u);
  EXPECT_DOUBLE_EQ(a.start, 2.0);
  EXPECT_DOUBLE_EQ(a.end, 306.0);
  EXPECT_EQ(a.start_frame, 2u * kRate);
  EXPECT_EQ(a.end_frame, 306u * kRate);
  // The listed 100 + 120 + 80 s leave out the pauses, while the side from 2 to 306 s includes two
  // of 2 s each. That is the difference of 4 s, far below the 10% that would flag the mapping.
  EXPECT_EQ(a.expected_duration, 300.0);
  EXPECT_EQ(a.length_diff, 4.0);
  EXPECT_FALSE(a.mapping_flagged);
  EXPECT_FALSE(a.start_flagged);
  EXPECT_FALSE(a.hidden.has_value());
  ASSERT_EQ(a.cuts.size(), 2u);

  // Each cut lies at the end of its pause: the next track's first frame.
  struct Want {
    std::size_t index;
    std::string position;
    double start, end;
    double confidence;
  };
  // A1 ends at 104 and not at 102, where its music stops, because a pause belongs to the track
  // before it. A track takes the lower confidence of its two boundaries: the first cut's 0.983
  // therefore decides both A1 and A2, and A3 rests on the second cut and the end of the side.
  const std::vector<Want> want_a = {
      {0, "A1", 2, 104, 0.983}, {1, "A2", 104, 226, 0.983}, {2, "A3", 226, 306, 0.997}};
  ASSERT_EQ(a.tracks.size(), want_a.size());
  for (std::size_t j = 0; j < want_a.size(); ++j) {
    SCOPED_TRACE(j);
    const TrackReport& t = a.tracks[j];
    EXPECT_EQ(t.track_index, want_a[j].index);
    EXPECT_EQ(t.position, want_a[j].position);
    EXPECT_EQ(t.title, "Song " + want_a[j].position);
    EXPECT_DOUBLE_EQ(t.start, want_a[j].start);
    EXPECT_DOUBLE_EQ(t.end, want_a[j].end);
    EXPECT_EQ(t.start_frame, static_cast<std::uint64_t>(want_a[j].start) * kRate);
    EXPECT_EQ(t.end_frame, static_cast<std::uint64_t>(want_a[j].end) * kRate);
    EXPECT_DOUBLE_EQ(t.confidence, want_a[j].confidence);
    EXPECT_FALSE(t.flagged);
  }
  EXPECT_EQ(a.tracks[0].expected_length, 100.0);

  const SideReport& b = report->sides[1];
  EXPECT_EQ(b.side, "B");
  EXPECT_EQ(b.file_index, 0u);
  ASSERT_EQ(b.tracks.size(), 2u);
  // The index counts through the whole release, not within the side: B1 follows three tracks of
  // side A.
  EXPECT_EQ(b.tracks[0].track_index, 3u);
  EXPECT_DOUBLE_EQ(b.tracks[1].start, 204.0);
  EXPECT_EQ(b.length_diff, 2.0);
}

TEST(AnalyzeRelease, LengthCheckAgainstTheListedSide) {
  struct Case {
    std::string name;
    double recorded;
    std::uint64_t listed;
    bool flagged;
    double diff;
  };
  // A tenth of the listed 1200 s is 120 s, so 121 s off is flagged and 119 s is not, be it too
  // long or too short. The difference keeps its sign: 1081 - 1200 = -119. A side listed as 0 s
  // must be flagged too, since no recorded length lies within 10% of nothing.
  const std::vector<Case> cases = {
      {"22:01 against 20:00", 1321, 1200, true, 121.0},
      {"21:59 against 20:00", 1319, 1200, false, 119.0},
      {"18:01 against 20:00", 1081, 1200, false, -119.0},
      {"listed as 0 s", 300, 0, true, 300.0},
  };
  // With trimming off the whole recording counts as the side, so the recorded lengths in the table
  // are compared just as they stand.
  AnalyzeOptions untrimmed;
  untrimmed.trim = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto report = analyze_release(recordings_of({analysis_of(levels_of({{c.recorded, kMusic}}))}),
                                        release_of({track("A1", c.listed)}), untrimmed);
    ASSERT_TRUE(report.has_value());
    ASSERT_EQ(report->sides.size(), 1u);
    EXPECT_EQ(report->sides[0].mapping_flagged, c.flagged);
    ASSERT_TRUE(report->sides[0].length_diff.has_value());
    EXPECT_NEAR(*report->sides[0].length_diff, c.diff, 1e-9);
  }
  const auto report = analyze_release(recordings_of({analysis_of(levels_of({{1321, kMusic}}))}),
                                      release_of({track("A1", 1200)}), untrimmed);
  ASSERT_TRUE(report.has_value());
  // The whole list is compared, so the length note must be the only warning.
  EXPECT_EQ(report->warnings, std::vector<std::string>{
                                  "side A: recorded length 22:01 differs from the listed 20:00 "
                                  "by more than 10%"});
}

TEST(AnalyzeRelease, WithoutDurationsEverySideIsFlagged) {
  // A1 alone has no duration, and that is enough to leave side A without an expected length. Side
  // B has both of its durations and is not flagged.
  const auto report = analyze_release(recordings_of({side_a(), side_b()}),
                                      release_of({track("A1", std::nullopt), track("A2", 120),
                                                  track("A3", 80), track("B1", 200),
                                                  track("B2", 200)}),
                                      {});
  ASSERT_TRUE(report.has_value());
  ASSERT_EQ(report->sides.size(), 2u);
  // A side without a listed length keeps the given order and asks for a check; A1's missing
  // duration is inferred for the cuts.
  EXPECT_TRUE(report->sides[0].mapping_flagged);
  EXPECT_FALSE(report->sides[0].expected_duration.has_value());
  EXPECT_FALSE(report->sides[0].length_diff.has_value());
  EXPECT_EQ(report->sides[0].file_index, 0u);
  // The cut still falls at the end of the first pause, 2 + 100 + 2 = 104 s, as it does when A1's
  // length is listed.
  EXPECT_DOUBLE_EQ(report->sides[0].tracks[1].start, 104.0);
  EXPECT_FALSE(report->sides[1].mapping_flagged);
  EXPECT_EQ(report->warnings.front(), "side A: Discogs lacks durations, so check the side order");
}

TEST(AnalyzeRelease, BoundaryConfidencesPairIntoTracks) {
  // Three tracks of 100 s over an even 300 s recording, with pauses placed by hand: the
  // boundary confidences are 1.0, 0.42, 0.9 and 1.0.
  auto a = analysis_of(levels_of({{300, kMusic}}));
  // Both pauses last 1 s and are centred on 100 and 200 s, just where the listed lengths put the
  // cuts. What tells them apart is the third value, so 8.4 and 18 lead to the different
  // confidences.
  a.gaps = {{99.5, 100.5, 8.4F}, {199.5, 200.5, 18.0F}};
  AnalyzeOptions untrimmed;
  untrimmed.trim = false;
  const auto report = analyze_release(recordings_of({a}),
                                      release_of({track("1", 100), track("2", 100), track("3", 100)}),
                                      untrimmed);
  ASSERT_TRUE(report.has_value());
  ASSERT_EQ(report->sides.size(), 1u);
  const SideReport& s = report->sides[0];
  // The positions are plain numbers without a side letter, so the side has an empty name.
  EXPECT_EQ(s.side, "");
  ASSERT_EQ(s.tracks.size(), 3u);
  // The lower boundary decides: track 1 lies between 1.0 and 0.42, track 2 between 0.42 and 0.9,
  // track 3 between 0.9 and 1.0.
  EXPECT_DOUBLE_EQ(s.tracks[0].confidence, 0.42);
  EXPECT_DOUBLE_EQ(s.tracks[1].confidence, 0.42);
  EXPECT_DOUBLE_EQ(s.tracks[2].confidence, 0.9);
  EXPECT_DOUBLE_EQ(s.tracks[1].start, 100.5);
  EXPECT_NEAR(s.cuts[0].confidence, 0.42, 1e-6);
}

TEST(AnalyzeRelease, TrimmingOffKeepsWholeStretchesAndNoStartFlags) {
  // Eight seconds of steady groove noise before the music; 2 s at -60 dB at the end set a
  // low noise floor, so the groove noise is not quiet.
  const auto levels = levels_of({{8, -38.0F}, {100, kMusic}, {2, kPause}, {100, kMusic},
                                 {2, -60.0F}, {1, kPause}});
  const Release release = release_of({track("A1", 100), track("A2", 100)});

  const auto trimmed = analyze_release(recordings_of({analysis_of(levels)}), release, {});
  ASSERT_TRUE(trimmed.has_value());
  EXPECT_TRUE(trimmed->sides[0].start_flagged);
  EXPECT_NEAR(trimmed->sides[0].start, 8.0, 0.05);
  EXPECT_TRUE(trimmed->sides[0].tracks[0].flagged);  // the start boundary carries the flag
  EXPECT_EQ(trimmed->warnings.front(), "side A: start moved past lead-in groove noise to 0:08; check it");

  AnalyzeOptions untrimmed;
  untrimmed.trim = false;
  const auto whole = analyze_release(recordings_of({analysis_of(levels)}), release, untrimmed);
  ASSERT_TRUE(whole.has_value());
  EXPECT_FALSE(whole->sides[0].start_flagged);
  // Untrimmed, the side takes in the groove noise in front and the quiet stretches at the end: 8 +
  // 100 + 2 + 100 + 2 + 1 = 213 s, from frame 0 to the last.
  EXPECT_EQ(whole->sides[0].start_frame, 0u);
  EXPECT_EQ(whole->sides[0].end_frame, whole->files[0].info.frames);
}

TEST(AnalyzeRelease, WholeRecordWithTooFewSideBreaks) {
  // Four listed sides of 100 s, but the recording shows a single flip pause.
  const auto levels = levels_of({{2, kPause}, {200, kMusic}, {15, kPause}, {200, kMusic}, {3, kPause}});
  const Release release =
      release_of({track("A1", 100), track("B1", 100), track("C1", 100), track("D1", 100)});
  const auto report = analyze_release(recordings_of({analysis_of(levels)}), release, {});
  ASSERT_TRUE(report.has_value());
  // One flip pause splits the recording into two sides, and four are listed, so two are missing.
  // The sides found take the first names of the listing, A and B, and the second starts after 2 +
  // 200 + 15 = 217 s.
  EXPECT_EQ(report->missing_sides, 2u);
  ASSERT_EQ(report->sides.size(), 2u);
  EXPECT_EQ(report->sides[0].side, "A");
  EXPECT_EQ(report->sides[1].side, "B");
  EXPECT_EQ(report->sides[1].disc, 1u);
  EXPECT_NEAR(report->sides[1].start, 217.0, 0.05);
  EXPECT_EQ(report->warnings.front(), "found only 2 of 4 sides in the recording; the rest are missing");
}

// A recording of `frames` frames whose envelope is one window of music.
audio::RecordingAnalysis frames_only(std::uint64_t frames) {
  audio::RecordingAnalysis a = analysis_of({kMusic});
  a.info.frames = frames;
  // The duration is worked out from the new frame count so that the two agree. Two frames make
  // about 0.00005 s, which is why such a recording is matched to the shorter side.
  a.envelope.duration_secs = static_cast<double>(frames) / kRate;
  return a;
}

TEST(AnalyzeRelease, ARecordingWithFewerFramesThanItsTracksIsNamed) {
  struct Case {
    const char* name;
    std::vector<audio::RecordingAnalysis> recordings;
    std::optional<std::string> error;
  };
  // The least a recording can hold is one frame for each of its tracks: 3 for side A, 2 for side
  // B, 5 for the whole record. With two recordings of one frame both are too short, and the error
  // names the first one given.
  const std::vector<Case> cases = {
      // Given second, the short one is taken for side A, of three tracks, by its length.
      {"its side's tracks, after the mapping", {side_b(), frames_only(2)},
       "side2.wav holds 2 frame(s), too few for its 3 tracks"},
      {"a frame for each of its side's tracks", {side_b(), frames_only(3)}, std::nullopt},
      {"the whole record in one recording", {frames_only(4)},
       "side1.wav holds 4 frame(s), too few for its 5 tracks"},
      {"a frame for each track of the whole record", {frames_only(5)}, std::nullopt},
      {"the first in the given order decides", {frames_only(1), frames_only(1)},
       "side1.wav holds 1 frame(s), too few for its 3 tracks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto report = analyze_release(recordings_of(c.recordings), two_sides(), {});
    ASSERT_EQ(report.has_value(), !c.error.has_value());
    if (!report) {
      EXPECT_EQ(report.error().kind, audio::AnalyzeError::Kind::TooFewFrames);
      EXPECT_EQ(report.error().message(), *c.error);
      continue;
    }
    for (const SideReport& side : report->sides) {
      // Even with one frame per track no track may come out empty, so the cuts have to stay apart
      // by at least a frame.
      for (const TrackReport& t : side.tracks) EXPECT_LT(t.start_frame, t.end_frame) << t.position;
    }
  }
}

TEST(AnalyzeRelease, HiddenAudioAfterTheLastTrack) {
  // Two listed tracks of 150 s, then an 8 s pause and 10 s of unlisted sound. The 2 s at
  // -60 dB before the side set a low noise floor, so soft sound still counts as sound.
  struct Case {
    std::string name;
    float level;
    bool quiet;
    std::string note;
  };
  const std::vector<Case> cases = {
      {"music at the median level", kMusic, false,
       "side A: possible hidden or unlisted audio at 5:13\u20135:23"},
      {"soft noise more than 10 dB down", -35.0F, true,
       "side A: left out quiet sound at 5:13\u20135:23, probably run-out groove"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Added up, the first track's music starts at 3 s and the second's at 155, the listed music
    // ends at 305, and the extra sound lies from 313 to 323 s, printed as 5:13 and 5:23. Just the
    // level of that last sound differs between the two cases.
    const auto levels = levels_of({{2, -60.0F}, {1, kPause}, {150, kMusic}, {2, kPause},
                                   {150, kMusic}, {8, kPause}, {10, c.level}, {3, kPause}});
    const auto report = analyze_release(recordings_of({analysis_of(levels)}),
                                        release_of({track("A1", 150), track("A2", 150)}), {});
    ASSERT_TRUE(report.has_value());
    const SideReport& s = report->sides[0];
    ASSERT_TRUE(s.hidden.has_value());
    EXPECT_EQ(s.hidden->quiet, c.quiet);
    EXPECT_DOUBLE_EQ(s.start, 3.0);
    EXPECT_DOUBLE_EQ(s.end, 305.0);  // the listed music ends where the long pause starts
    // The hidden stretch has two different starts. Its frames join on directly where the side
    // ends, at 305 s, and so take in the 8 s pause, while its start in seconds is 313, where the
    // sound sets in.
    EXPECT_EQ(s.hidden->start_frame, s.end_frame);
    EXPECT_DOUBLE_EQ(s.hidden->start, 313.0);
    EXPECT_DOUBLE_EQ(s.hidden->end, 323.0);
    EXPECT_EQ(s.hidden->end_frame, 323u * kRate);
    // The last listed track stops with the side, so the unlisted sound is part of no track.
    EXPECT_EQ(s.tracks.back().end_frame, s.end_frame);
    EXPECT_DOUBLE_EQ(s.tracks.back().start, 155.0);
    EXPECT_EQ(report->warnings, std::vector<std::string>{c.note});
  }
}

}  // namespace
}  // namespace varnalo::core
