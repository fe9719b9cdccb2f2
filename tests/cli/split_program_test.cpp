// `varnalo split --auto` end to end on generated recordings: named, tagged, verified files
// checked with flac, metaflac, ffprobe and sox; normalisation; the exit codes; nothing left
// behind when the export fails; saved cuts taken up or ignored.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/audio/reader.h"
#include "core/base/path_text.h"
#include "core/saved_cuts.h"
#include "tests/cli/program.h"
#include "tests/cli/split_fixture.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/checkers.h"
#include "tests/support/symlinks.h"

namespace varnalo::test::split_tests {
namespace {

namespace fs = std::filesystem;

// Runs the program twice on the same two recordings: `analyze --json` supplies the expected frame
// ranges, then `split` writes the album that is measured against them. This works only as long as
// both commands come to the same cuts for the same input, so a change that makes `split` cut
// differently from `analyze` fails here.
TEST_F(SplitProgram, AutoWritesNamedTaggedVerifiedFlacWithTheCover) {
  if (!require_checkers({"flac", "metaflac", "ffprobe"})) return;
  const BinaryRun analysed = p_.run({"analyze", "--release", "401", a(), b(), "--json"});
  ASSERT_EQ(analysed.code, 0) << analysed.err;
  const nlohmann::json report = nlohmann::json::parse(analysed.out);

  const BinaryRun r = p_.run({"split", "--auto", "--release", "401", a(), b()});
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  // The progress lines belong to standard error and the result to standard output. Both streams
  // are compared whole, so a new message, or one moved to the other stream, breaks this test.
  EXPECT_EQ(r.err, "Analyzing 2 file(s)\u2026\nWriting 4 track(s)\u2026\n");
  const std::vector<std::string> names = {"01 Alpha.flac", "02 Beta.flac", "03 Gamma.flac", "04 Delta.flac"};
  EXPECT_EQ(r.out, "The Band \u2013 Two Sides \u00b7 1984 \u00b7 UK \u00b7 Acme AC-401 \u00b7 Discogs 401\n"
                   "Wrote 4 track(s):\n"
                   "  " + (album() / names[0]).string() + "\n"
                   "  " + (album() / names[1]).string() + "\n"
                   "  " + (album() / names[2]).string() + "\n"
                   "  " + (album() / names[3]).string() + "\n"
                   "  " + (album() / "folder.jpg").string() + "\n"
                   "\n"
                   "Format: FLAC 16-bit / 44.1 kHz stereo\n"
                   "Cover art embedded and saved\n"
                   "\n"
                   "Data provided by Discogs. https://www.discogs.com/release/401\n");
  // Compared as a set of names, so an extra entry fails as surely as a missing one. `tree` also
  // reports names that start with a dot, which makes a forgotten temporary file show up here.
  EXPECT_EQ(tree(album()), (std::set<std::string>{names[0], names[1], names[2], names[3], "folder.jpg"}));
  EXPECT_EQ(read_file(album() / "folder.jpg"), kCover);

  const std::vector<std::string> titles = {"Alpha", "Beta", "Gamma", "Delta"};
  // Track i belongs to side i / 2 and is track i % 2 within it: i = 2 is Gamma, the first track of
  // the second side, taken from b().
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const fs::path f = album() / names[i];
    EXPECT_EQ(sh("flac -t -s " + q(f)).status, 0);
    const ShellRun tags = sh("metaflac --export-tags-to=- " + q(f));
    // Track numbers run on across the sides, so Gamma expects TRACKNUMBER=3 and not 1. The line
    // break added in the search ends the value: without it TRACKNUMBER=1 would also be found in
    // TRACKNUMBER=12.
    for (const std::string& want : {"TITLE=" + titles[i], std::string("ARTIST=The Band"),
                                    std::string("ALBUM=Two Sides"), "TRACKNUMBER=" + std::to_string(i + 1)}) {
      EXPECT_NE(tags.out.find(want + "\n"), std::string::npos) << tags.out;
    }
    const ShellRun pictures = sh("metaflac --list --block-type=PICTURE " + q(f));
    EXPECT_NE(pictures.out.find("MIME type: image/jpeg"), std::string::npos) << pictures.out;
    EXPECT_NE(pictures.out.find("width: 32"), std::string::npos) << pictures.out;
    // With these options ffprobe prints the bare value and a line break, so its whole output can
    // be compared with the title.
    const ShellRun probe = sh("ffprobe -v error -show_entries format_tags=title -of default=nw=1:nk=1 " + q(f));
    EXPECT_EQ(probe.out, titles[i] + "\n");

    // The decoded samples are exactly the source's frames of the track.
    const nlohmann::json& t = report["sides"][i / 2]["tracks"][i % 2];
    // The range is half open: `end` is the first frame after the track, and the length is end -
    // start. A track from frame 1000 to 5000 has 4000 frames, or 16000 bytes of 16-bit stereo.
    const std::uint64_t start = t["start_frame"], end = t["end_frame"];
    const std::string source = i < 2 ? a() : b();
    const fs::path decoded = p_.path("decoded.raw");
    // Raw, signed, little-endian output has the byte layout of the WAV file's samples, so the two
    // can be compared without converting either. Each pass reuses the name decoded.raw; -f lets
    // flac replace the one from the pass before.
    ASSERT_EQ(sh("flac -d -s -f --force-raw-format --endian=little --sign=signed -o " + q(decoded) + " " + q(f)).status,
              0);
    const std::string pcm = read_file(decoded);
    // The reader is opened just for its frame count, from which the place of the samples in the
    // file is worked out below.
    auto reader = core::audio::open_recording(source);
    ASSERT_TRUE(reader.has_value());
    // 16-bit stereo WAV written by the generator: a 44-byte header, then the frames.
    const std::string whole = read_file(source);
    // A frame is 4 bytes, two channels of 2 bytes. Checking the size on its own reports a cut at
    // the wrong place as two numbers, apart from samples that differ.
    EXPECT_EQ(pcm.size(), (end - start) * 4);
    // Counting back from the end of the file gives the header's length: size - frames * 4 is 44
    // here, so a track starting at frame 1000 begins at byte 4044. This holds only while nothing
    // follows the samples in the file. The comparison sits in EXPECT_TRUE because EXPECT_EQ would
    // print both binary strings on a mismatch.
    EXPECT_TRUE(pcm == whole.substr(whole.size() - reader->audio_info().frames * 4 + start * 4, (end - start) * 4))
        << "decoded audio differs from the source range";
  }
}

TEST_F(SplitProgram, NormalisedWavReachesMinusOneDecibelAlbumPeak) {
  if (!require_checkers({"ffprobe", "sox"})) return;
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    // Chooses the output folder, the wording expected in the report and the way the peak is
    // measured, so it has to agree with the flags in `extra`.
    bool true_peak;
    std::string format;
    std::string codec;
  };
  const Case cases[] = {
      {"sample peak", {"--normalize"}, false, "WAV 16-bit / 44.1 kHz stereo", "pcm_s16le"},
      {"true peak", {"--normalize", "--true-peak", "--to-24-bit"}, true, "WAV 24-bit / 44.1 kHz stereo (from 16-bit)",
       "pcm_s24le"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes to a folder of its own. In a shared one the second run would meet the first
    // run's tracks and be refused, as it isn't given --overwrite.
    const fs::path out = p_.path(std::string("out-") + (c.true_peak ? "tp" : "pk"));
    std::vector<std::string> args = {"split", "--auto", "--release", "401", "--wav", "--out", out.string(), a(), b()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const BinaryRun r = p_.run(args);
    ASSERT_EQ(r.code, 0) << r.err << r.out;
    std::vector<fs::path> wavs;
    // The album lies in subfolders of --out, hence the recursive walk; the extension keeps
    // folder.jpg out of the list. The order of the walk isn't defined, so wavs[0] below can be any
    // of the tracks, which is enough for a codec they all share.
    for (const auto& e : fs::recursive_directory_iterator(out)) {
      if (e.path().extension() == ".wav") wavs.push_back(e.path());
    }
    ASSERT_EQ(wavs.size(), 4U);
    EXPECT_NE(r.out.find(c.true_peak ? " dB (album true peak to -1 dBTP)\n" : " dB (album peak to -1 dBFS)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nFormat: " + c.format + "\n"), std::string::npos) << r.out;
    const ShellRun probe = sh("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of default=nw=1:nk=1 " + q(wavs[0]));
    EXPECT_EQ(probe.out, c.codec + "\n");
    if (c.true_peak) {
      // A true peak lies between the samples and has to be estimated by oversampling, and the
      // reading depends on the filter used; the tolerance is therefore ten times that of the
      // sample peak.
      EXPECT_NEAR(album_peak_db(wavs, /*oversample=*/true), -1.0, 0.2);
      // The samples themselves can't lie above the peak of the curve through them, but they may
      // lie well below it. So there is an upper limit here and no lower one.
      EXPECT_LE(album_peak_db(wavs, /*oversample=*/false), -0.99);
    } else {
      // The sample peak needs no estimate, so 0.02 dB is enough, about 0.2 percent of the
      // amplitude. It is taken over the album's files together: a quiet track may stay well below
      // -1 dB.
      EXPECT_NEAR(album_peak_db(wavs, /*oversample=*/false), -1.0, 0.02);
    }
  }
}

// Names beyond ASCII (accents, Greek, Japanese) round-trip: recordings given under such
// names, in a folder so named, are read; the album's folders and files are named from the
// release's titles, listed as written, and tagged with them as metaflac reads them. The
// album is normalised: its peak, as sox reads the FLAC files, is at -1 dBFS.
TEST_F(SplitProgram, NamesBeyondAsciiRoundTripInANormalisedFlacAlbum) {
  if (!require_checkers({"flac", "metaflac", "sox"})) return;
  const std::vector<std::string> titles = {"Caf\u00e9 No\u00efr", "\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1",
                                           "\u591c\u660e\u3051\u306e\u6b4c", "\u00dcber \u00c5sen \u2013 Ende"};
  const std::string artist = "\u0397\u03bb\u03af\u03b1\u03c2 & S\u00f8ren";
  const std::string title = "\u6771\u4eac N\u00e4chte";
  // The release has to be served before the run, which looks up number 405. The titles given here
  // are the ones the folder names, file names and tags are compared with further down.
  p_.serve_release(405, release_document(405, artist, title,
                                         {{"A1", titles[0], "0:20"}, {"A2", titles[1], "0:24"},
                                          {"B1", titles[2], "0:22"}, {"B2", titles[3], "0:18"}}));
  const fs::path rec = p_.path("Aufnahmen \u1f08\u03b8\u1fc6\u03bd\u03b1\u03b9 \u9332\u97f3");
  fs::create_directories(rec);
  // `text_path` makes a path from text and `path_text` turns it back into text. The test goes
  // through them for names, arguments and expected output alike, so that the text is not left to
  // the platform's own narrow encoding, which on Windows need not be UTF-8.
  const fs::path side_a = rec / core::text_path("Seite \u0391.wav");
  const fs::path side_b = rec / core::text_path("\u9762 B.wav");
  fs::copy_file(a(), side_a);
  fs::copy_file(b(), side_b);

  const BinaryRun r = p_.run({"split", "--auto", "--normalize", "--release", "405", core::path_text(side_a),
                              core::path_text(side_b)});
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  // No --out is given, so the album is expected beside the recordings, in a folder for the artist
  // and one for the year and title.
  const fs::path album = rec / core::text_path(artist) / core::text_path("1984 - " + title);
  std::set<std::string> want;  // the release has no cover
  std::vector<fs::path> tracks;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    // The number is padded to two digits: i = 0 gives "01 " followed by the first title and
    // ".flac".
    const std::string name = fmt::format("{:02} {}.flac", i + 1, titles[i]);
    want.insert(name);
    tracks.push_back(album / core::text_path(name));
    EXPECT_NE(r.out.find("\n  " + core::path_text(tracks.back()) + "\n"), std::string::npos) << r.out;
  }
  std::set<std::string> written;
  // Names are read back through `name_text`, so what is compared is the text of the name as the
  // file system returns it. A file system or a conversion that changed the spelling of an accent
  // would fail here.
  for (const auto& e : fs::directory_iterator(album)) written.insert(core::name_text(e.path()));
  EXPECT_EQ(written, want);

  for (std::size_t i = 0; i < tracks.size(); ++i) {
    SCOPED_TRACE(titles[i]);
    EXPECT_EQ(sh("flac -t -s " + q(tracks[i])).status, 0);
    const ShellRun tags = sh("metaflac --export-tags-to=- " + q(tracks[i]));
    for (const std::string& tag : {"TITLE=" + titles[i], "ARTIST=" + artist, "ALBUM=" + title}) {
      EXPECT_NE(tags.out.find(tag + "\n"), std::string::npos) << tags.out;
    }
  }
  EXPECT_NEAR(album_peak_db(tracks, /*oversample=*/false), -1.0, 0.02);
}

TEST_F(SplitProgram, AMissingSideWritesTheTracksAndEndsWithTwo) {
  // One recording holds only side A, one long track without a pause, of a two-side release.
  write_side(p_.path("rec/whole.wav"), {40.0}, 23, /*lead_in=*/false);
  // Side A's listed 0:40 is the length of the recording, so the file is used up by Alpha and
  // nothing remains for the 30 seconds of side B.
  p_.serve_release(402, release_document(402, "The Band", "Half Done", {{"A1", "Alpha", "0:40"}, {"B1", "Beta", "0:30"}}));
  const BinaryRun r = p_.run({"split", "--auto", "--release", "402", p_.path("rec/whole.wav").string(), "--out",
                              p_.path("one").string()});
  // Code 2 differs from 1 in that the tracks are there: the export went through, but there is
  // something for the user to look at.
  ASSERT_EQ(r.code, 2) << r.err << r.out;
  EXPECT_NE(r.out.find("Wrote 1 track(s):\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nWarnings\n  - found only 1 of 2 sides in the recording"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(" !\n"), std::string::npos) << "nothing flagged: only the missing side gives 2\n" << r.out;
}

TEST_F(SplitProgram, AStartMovedPastLeadInGrooveAloneEndsWithZero) {
  // With lead-in groove noise the analysis moves each side's start and flags it, which also
  // flags the side's first track; that alone is no reason for exit code 2.
  write_side(p_.path("rec/side-a.wav"), kSideA, 21, /*lead_in=*/true);
  // Both calls write over the fixture's own recordings, at the paths a() and b() return, so the
  // commands below read the versions with groove noise.
  write_side(p_.path("rec/side-b.wav"), kSideB, 22, /*lead_in=*/true);
  const BinaryRun analysed = p_.run({"analyze", "--release", "401", a(), b(), "--json"});
  ASSERT_EQ(analysed.code, 0) << analysed.err;
  const nlohmann::json report = nlohmann::json::parse(analysed.out);
  bool moved = false;
  for (const auto& side : report["sides"]) {
    // A side whose start wasn't moved has nothing to show here and is passed over.
    if (!side["start_flagged"].get<bool>()) continue;
    moved = true;
    EXPECT_TRUE(side["tracks"][0]["flagged"].get<bool>());
    EXPECT_FALSE(side["tracks"][1]["flagged"].get<bool>()) << "the pause is clear";
  }
  // Without this the test could pass without having checked anything: if the analysis flagged
  // neither side, the loop above would skip both and the split would end with 0 anyway.
  ASSERT_TRUE(moved) << analysed.out;

  const BinaryRun r = p_.run({"split", "--auto", "--release", "401", a(), b()});
  EXPECT_EQ(r.code, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("Wrote 4 track(s):\n"), std::string::npos) << r.out;
}

TEST_F(SplitProgram, ACutBetweenTwoPausesScoringAlikeIsNotWrittenAsSure) {
  // A soft passage in the second track scores like the soft pause before it: whichever the
  // cut takes, the run says where else it could be and does not end with 0.
  RecordingSpec recipe;
  recipe.seed = 24;
  recipe.sides = {soft_passage_side({20.0, 24.0}, 38.0, 38.0)};
  const fs::path soft = p_.path("rec/soft.wav");
  write_recording(recipe, soft);
  // The listed times, 20 and 24 seconds, repeat the lengths given to the recipe, so the durations
  // fit the recording and the doubt comes from the two soft places alone.
  p_.serve_release(403, release_document(403, "The Band", "Soft", {{"A1", "Alpha", "0:20"}, {"A2", "Beta", "0:24"}}));

  const BinaryRun analysed = p_.run({"analyze", "--release", "403", soft.string(), "--json"});
  ASSERT_EQ(analysed.code, 0) << analysed.err;
  const nlohmann::json report = nlohmann::json::parse(analysed.out);
  // Cut 1 is where the second track starts, so doubt about the cut shows as a flag on tracks[1].
  EXPECT_TRUE(report["sides"][0]["tracks"][1]["flagged"].get<bool>()) << analysed.out;
  // Holds the complete warning, including the other position, which the test doesn't predict: only
  // its beginning and end are checked. The split below must then print the very same line, which
  // ties its report to that of `analyze`.
  std::string note;
  for (const auto& w : report["warnings"]) {
    if (w.get<std::string>().starts_with("side A: cut 1 could also be at ")) note = w;
  }
  // Has to stop the test: the search in the split's output further down means nothing with an
  // empty note.
  ASSERT_FALSE(note.empty()) << analysed.out;
  EXPECT_TRUE(note.ends_with("; check it")) << note;

  const BinaryRun r = p_.run({"split", "--auto", "--release", "403", soft.string(), "--out", p_.path("soft").string()});
  EXPECT_EQ(r.code, 2) << r.err << r.out;
  EXPECT_NE(r.out.find("Wrote 2 track(s):\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  - " + note + "\n"), std::string::npos) << r.out;
}

TEST_F(SplitProgram, AFailedExportLeavesTheFolderAsItWas) {
  fs::create_directories(album());
  write_file(album() / "03 Gamma.flac", "mine");
  // Taken after the obstacle is in place, and of the whole recordings folder, so that saved cuts
  // left beside the recordings would be noticed as well as files in the album. It holds names and
  // no contents, which is why the bytes of the user's file are checked separately at the end.
  const std::set<std::string> before = tree(p_.path("rec"));
  const BinaryRun r = p_.run({"split", "--auto", "--release", "401", a(), b()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.ends_with("\n"));
  // The leading line break requires the error to start a line of its own, after the progress
  // messages.
  EXPECT_NE(r.err.rfind("\nerror: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("03 Gamma.flac"), std::string::npos) << r.err;
  EXPECT_EQ(tree(p_.path("rec")), before);
  EXPECT_EQ(read_file(album() / "03 Gamma.flac"), "mine");
}

// An --overwrite run killed where names can't be swapped left the first old track only
// under its hidden name, and a temporary file: the next run puts the track back and
// removes the file and the second name of a track in place, and says so before it lists
// what is in the way.
TEST_F(SplitProgram, AnInterruptedOverwriteIsPutBackAndSaidSo) {
  fs::create_directories(album());
  // 01 Alpha.flac is left out on purpose: its old file exists just under the hidden name written
  // below. An old file waits under "." + name + ".old.part", an unfinished new one under "." +
  // name + ".part.flac".
  for (const char* name : {"02 Beta.flac", "03 Gamma.flac", "04 Delta.flac", "folder.jpg"}) {
    write_file(album() / name, "old");
  }
  write_file(album() / ".01 Alpha.flac.old.part", "old first");
  write_file(album() / ".02 Beta.flac.part.flac", "part");
  // An old copy of a track whose new file is in place: it stays, and is named.
  write_file(album() / ".03 Gamma.flac.old.part", "older gamma");
  // A second name of a track never replaced: it goes, and is named.
  fs::create_hard_link(album() / "04 Delta.flac", album() / ".04 Delta.flac.old.part");
  // Run without --overwrite, so the leftovers are dealt with first and the run is refused all the
  // same. Putting files back doesn't depend on the export going ahead.
  const BinaryRun r = p_.run({"split", "--auto", "--release", "401", a(), b()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  // Alpha is in the list of files in the way only because it was put back beforehand; with the two
  // steps exchanged the list would have four entries in place of five. The notes come grouped by
  // what was done, not in the order of the tracks.
  EXPECT_EQ(r.err, "Analyzing 2 file(s)\u2026\n"
                   "note: put back from an interrupted export: " + (album() / "01 Alpha.flac").string() + "\n"
                   "note: removed the unfinished files of an interrupted export: " +
                   (album() / ".02 Beta.flac.part.flac").string() + "\n"
                   "note: removed a second name an interrupted export gave a track in place: " +
                   (album() / ".04 Delta.flac.old.part").string() + "\n"
                   "note: kept from an interrupted export, beside a track in place: " +
                   (album() / ".03 Gamma.flac.old.part").string() + "\n"
                   "Files in the way:\n"
                   "  " + (album() / "01 Alpha.flac").string() + "\n"
                   "  " + (album() / "02 Beta.flac").string() + "\n"
                   "  " + (album() / "03 Gamma.flac").string() + "\n"
                   "  " + (album() / "04 Delta.flac").string() + "\n"
                   "  " + (album() / "folder.jpg").string() + "\n"
                   "error: these files already exist (use --overwrite to replace them)\n");
  // Two names are gone: Beta's unfinished file and Delta's second name, whose content lives on
  // under 04 Delta.flac. Gamma's hidden file has other bytes than the track beside it, so removing
  // it would lose them.
  EXPECT_EQ(tree(album()), (std::set<std::string>{"01 Alpha.flac", "02 Beta.flac", "03 Gamma.flac",
                                                  ".03 Gamma.flac.old.part", "04 Delta.flac",
                                                  "folder.jpg"}));
  EXPECT_EQ(read_file(album() / "01 Alpha.flac"), "old first");
  EXPECT_EQ(read_file(album() / ".03 Gamma.flac.old.part"), "older gamma");
}

// A copy of a recording at a track's name or at one of its hidden names stops the run: the
// error line names the copy as well as the recording, and the notes name the other
// leftovers, which stay as they are.
TEST_F(SplitProgram, TheFileTakenForARecordingIsNamedInTheErrorLine) {
  for (const char* name : {"02 Beta.flac", ".02 Beta.flac.old.part"}) {
    SCOPED_TRACE(name);
    // Clears what the case before left, so that the copy stands at one name at a time.
    fs::remove_all(p_.path("rec/The Band"));
    fs::create_directories(album());
    // A copy shares neither path nor file identity with the recording, so just its content can
    // show that it is the same. The second case places it at a hidden name, which an export would
    // otherwise treat as its own leftover.
    fs::copy_file(a(), album() / name);
    write_file(album() / ".03 Gamma.flac.part.flac", "part");
    const std::set<std::string> before = tree(p_.path("rec"));
    const BinaryRun r = p_.run({"split", "--auto", "--release", "401", a(), b()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    // The unfinished file of Gamma is mentioned but not removed, unlike in the test above: a run
    // that stops for the sake of a recording changes nothing in the folder, as the comparison of
    // the trees confirms.
    EXPECT_EQ(r.err, "Analyzing 2 file(s)\u2026\n"
                     "note: unfinished files of an interrupted export, left as they are: " +
                         (album() / ".03 Gamma.flac.part.flac").string() + "\n"
                         "error: an output file would replace the recording " + a() + ", found at " +
                         (album() / name).string() + "; choose another output folder or template\n");
    EXPECT_EQ(tree(p_.path("rec")), before);
  }
}

// Files in the way stop the run before it says it is writing, also with the level pass
// ahead: they are listed, the error line comes last, and nothing is written.
TEST_F(SplitProgram, FilesInTheWayAreRefusedBeforeWritingIsSaid) {
  struct Case {
    const char* name;
    // Written in the order in which the program lists them, tracks first and the cover last, since
    // the expected text is put together in this order.
    std::vector<std::string> in_the_way;
    std::vector<std::string> options;
  };
  const std::vector<Case> cases = {
      {"a track", {"03 Gamma.flac"}, {}},
      {"a track and the cover, normalised", {"01 Alpha.flac", "folder.jpg"}, {"--normalize"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty album folder; the files of the first would otherwise turn up
    // in the list expected for the second.
    fs::remove_all(p_.path("rec/The Band"));
    fs::create_directories(album());
    std::string listed;
    for (const std::string& name : c.in_the_way) {
      write_file(album() / name, "mine");
      listed += "  " + (album() / name).string() + "\n";
    }
    const std::set<std::string> before = tree(p_.path("rec"));
    std::vector<std::string> args = {"split", "--auto", "--release", "401", a(), b()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const BinaryRun r = p_.run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    // The whole of standard error is compared, which also proves that no "Writing" line came
    // before the refusal.
    EXPECT_EQ(r.err, "Analyzing 2 file(s)\u2026\nFiles in the way:\n" + listed +
                         "error: these files already exist (use --overwrite to replace them)\n");
    EXPECT_EQ(tree(p_.path("rec")), before);
    for (const std::string& name : c.in_the_way) EXPECT_EQ(read_file(album() / name), "mine");
  }
}

// Saved cuts for the two sides as analyze finds them, with side A's cut moved by `shift` frames.
core::SavedCuts saved_cuts_from(const nlohmann::json& report, const std::vector<fs::path>& recordings,
                                std::int64_t shift) {
  std::vector<core::SideState> sides;
  for (const auto& side : report["sides"]) {
    core::SideState s;
    s.name = side["side"];
    s.file_index = side["file_index"];
    s.start = side["start_frame"];
    s.end = side["end_frame"];
    s.track_count = side["tracks"].size();
    // Starts at 1 because the first track begins where the side does, which is no cut: a side of
    // two tracks has one cut, a side of n tracks n - 1.
    for (std::size_t i = 1; i < side["tracks"].size(); ++i) {
      const std::uint64_t frame = side["tracks"][i]["start_frame"];
      // `sides` is still empty while the first side is being built, as the push comes after this
      // loop, so side A alone is shifted and has the last field set. With a shift of 22050 a cut
      // at frame 882000 goes to 904050. The sum is made with signed numbers so that a negative
      // shift works too; it must not go below frame 0.
      s.cuts.push_back({sides.empty() ? static_cast<std::uint64_t>(static_cast<std::int64_t>(frame) + shift) : frame,
                        1.0, false, sides.empty()});
    }
    sides.push_back(s);
  }
  // The cuts are tied to release 401 and to the recordings in the order given. Passing the same
  // files in another order makes saved cuts that don't fit the run, which one of the tests below
  // relies on.
  auto saved = core::new_saved_cuts(401, recordings, sides);
  EXPECT_TRUE(saved.has_value());
  return *saved;
}

// Reads the total from the FLAC header without decoding. It counts samples per channel, which is
// the same as frames, so it can be compared with end - start. If metaflac prints no number,
// std::stoull throws and the test fails there.
std::uint64_t flac_samples(const fs::path& f) {
  return std::stoull(sh("metaflac --show-total-samples " + q(f)).out);
}

TEST_F(SplitProgram, TwoRunsIntoOneFolderLeaveOneWholeAlbum) {
  if (!require_checkers({"flac", "metaflac"})) return;
  const BinaryRun analysed = p_.run({"analyze", "--release", "401", a(), b(), "--json"});
  ASSERT_EQ(analysed.code, 0) << analysed.err;
  const nlohmann::json report = nlohmann::json::parse(analysed.out);

  // Started together, the runs overlap somewhere between the analysis and the commit;
  // wherever they do, one writes the album and the other is refused without touching it.
  BinaryRun runs[2];
  {
    // The thread is joined at the end of the enclosing block, so both results are complete before
    // they are read. Each run fills its own element of the array, and nothing else is shared
    // between the two.
    std::jthread first([&] { runs[0] = p_.run({"split", "--auto", "--release", "401", a(), b()}); });
    runs[1] = p_.run({"split", "--auto", "--release", "401", a(), b()});
  }
  // If both runs succeeded, `lost` would be the second with code 0; if both failed, `won` would be
  // the second with another code. Either way one of the two assertions below fails.
  const BinaryRun& won = runs[0].code == 0 ? runs[0] : runs[1];
  const BinaryRun& lost = runs[0].code == 0 ? runs[1] : runs[0];
  ASSERT_EQ(won.code, 0) << runs[0].err << runs[1].err;
  ASSERT_EQ(lost.code, 1) << lost.err;
  // Cuts out the last error line, the + 1 stepping over the line break before it. Without such a
  // line rfind gives npos, npos + 1 wraps to 0, and the whole of standard error is kept, which
  // then matches none of the accepted refusals and is shown.
  const std::string refusal = lost.err.substr(lost.err.rfind("\nerror: ") + 1);
  const bool locked = refusal == "error: another export is writing into " + album().string() +
                                     "; try again when it has finished\n";
  // The loser may also arrive once the lock is free again: it then finds the album when it checks
  // for files in the way, or meets an existing name later, at the level of the file system.
  const bool came_after = refusal.starts_with("error: these files already exist") ||
                          refusal.ends_with(": File exists\n");
  EXPECT_TRUE(locked || came_after) << refusal;

  const std::vector<std::string> names = {"01 Alpha.flac", "02 Beta.flac", "03 Gamma.flac", "04 Delta.flac"};
  EXPECT_EQ(tree(album()), (std::set<std::string>{names[0], names[1], names[2], names[3], "folder.jpg"}));
  // A file that decodes without error could still be too short, so its length is compared with the
  // analysis as well.
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(sh("flac -t -s " + q(album() / names[i])).status, 0);
    const nlohmann::json& t = report["sides"][i / 2]["tracks"][i % 2];
    const std::uint64_t start = t["start_frame"], end = t["end_frame"];
    EXPECT_EQ(flac_samples(album() / names[i]), end - start);
  }
  EXPECT_EQ(read_file(album() / "folder.jpg"), kCover);
}

TEST_F(SplitProgram, AutoTakesUpUsableSavedCutsAndIgnoresOthers) {
  if (!require_checkers({"metaflac"})) return;
  const BinaryRun analysed = p_.run({"analyze", "--release", "401", a(), b(), "--json"});
  ASSERT_EQ(analysed.code, 0) << analysed.err;
  const nlohmann::json report = nlohmann::json::parse(analysed.out);
  // A track ends where the next one starts, so a2_start - a1_start is Alpha's length with the
  // automatic cuts. It is 22050 frames longer when the shifted cut was used, which is how the runs
  // below are told apart.
  const std::uint64_t a1_start = report["sides"][0]["tracks"][0]["start_frame"];
  const std::uint64_t a2_start = report["sides"][0]["tracks"][1]["start_frame"];
  // The saved cuts stand beside the first recording and carry its full name, extension included.
  // Every run below has its own --out folder, so that none is refused because of an earlier album.
  const fs::path sidecar = p_.path("rec/side-a.wav.varnalo.json");
  const std::int64_t shift = 22050;  // half a second later

  // Made for these recordings: used, with the edited cut.
  ASSERT_TRUE(core::write_saved_cuts(sidecar, saved_cuts_from(report, {a(), b()}, shift)).has_value());
  BinaryRun r = p_.run({"split", "--auto", "--release", "401", a(), b(), "--out", p_.path("resumed").string()});
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  EXPECT_EQ(r.err, "Analyzing 2 file(s)\u2026\nUsing the saved cuts in " + sidecar.string() +
                       ".\nWriting 4 track(s)\u2026\n");
  const fs::path resumed = p_.path("resumed/The Band/1984 - Two Sides");
  EXPECT_EQ(flac_samples(resumed / "01 Alpha.flac"), a2_start + 22050 - a1_start);

  // The same under the older name: taken over, then used.
  const fs::path legacy = p_.path("rec/side-a.wav.varnal.json");
  // Moved and not copied, so the current name is free. The program is expected to rename the file
  // back before using it: its message gives the current name, and the older one is gone
  // afterwards.
  fs::rename(sidecar, legacy);
  r = p_.run({"split", "--auto", "--release", "401", a(), b(), "--out", p_.path("legacy").string()});
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  EXPECT_EQ(r.err, "Analyzing 2 file(s)\u2026\nUsing the saved cuts in " + sidecar.string() +
                       ".\nWriting 4 track(s)\u2026\n");
  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_EQ(flac_samples(p_.path("legacy/The Band/1984 - Two Sides/01 Alpha.flac")), a2_start + 22050 - a1_start);

  // --fresh: no message, the fresh cuts, and the sidecar stays where it is.
  r = p_.run({"split", "--auto", "--fresh", "--release", "401", a(), b(), "--out", p_.path("fresh").string()});
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  EXPECT_EQ(r.err, "Analyzing 2 file(s)\u2026\nWriting 4 track(s)\u2026\n");
  EXPECT_EQ(flac_samples(p_.path("fresh/The Band/1984 - Two Sides/01 Alpha.flac")), a2_start - a1_start);
  EXPECT_TRUE(fs::exists(sidecar));

  // Made for other recordings: a warning, the fresh cuts, the sidecar left alone.
  ASSERT_TRUE(core::write_saved_cuts(sidecar, saved_cuts_from(report, {b(), a()}, shift)).has_value());
  r = p_.run({"split", "--auto", "--release", "401", a(), b(), "--out", p_.path("other").string()});
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  EXPECT_EQ(r.err, "Analyzing 2 file(s)\u2026\nwarning: ignoring the saved cuts in " + sidecar.string() +
                       ": they were made for other recordings\nWriting 4 track(s)\u2026\n");
  EXPECT_EQ(flac_samples(p_.path("other/The Band/1984 - Two Sides/01 Alpha.flac")), a2_start - a1_start);
  EXPECT_TRUE(fs::exists(sidecar));
  // Being ignored also means not being set aside under another name.
  EXPECT_FALSE(fs::exists(p_.path("rec/side-a.wav.varnalo.json.bak")));

  // A folder in its place can't be read: a warning, the fresh cuts, the folder left alone.
  fs::remove(sidecar);
  fs::create_directory(sidecar);
  r = p_.run({"split", "--auto", "--release", "401", a(), b(), "--out", p_.path("folder").string()});
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  EXPECT_EQ(r.err, "Analyzing 2 file(s)\u2026\nwarning: ignoring the saved cuts in " + sidecar.string() +
                       ": could not read " + sidecar.string() + ": is a directory\nWriting 4 track(s)\u2026\n");
  EXPECT_EQ(flac_samples(p_.path("folder/The Band/1984 - Two Sides/01 Alpha.flac")), a2_start - a1_start);
  EXPECT_TRUE(fs::is_directory(sidecar));
}

TEST_F(SplitProgram, OneRecordingGivenTwiceWritesNothing) {
  fs::create_hard_link(a(), p_.path("rec/hard.wav"));
  // This one lies outside the recordings folder and is a file of its own, so neither its path nor
  // its identity links it to a(); the content does.
  fs::copy_file(a(), p_.path("copy-of-a.wav"));
  // Needed for the spelling with ".." below: on POSIX systems the path resolves only if the folder
  // it steps back out of exists.
  fs::create_directory(p_.path("rec/sub"));
  std::vector<std::string> seconds = {a(), (p_.path("rec") / "." / "side-a.wav").string(),
                                      (p_.path("rec/sub") / ".." / "side-a.wav").string(),
                                      p_.path("rec/hard.wav").string(), p_.path("copy-of-a.wav").string()};
  // Where a symbolic link can't be made this spelling is left out and the others are still tested.
  if (made_symlink(a(), p_.path("rec/link.wav"))) seconds.push_back(p_.path("rec/link.wav").string());
  const std::set<std::string> before = tree(p_.path("rec"));
  for (const std::string& second : seconds) {
    SCOPED_TRACE(second);
    const BinaryRun r = p_.run({"split", "--auto", "--release", "401", a(), second});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    // The second path is repeated as it was typed and not in resolved form. There is no
    // "Analyzing" line, so the check comes before the analysis.
    EXPECT_EQ(r.err, "error: " + a() + " and " + second + " are the same recording\n");
    EXPECT_EQ(tree(p_.path("rec")), before) << "no track, no saved cuts";
  }
}

TEST_F(SplitProgram, ARecordingWithNoAudioWritesNothing) {
  // Changes side B alone. Side A stays usable, and the run must still write none of its tracks.
  unfinish_header(p_.path("rec/side-b.wav"));
  const std::set<std::string> before = tree(p_.path("rec"));
  const BinaryRun r = p_.run({"split", "--auto", "--release", "401", a(), b()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Analyzing 2 file(s)\u2026\nerror: " + b() + " holds no audio: its header was never finished\n");
  EXPECT_EQ(tree(p_.path("rec")), before);
  // The cover is needed by the export alone, so no request for it shows that the run ended
  // earlier.
  EXPECT_EQ(p_.discogs.requests_to("/images/cover.jpg").size(), 0U) << "stopped before the export";
}

TEST_F(SplitProgram, ARecordingWithFewerFramesThanItsTracksWritesNothing) {
  // The values alternate between left and right, so two of them make one frame and six make three.
  const std::vector<std::int32_t> one_frame = {1000, -1000};
  const std::vector<std::int32_t> three_frames = {1000, -1000, 2000, -2000, 3000, -3000};
  write_file(p_.path("rec/short-b.wav"), audio::simple_wav(2, 44100, 16, one_frame));
  write_file(p_.path("rec/whole.wav"), audio::simple_wav(2, 44100, 16, three_frames));
  const std::string short_b = p_.path("rec/short-b.wav").string();
  const std::string whole = p_.path("rec/whole.wav").string();
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::string err;  // all of standard error
  };
  // Each track needs at least one frame, and both cases stay one short or more: 1 frame for the 2
  // tracks of side B, 3 frames for the 4 tracks of the release. In the second case a single file
  // stands for both sides, so the tracks of the whole release count.
  const std::vector<Case> cases = {
      {"a side of two tracks in one frame", {a(), short_b},
       "Analyzing 2 file(s)\u2026\nerror: " + short_b + " holds 1 frame(s), too few for its 2 tracks\n"},
      {"the whole record of four tracks in three frames", {whole},
       "Analyzing 1 file(s)\u2026\nerror: " + whole + " holds 3 frame(s), too few for its 4 tracks\n"},
  };
  const std::set<std::string> before = tree(p_.path("rec"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"split", "--auto", "--release", "401"};
    args.insert(args.end(), c.files.begin(), c.files.end());
    const BinaryRun r = p_.run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(tree(p_.path("rec")), before) << "no track, no saved cuts";
  }
  EXPECT_EQ(p_.discogs.requests_to("/images/cover.jpg").size(), 0U) << "stopped before the export";
}

TEST_F(SplitProgram, ChecksComeBeforeAnyDiscogsRequestOrAudio) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string config;
    // 1 when the run can't go ahead as things stand, such as without a terminal or with a template
    // that can't be used; 2 when the options contradict each other.
    int code;
    // A part only, as some messages contain the path of the settings file.
    std::string err_part;
  };
  // The first case also has --true-peak without --normalize, which the second reports with code 2;
  // the missing terminal is reported first. In the third, --no-normalize overrides the setting
  // that is on. In the last, track 01 titled Intro turns the template into ".01
  // Intro.flac.part.flac", which the next export would take for an unfinished file of its own.
  const std::vector<Case> cases = {
      {"no terminal for a review", {"split", "--release", "401", "--true-peak", a(), b()}, "", 1,
       "error: review needs an interactive terminal; run split in one, or add --auto to use the automatic cuts "
       "without review\n"},
      {"true peak without normalising", {"split", "--auto", "--to-24-bit", "--true-peak", a()}, "", 2,
       "--true-peak needs --normalize (or the normalize setting on)"},
      {"24 bits without normalising", {"split", "--auto", "--no-normalize", "--to-24-bit", a()}, "normalize = true\n",
       2, "--to-24-bit needs --normalize (or the normalize setting on)"},
      {"bad template", {"split", "--auto", "--release", "401", a(), b()}, "output-template = \"{nope}.{ext}\"\n", 1,
       "error: output-template in "},
      {"a template naming tracks like hidden files", {"split", "--auto", "--release", "401", a(), b()},
       "output-template = \".{track} {title}.{ext}.part.{ext}\"\n", 1,
       ": template '.{track} {title}.{ext}.part.{ext}' can name a track '.01 Intro.flac.part.flac', which has "
       "the form of the hidden names an export keeps its unfinished files and old tracks under\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p_.write_config(c.config);
    // Starts the count anew, so that the zero expected below speaks for this run alone.
    p_.discogs.clear_requests();
    const BinaryRun r = p_.run(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
    // The "Analyzing" message comes before the audio is analysed, so its absence shows that the
    // refusal came earlier.
    EXPECT_EQ(r.err.find("Analyzing"), std::string::npos) << r.err;
    EXPECT_EQ(p_.discogs.request_count(), 0U);
  }
}

}  // namespace
}  // namespace varnalo::test::split_tests
