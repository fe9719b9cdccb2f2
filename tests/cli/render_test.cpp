// The text listings, compared line by line with hand-written expectations.
#include "cli/render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/base/path_text.h"
#include "core/base/text.h"
#include "core/layout.h"

namespace varnalo::cli {
namespace {

using core::discogs::Candidate;
using core::discogs::MatchQuality;

// Builds small releases, analysis reports and export summaries by hand and compares the rendered
// text with the exact expected listing, so that column widths, rounding, optional parts and marks
// are all pinned. The helper functions fill in only the fields a case needs and leave the rest at
// their defaults, which is how absent parts are tested. The last tests put control characters into
// the text a listing takes from outside and check that they come out replaced, or marked in the
// case of paths.
core::Track track(std::string position, std::string title, std::optional<std::uint64_t> secs,
                  core::DurationSource source = core::DurationSource::discogs,
                  std::optional<std::string> artist = std::nullopt) {
  core::Track t;
  t.position = std::move(position);
  t.title = std::move(title);
  t.duration = secs;
  // The source is set only along with a duration, so a track without one carries no source,
  // whatever the caller passed.
  if (secs) t.duration_source = source;
  t.artist = std::move(artist);
  return t;
}

TEST(FormatCentiseconds, RoundsHalvesAwayFromZeroAndClampsAtZero) {
  struct Case {
    const char* name;
    double secs;
    const char* want;
  };
  // 0.125 s is 12.5 hundredths and becomes 13, while 59.996 s becomes 6000 hundredths, which must
  // show as 1:00.00 and not as 0:60.00. Minutes run past 59, so 3725 s is 62:05. Infinity ends at
  // the largest unsigned 64-bit count of hundredths, 18446744073709551615, split into minutes and
  // seconds.
  const Case cases[] = {
      {"half rounds up", 0.125, "0:00.13"},
      {"carries into the minute", 59.996, "1:00.00"},
      {"no hour field", 3725.0, "62:05.00"},
      {"ordinary", 83.456, "1:23.46"},
      {"negative", -2.0, "0:00.00"},
      {"nan", std::nan(""), "0:00.00"},
      {"zero", 0.0, "0:00.00"},
      {"infinity saturates", std::numeric_limits<double>::infinity(), "3074457345618258:36.15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_centiseconds(c.secs), c.want);
  }
}

TEST(FormatFixed, ExactTiesGoToTheEvenDigit) {
  struct Case {
    double value;
    int decimals;
    const char* want;
  };
  // 0.125, 0.375, 2.5, 3.5 and 0.25 are exact in binary and so are true ties: 0.125 goes down to
  // 0.12 and 0.375 up to 0.38. This differs from format_centiseconds, which turns 0.125 into 0.13,
  // so the two can't be swapped.
  const Case cases[] = {
      {0.125, 2, "0.12"}, {0.375, 2, "0.38"}, {2.5, 0, "2"},   {3.5, 0, "4"},    {0.25, 1, "0.2"},
      {1.05, 1, "1.1"},  // 1.05 is slightly above the tie in binary
      {-1.0, 0, "-1"},    {1.0, 2, "1.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(format_fixed(c.value, c.decimals), c.want);
  }
}

// Title, year and format are the same for each candidate, so rows differ only in id, link and
// match. Country and label stay unset, and the expected rows show no gap or doubled separator for
// them.
Candidate candidate(std::uint64_t id, std::optional<MatchQuality> match) {
  Candidate c;
  c.id = id;
  c.url = "https://www.discogs.com/release/" + std::to_string(id);
  c.title = "Art – LP";
  c.year = 1985;
  c.format = "Vinyl";
  c.match = match;
  return c;
}

TEST(RenderCandidates, AlignsMatchTextsAndIds) {
  // An empty list gives an empty string, with no heading or blank line.
  EXPECT_EQ(render_candidates({}), "");

  // With no match on any candidate the match column is dropped altogether: the row is two spaces
  // and the id, right-aligned in nine places.
  const std::vector<Candidate> plain = {candidate(1234, std::nullopt)};
  EXPECT_EQ(render_candidates(plain),
            "       1234  Art – LP · 1985 · Vinyl · https://www.discogs.com/release/1234\n");

  // "±2.3 s/side" is 11 characters (the ± counts once), "not compared" 12.
  const std::vector<Candidate> matched = {candidate(5, MatchQuality::scored(2.34)),
                                          candidate(123456789, MatchQuality::not_compared()),
                                          candidate(77, std::nullopt)};
  // One matched candidate is enough to give every row the column. It is as wide as its longest
  // text, 12 here, so the ±2.3 row gets one space of padding and the row without a match gets 12
  // blanks. Counting bytes instead of characters would pad the ± row one space short.
  EXPECT_EQ(render_candidates(matched),
            "  \u00b12.3 s/side           5  Art – LP · 1985 · Vinyl · https://www.discogs.com/release/5\n"
            "  not compared  123456789  Art – LP · 1985 · Vinyl · https://www.discogs.com/release/123456789\n"
            "                       77  Art – LP · 1985 · Vinyl · https://www.discogs.com/release/77\n");
}

// Covers the branches of a release listing in one value: a MusicBrainz duration, a track artist
// other than the release's, a missing duration, a label without a catalogue number, and a third
// side that falls on a second disc.
core::Release listing_release() {
  core::Release r;
  r.discogs_id = 42;
  r.artist = "Various";
  r.title = "Mix";
  r.year = 1999;
  r.country = "UK";
  r.labels = {{"Acme", "AC 1"}, {"Other", std::nullopt}};
  r.formats = {"2×Vinyl, LP", "CD"};
  r.url = "https://www.discogs.com/release/42-Mix";
  // Side A adds up to 65 + 200 = 265 s, shown as 4:25. B1 has no length, so side B's total is a
  // question mark.
  r.tracks = {track("A1", "Intro", 65), track("A2", "Song", 200, core::DurationSource::musicbrainz, "Bob"),
              track("B1", "Outro", std::nullopt), track("C1", "Café", 3600)};
  return r;
}

TEST(ReleaseHeading, JoinsThePartsThatArePresent) {
  core::Release r = listing_release();
  // Only the first label is shown, although the release has two.
  EXPECT_EQ(release_heading(r), "Various – Mix · 1999 · UK · Acme AC 1 · Discogs 42");
  // A label without a catalogue number is shown by name alone, and a missing year takes its
  // separator with it.
  r.labels = {{"Acme", std::nullopt}};
  r.year.reset();
  EXPECT_EQ(release_heading(r), "Various – Mix · UK · Acme · Discogs 42");
  r.labels.clear();
  r.country.reset();
  EXPECT_EQ(release_heading(r), "Various – Mix · Discogs 42");
}

TEST(TrackTitleText, PutsADifferentTrackArtistInFront) {
  const core::Release r = listing_release();
  EXPECT_EQ(track_title_text(r, "Song", std::nullopt), "Song");
  EXPECT_EQ(track_title_text(r, "Song", "Various"), "Song");
  // The comparison with the release artist is exact, so a difference in case alone is enough to
  // put the track artist in front.
  EXPECT_EQ(track_title_text(r, "Song", "various"), "various – Song");
  EXPECT_EQ(track_title_text(r, "Song", "Bob"), "Bob – Song");
}

TEST(RenderRelease, ListsDiscsSidesAndTracksWithTheWarnings) {
  const core::Release r = listing_release();
  // Track numbers run on from side A to side B and start again at 1 on disc 2. Only the first of
  // the two formats is listed. The link under the heading is the release's own URL, while the
  // credit at the end is built from the bare id, without the "-Mix" part.
  EXPECT_EQ(render_release(r, core::build_layout(r)),
            "Various – Mix\n"
            "  Discogs release 42 · 1999 · UK · Acme AC 1 · 2×Vinyl, LP\n"
            "  https://www.discogs.com/release/42-Mix\n"
            "\n"
            "Disc 1\n"
            "\n"
            "  Side A  (4:25)\n"
            "    1  A1    Intro           1:05\n"
            "    2  A2    Bob – Song   3:20 MB\n"
            "\n"
            "  Side B  (?)\n"
            "    3  B1    Outro          --:--\n"
            "\n"
            "Disc 2\n"
            "\n"
            "  Side C  (1:00:00)\n"
            "    1  C1    Café         1:00:00\n"
            "\n"
            "warning: 1 of 4 tracks have no duration on Discogs. Splitting will\n"
            "         lean on gap detection and review.\n"
            "\n"
            "Data provided by Discogs. https://www.discogs.com/release/42\n");
}

TEST(RenderRelease, AnUnsidedListingHasTracksAndTheCdWarning) {
  core::Release r;
  r.discogs_id = 9;
  r.artist = "A";
  r.title = "B";
  // Positions without a side letter put both tracks under one "Tracks" heading, with 59 + 61 s
  // shown as 2:00. No URL is set either, so the link line is missing from the expected text.
  r.tracks = {track("1", "Uno", 59), track("2", "Dos", 61)};
  EXPECT_EQ(render_release(r, core::build_layout(r)),
            "A – B\n"
            "  Discogs release 9\n"
            "\n"
            "  Tracks  (2:00)\n"
            "    1  1     Uno      0:59\n"
            "    2  2     Dos      1:01\n"
            "\n"
            "warning: this listing has no side positions (A1, B1, ...). It is probably a CD or digital\n"
            "         release; pick the vinyl pressing you recorded.\n"
            "\n"
            "Data provided by Discogs. https://www.discogs.com/release/9\n");
}

TEST(RenderRelease, ALongTitleIsWrittenWholeInASixtyWideCell) {
  core::Release r;
  r.discogs_id = 1;
  r.artist = "A";
  r.title = "B";
  const std::string long_title(70, 'x');
  // The long title is 10 characters wider than the 60-wide cell. It is written in full and pushes
  // its own duration to the right, while "Short" is padded with 55 spaces to fill the cell.
  r.tracks = {track("A1", long_title, 100), track("A2", "Short", 100)};
  const std::string text = render_release(r, core::build_layout(r));
  EXPECT_NE(text.find("  A1    " + long_title + "      1:40\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  A2    Short" + std::string(55, ' ') + "      1:40\n"), std::string::npos) << text;
}

// The listing has no separate length to show: it works out frames divided by sample rate, so 44100
// * 300 frames at 44100 Hz read as 5:00.00.
core::AnalyzedFile analysed(std::string path, core::audio::Container container, std::uint32_t rate,
                            std::uint16_t channels, std::uint16_t bits, std::uint64_t frames) {
  core::AnalyzedFile f;
  f.path = core::text_path(path);
  f.info.container = container;
  f.info.sample_rate = rate;
  f.info.channels = channels;
  f.info.bits_per_sample = bits;
  f.info.frames = frames;
  return f;
}

// The index ties the row to a track of the release. The "MB" mark in the Listed column depends on
// it, since the duration source is set on the release's track and not here.
core::TrackReport track_report(std::size_t index, std::string position, std::string title, double start,
                               double end, std::optional<double> expected, double confidence, bool flagged) {
  core::TrackReport t;
  t.track_index = index;
  t.position = std::move(position);
  t.title = std::move(title);
  t.start = start;
  t.end = end;
  t.expected_length = expected;
  t.confidence = confidence;
  t.flagged = flagged;
  return t;
}

TEST(RenderAnalysis, ShowsFilesSidesTracksHiddenAudioAndWarnings) {
  core::Release r;
  r.discogs_id = 7;
  r.artist = "Art";
  r.title = "LP";
  r.tracks = {track("A1", "One", 120), track("A2", "Two", 90, core::DurationSource::musicbrainz),
              track("B1", "Three", std::nullopt)};

  core::AnalysisReport report;
  // Only the file name is shown in the heading, not its folder. The two files differ in container,
  // rate, channels and depth so that each part of the heading is seen in two forms.
  report.files = {analysed("/rec/side a.wav", core::audio::Container::Wav, 44100, 2, 16, 44100ULL * 300),
                  analysed("b.aiff", core::audio::Container::Aiff, 48000, 1, 24, 48000ULL * 100)};
  core::SideReport a;
  a.side = "A";
  a.file_index = 0;
  a.start = 1.5;
  a.end = 215.25;
  // The audio runs 215.25 - 1.5 = 213.75 s, shown as 3:33.75, and the listed length and the
  // difference follow it. Side B sets neither, so its brackets hold the audio length alone.
  a.expected_duration = 210.0;
  a.length_diff = 3.75;  // a tie at one decimal: to the even 8
  a.mapping_flagged = true;
  // Both confidences are ties at two decimals and go to the even digit: 0.875 to 0.88 and 0.125 to
  // 0.12.
  a.tracks = {track_report(0, "A1", "One", 1.5, 121.5, 120.0, 0.875, false),
              track_report(1, "A2", "Two", 121.5, 215.25, 90.0, 0.125, true)};
  // The last value picks the wording: false gives "hidden audio", and true, as on side B, gives
  // "left out".
  a.hidden = core::HiddenAudio{220.0, 230.0, 0, 0, false};
  core::SideReport b;
  b.side = "B";
  b.file_index = 1;
  b.start = 0.0;
  b.end = 100.0;
  b.tracks = {track_report(2, "B1", "Three", 0.0, 100.0, std::nullopt, 1.0, false)};
  b.hidden = core::HiddenAudio{90.0, 100.0, 0, 0, true};
  core::SideReport orphan = b;  // names no analysed file: not shown
  orphan.side = "Z";
  orphan.file_index = 9;
  // Index 9 is past the two files, so side Z must leave no trace in the text. The sides are
  // grouped under their files by this index.
  report.sides = {a, b, orphan};
  report.warnings = {"side A: check the recording"};

  EXPECT_EQ(render_analysis(r, report),
            "Art – LP · Discogs 7\n"
            "\n"
            "side a.wav · WAV 16-bit / 44.1 kHz stereo · 5:00.00\n"
            "\n"
            "  Side A  audio 0:01.50–3:35.25 (3:33.75, listed 3:30, +3.8 s)  !\n"
            "      #  Pos   Title      Start        End     Length     Listed  Conf\n"
            "      1  A1    One      0:01.50    2:01.50    2:00.00       2:00  0.88\n"
            "      2  A2    Two      2:01.50    3:35.25    1:33.75    1:30 MB  0.12 !\n"
            "    hidden audio: 3:40.00–3:50.00\n"
            "\n"
            "b.aiff · AIFF 24-bit / 48 kHz mono · 1:40.00\n"
            "\n"
            "  Side B  audio 0:00.00–1:40.00 (1:40.00)\n"
            "      #  Pos   Title      Start        End     Length     Listed  Conf\n"
            "      1  B1    Three    0:00.00    1:40.00    1:40.00      --:--  1.00\n"
            "    left out: 1:30.00–1:40.00\n"
            "\n"
            "Warnings\n"
            "  - side A: check the recording\n"
            "\n"
            "! = check this during review\n"
            "\n"
            "Data provided by Discogs. https://www.discogs.com/release/7\n");
}

TEST(RenderAnalysis, TitleColumnIsFiveToFortyWideAndCutsLongTitles) {
  core::Release r;
  r.discogs_id = 3;
  r.artist = "A";
  r.title = "B";
  r.tracks = {track("1", std::string(70, 'y'), std::nullopt)};
  core::AnalysisReport report;
  report.files = {analysed("x.wav", core::audio::Container::Wav, 44100, 2, 16, 44100)};
  core::SideReport side;
  // The side name stays empty, which makes the heading read "Tracks" instead of "Side" and a
  // letter.
  side.file_index = 0;
  side.end = 1.0;
  side.tracks = {track_report(0, "1", std::string(70, 'y'), 0.0, 1.0, std::nullopt, 0.5, false)};
  // A difference without an expected duration is not shown: the expected heading ends after the
  // audio length.
  side.length_diff = 0.0;
  report.sides = {side};

  std::string text = render_analysis(r, report);
  EXPECT_NE(text.find("\n  Tracks  audio 0:00.00–0:01.00 (0:01.00)\n"), std::string::npos) << text;
  // The 70-character title is cut to exactly 40 with no ellipsis, unlike render_release, which
  // writes a long title whole. The search for 41 in a row makes sure that no part of the listing
  // shows more.
  EXPECT_NE(text.find("  1     " + std::string(40, 'y') + "    0:00.00"), std::string::npos) << text;
  EXPECT_EQ(text.find(std::string(41, 'y')), std::string::npos) << text;
  EXPECT_EQ(text.find("Warnings"), std::string::npos);

  // Short titles, or none at all, still leave room for the word "Title".
  report.sides[0].tracks[0].title = "ab";
  text = render_analysis(r, report);
  EXPECT_NE(text.find("  Pos   Title      Start"), std::string::npos) << text;
  // "ab" is padded to the five characters of the word "Title", then come the column gap and the
  // right-aligned start, so seven spaces follow it.
  EXPECT_NE(text.find("  1     ab       0:00.00"), std::string::npos) << text;
  // A side with no tracks still prints its column headings, at the smallest width.
  report.sides[0].tracks.clear();
  text = render_analysis(r, report);
  EXPECT_NE(text.find("  Pos   Title      Start"), std::string::npos) << text;
}

TEST(RenderAnalysis, AnExpectedDurationWithoutDifferenceShowsPlusZero) {
  core::Release r;
  r.discogs_id = 3;
  r.artist = "A";
  r.title = "B";
  core::AnalysisReport report;
  report.files = {analysed("x.wav", core::audio::Container::Wav, 44100, 2, 16, 44100)};
  core::SideReport side;
  side.side = "A";
  side.end = 1.0;
  // Listed lengths are cut to whole seconds, not rounded: 3599.9 must read 59:59, where rounding
  // would give 1:00:00.
  side.expected_duration = 3599.9;
  report.sides = {side};
  EXPECT_NE(render_analysis(r, report).find("(0:01.00, listed 59:59, +0.0 s)\n"), std::string::npos);
  // The sign is kept even when the value rounds to zero, so -0.04 reads -0.0.
  report.sides[0].length_diff = -0.04;
  EXPECT_NE(render_analysis(r, report).find(", -0.0 s)\n"), std::string::npos);
}

// Dither is off unless asked for, because the summary names the depths that were dithered and a
// stray flag would add a line.
core::export_::WrittenTrack written(std::string path, std::string position, std::string title, std::uint16_t bits,
                                    bool flagged, bool dithered = false) {
  core::export_::WrittenTrack t;
  t.path = core::text_path(path);
  t.position = std::move(position);
  t.title = std::move(title);
  t.bits = bits;
  t.flagged = flagged;
  t.dithered = dithered;
  return t;
}

TEST(RenderSplitSummary, ListsFilesFormatGainDitherCoverWarningsAndReview) {
  core::Release r;
  r.discogs_id = 5;
  r.artist = "Art";
  r.title = "LP";
  r.year = 1990;
  core::AnalysisReport report;
  report.files = {analysed("a.wav", core::audio::Container::Wav, 44100, 2, 16, 441000)};
  report.warnings = {"side B is missing"};
  core::export_::ExportSummary summary;
  // Two depths in one export give two entries on the Format line, with the two 24-bit tracks
  // sharing one. "from 16-bit" appears only on the entry whose depth differs from that of the
  // source.
  summary.tracks = {written("/out/01 One.flac", "A1", "One", 24, false, true),
                    written("/out/02 Two.flac", "A2", "Two", 24, true, true),
                    written("/out/03 Untitled.flac", "", "Untitled", 16, false)};
  // Cover files are listed after the tracks and counted apart from them: the heading still says 3
  // tracks.
  summary.cover_files = {"/out/folder.jpg"};
  summary.gain_db = 2.125;  // a tie at two decimals: to the even 2
  summary.true_peak = true;

  // The second track is flagged, so it is marked in the file list and named again, by position and
  // title, in the review section.
  EXPECT_EQ(render_split_summary(r, report, summary, /*flac=*/true, std::nullopt),
            "Art \u2013 LP \u00b7 1990 \u00b7 Discogs 5\n"
            "Wrote 3 track(s):\n"
            "  /out/01 One.flac\n"
            "  /out/02 Two.flac !\n"
            "  /out/03 Untitled.flac\n"
            "  /out/folder.jpg\n"
            "\n"
            "Format: FLAC 24-bit / 44.1 kHz stereo (from 16-bit); FLAC 16-bit / 44.1 kHz stereo\n"
            "Normalized: +2.12 dB (album true peak to -1 dBTP)\n"
            "Applied TPDF dither at 24-bit\n"
            "Cover art embedded and saved\n"
            "\n"
            "Warnings\n"
            "  - side B is missing\n"
            "\n"
            "1 track(s) need review (cuts marked !):\n"
            "  A2 Two\n"
            "\n"
            "Data provided by Discogs. https://www.discogs.com/release/5\n");

  // No gain, no dither, a cover problem, no warnings, nothing flagged.
  summary.gain_db.reset();
  // With the gain unset there is no Normalized line for this to affect. It counts further down,
  // once a gain is set again.
  summary.true_peak = false;
  summary.tracks = {written("/out/01 One.wav", "A1", "One", 16, false)};
  report.warnings.clear();
  // The cover file is still in the summary, so it stays in the list even though a cover problem is
  // given. The problem decides the cover line alone, turning it into "No cover art" with the
  // reason.
  EXPECT_EQ(render_split_summary(r, report, summary, /*flac=*/false, "Discogs has no image for this release"),
            "Art \u2013 LP \u00b7 1990 \u00b7 Discogs 5\n"
            "Wrote 1 track(s):\n"
            "  /out/01 One.wav\n"
            "  /out/folder.jpg\n"
            "\n"
            "Format: WAV 16-bit / 44.1 kHz stereo\n"
            "No cover art: Discogs has no image for this release\n"
            "\n"
            "Data provided by Discogs. https://www.discogs.com/release/5\n");

  // A gain with the true peak flag off is worded as album peak in dBFS, and the minus sign comes
  // from the value itself.
  summary.gain_db = -0.5;
  // With neither a cover file nor a problem, the summary says nothing about cover art.
  summary.cover_files.clear();
  const std::string text = render_split_summary(r, report, summary, true, std::nullopt);
  EXPECT_NE(text.find("\nNormalized: -0.50 dB (album peak to -1 dBFS)\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Cover art"), std::string::npos) << text;
}

TEST(FlaggedTrackLinesAndBitDepths, KeepListOrder) {
  core::export_::WrittenTrack a;
  a.position = "A1";
  a.title = "One";
  a.flagged = true;
  // A copy of the first track with only the flag changed, so the flag alone must keep it out. If
  // it were let through, "A1 One" would appear twice.
  core::export_::WrittenTrack b = a;
  b.flagged = false;
  core::export_::WrittenTrack c = a;
  c.position = "B2";
  c.title = "Two";
  const std::vector<core::export_::WrittenTrack> tracks = {a, b, c};
  EXPECT_EQ(flagged_track_lines(tracks), (std::vector<std::string>{"A1 One", "B2 Two"}));
  const std::vector<std::uint16_t> depths = {16, 24};
  EXPECT_EQ(bit_depth_texts(depths), (std::vector<std::string>{"16-bit", "24-bit"}));
}

// Everything a listing takes from outside, each text carrying `bad`; the layout comes from
// plain positions, so that both versions of a release share it.
struct Outside {
  core::Release release;
  core::Layout layout;
  std::vector<Candidate> candidates;
  core::AnalysisReport report;
  core::export_::ExportSummary summary;
  // Passed to render_split_summary separately, as the reason for having no cover, because it is
  // not part of the export summary.
  std::string cover_problem;
};

Outside outside_texts(const std::string& bad) {
  Outside o;
  core::Release& r = o.release;
  r.discogs_id = 9;
  r.artist = "Art" + bad;
  r.title = "LP" + bad;
  r.country = "UK" + bad;
  r.labels = {{"Acme" + bad, "AC" + bad}};
  r.formats = {"Vinyl" + bad};
  r.url = "https://www.discogs.com/release/9" + bad;
  // The second track has a guest artist so that the artist put in front of a title is covered too.
  r.tracks = {track("A1", "One" + bad, 60), track("B1", "Two" + bad, 70, core::DurationSource::discogs, "Guest" + bad)};
  // The layout must be built before the next line changes the position. Built afterwards, it could
  // group the tracks differently for the raw and the replaced text, and the two listings would
  // differ for a reason that has nothing to do with control characters.
  o.layout = core::build_layout(r);
  r.tracks[0].position = "A1" + bad;

  Candidate c = candidate(9, MatchQuality::scored(1.0));
  c.title = "Art - LP" + bad;
  c.country = "UK" + bad;
  c.label = "Acme" + bad;
  c.format = "Vinyl" + bad;
  c.url = "https://www.discogs.com/release/9" + bad;
  // The second candidate is plain and has no match, so its row shows whether the odd text in the
  // first one disturbs the columns.
  o.candidates = {c, candidate(10, std::nullopt)};

  o.report.files = {analysed("/rec/side" + bad + ".wav", core::audio::Container::Wav, 44100, 2, 16, 44100)};
  core::SideReport side;
  side.side = "A" + bad;
  side.end = 1.0;
  // Flagged, like the written track below, so that the marks and the review section are rendered
  // with the odd text as well.
  side.tracks = {track_report(0, "A1" + bad, "One" + bad, 0.0, 1.0, 60.0, 0.5, true)};
  o.report.sides = {side};
  o.report.warnings = {"side A" + bad + ": check the recording"};

  o.summary.tracks = {written("/out/Art" + bad + "/01 One" + bad + ".flac", "A1" + bad, "One" + bad, 16, true)};
  o.summary.cover_files = {core::text_path("/out/Art" + bad + "/folder.jpg")};
  o.cover_problem = "no image at https://i.discogs.com/" + bad;
  return o;
}

// Every listing of the texts, one after the other.
std::vector<std::pair<std::string, std::string>> listings(const Outside& o) {
  std::string flagged;
  // The lines come back without line ends. Joining them with line feeds makes one text that can be
  // compared like the other listings.
  for (const std::string& line : flagged_track_lines(o.summary.tracks)) flagged += line + "\n";
  return {
      {"candidates", render_candidates(o.candidates)},
      {"heading", release_heading(o.release)},
      {"track title", track_title_text(o.release, o.release.tracks[1].title, o.release.tracks[1].artist)},
      {"release", render_release(o.release, o.layout)},
      {"analysis", render_analysis(o.release, o.report)},
      {"split summary", render_split_summary(o.release, o.report, o.summary, true, std::nullopt)},
      {"split summary without cover", render_split_summary(o.release, o.report, o.summary, true, o.cover_problem)},
      {"flagged lines", flagged},
  };
}

// Reads whole code points, since a C1 control such as U+0085 takes two bytes in UTF-8 and its
// second byte value also occurs inside ordinary characters such as the en dash. Line feeds are let
// through because listings are made of lines; one that came in from outside is caught by the
// comparison with the expected text instead.
bool has_control_besides_line_feeds(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    // next_code_point moves pos forward, which is why the loop has no step of its own.
    const char32_t c = core::next_code_point(text, pos);
    if (c != U'\n' && core::is_control(c)) return true;
  }
  return false;
}

TEST(Listings, ShowOutsideTextWithItsControlCharactersReplaced) {
  struct Case {
    const char* name;
    std::string bad;
  };
  // The C1 literal is split after \x9b because a hex escape takes in every hex digit that follows,
  // and "31" would become part of it. The DEL and NUL text is given its length, as a plain literal
  // would end at the NUL.
  const std::vector<Case> cases = {
      {"ESC clearing the screen", "\x1b[2J\x1b[H"},
      {"OSC setting the window title, ended by BEL", "\x1b]0;owned\x07"},
      {"C1 CSI and NEL", "\xc2\x9b" "31m\xc2\x85"},
      {"DEL and NUL", std::string("\x7f\0", 2)},
      {"a line break and a carriage return", "\nfake line\rover"},
      {"a tab", "\tx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // What the user is to see: the same texts, each control character already U+FFFD, but
    // for the paths, the recording's and those written, which read as an error line quotes
    // them (C0 marked).
    const Outside outside = outside_texts(c.bad);
    // The expected listing comes from the same renderer, fed with text that is already replaced.
    // Column widths and cuts are therefore worked out on what is shown, and the test needs no
    // hand-written listing for each case.
    Outside clean = outside_texts(core::terminal_text(c.bad));
    // Paths follow another rule than the other texts: a line feed is written as <U+000A> instead
    // of U+FFFD. They are marked from the raw paths, because the replaced ones no longer tell
    // which character was there.
    clean.report.files[0].path = core::text_path(core::marked_path(outside.report.files[0].path));
    clean.summary.tracks[0].path = core::text_path(core::marked_path(outside.summary.tracks[0].path));
    clean.summary.cover_files[0] = core::text_path(core::marked_path(outside.summary.cover_files[0]));
    const auto got = listings(outside);
    const auto want = listings(clean);
    // Stops the test on a mismatch, since the loop indexes both lists by the size of the first.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(got[i].first);
      EXPECT_EQ(got[i].second, want[i].second);
      // The comparison alone would pass if terminal_text and the renderer both let the same
      // control character through, so the output is also checked by itself.
      EXPECT_FALSE(has_control_besides_line_feeds(got[i].second)) << got[i].second;
    }
  }
}

// Each kind of hidden name is one note line naming its paths, each path as an error line
// quotes it: a C0 control character marked, DEL and C1 replaced, the line kept whole.
TEST(LeftBehindNotes, OneLineAKindWithEachPathMarked) {
  using core::export_::LeftBehind;
  const std::filesystem::path odd = std::string("/o/.0\n1\x1b[2J\x7f.flac.old.part");
  // The line feed and ESC are marked by code point, while DEL becomes the three UTF-8 bytes of
  // U+FFFD. The printable "[2J" after the ESC stays as it is.
  const std::string marked = "/o/.0<U+000A>1<U+001B>[2J\xEF\xBF\xBD.flac.old.part";
  struct Case {
    const char* name;
    // A pointer to a member lets one loop fill a different list of LeftBehind in each case.
    std::vector<std::filesystem::path> LeftBehind::*list;
    std::string line;
  };
  // The order of the cases matters: the notes are joined in this order and compared with a
  // rendering of all lists at once, so it must be the order in which render_left_behind writes
  // them.
  const Case cases[] = {
      {"put back", &LeftBehind::put_back, "note: put back from an interrupted export: "},
      {"removed", &LeftBehind::removed, "note: removed the unfinished files of an interrupted export: "},
      {"second names", &LeftBehind::second_names,
       "note: removed a second name an interrupted export gave a track in place: "},
      {"kept aside", &LeftBehind::kept_aside,
       "note: kept from an interrupted export, beside a track in place: "},
      {"untouched", &LeftBehind::untouched,
       "note: left as found from an interrupted export, as this folder can't be locked: "},
      {"waiting", &LeftBehind::waiting,
       "note: an old track waits under a hidden name, as its own could not be given back: "},
      {"not yet back", &LeftBehind::not_yet_back,
       "note: an old track waits under a hidden name, as this run stopped before putting it back: "},
      {"unfinished", &LeftBehind::unfinished,
       "note: unfinished files of an interrupted export, left as they are: "},
      {"not removed", &LeftBehind::not_removed, "note: could not remove, left hidden: "},
      {"not ours", &LeftBehind::not_ours,
       "note: another program's file under a hidden name, left as it is: "},
  };
  std::string all;
  LeftBehind every;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LeftBehind left;
    left.*c.list = {"/o/.a.part", odd};
    // Collects the same paths in one value, to show that kinds present together each keep their
    // own line.
    every.*c.list = left.*c.list;
    const std::string want = c.line + "/o/.a.part, " + marked + "\n";
    EXPECT_EQ(render_left_behind(left), want);
    all += want;
  }
  EXPECT_EQ(render_left_behind(every), all);
  // With nothing left behind there is no note at all, not even an empty line.
  EXPECT_EQ(render_left_behind(LeftBehind{}), "");
}

}  // namespace
}  // namespace varnalo::cli
