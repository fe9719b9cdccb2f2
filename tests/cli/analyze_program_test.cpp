// `varnalo analyze` end to end on generated two-side recordings: the table, the JSON
// document with cuts near the generator's truth, the error lines of bad input, and a
// standard output that cannot be written, in analyze and the other commands.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/cli/analyze_fixture.h"
#include "tests/cli/program.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/symlinks.h"

namespace varnalo::test {
namespace {

namespace fs = std::filesystem;

// Each cut (the end of one track, the start of the next) lies in the pause between them,
// give or take half a second.
void expect_cuts_near_truth(const nlohmann::json& side, const SideTruth& truth) {
  // Both counts must match before the loop, which uses the same index for tracks and pauses.
  const auto& tracks = side["tracks"];
  ASSERT_EQ(tracks.size(), truth.tracks.size());
  // Writing i + 1 < size keeps an empty list from wrapping around, as size - 1 would. Two tracks
  // give one cut to check.
  for (std::size_t i = 0; i + 1 < tracks.size(); ++i) {
    SCOPED_TRACE(i);
    const double cut = tracks[i]["end"].get<double>();
    // Exact equality is meant: neighbouring tracks share one cut, with no gap or overlap between
    // them.
    EXPECT_EQ(cut, tracks[i + 1]["start"].get<double>());
    EXPECT_GE(cut, truth.pauses[i].start - 0.5);
    EXPECT_LE(cut, truth.pauses[i].end + 0.5);
  }
}

TEST_F(AnalyzeProgram, JsonDocumentInItsFixedOrderWithCutsInThePauses) {
  const BinaryRun r = p_.run({"analyze", "--release", "401", a(), b(), "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "Analyzing 2 file(s)\u2026\n");
  // The document must end with its closing brace and a single newline, with nothing printed after
  // it.
  ASSERT_TRUE(r.out.ends_with("\n}\n"));

  // Top-level keys as printed, then the release summary's.
  std::vector<std::string> top;
  // The keys are picked from the raw text because nlohmann::json sorts object keys when parsing,
  // which would hide the printed order. Only a line indented by exactly two spaces matches; nested
  // keys sit deeper. Adding 4 steps over the newline, the two spaces and the quote to the first
  // letter of the key.
  for (std::size_t pos = 0; (pos = r.out.find("\n  \"", pos)) != std::string::npos;) {
    pos += 4;
    top.push_back(r.out.substr(pos, r.out.find('"', pos) - pos));
  }
  EXPECT_EQ(top, (std::vector<std::string>{"attribution", "release", "files", "sides", "warnings", "missing_sides"}));
  EXPECT_NE(r.out.find("  \"release\": {\n    \"id\": 401,\n    \"artist\": \"The Band\",\n    \"title\": \"Two "
                       "Sides\",\n    \"year\": 1984,\n    \"country\": \"UK\",\n    \"catno\": null,\n    \"url\": "
                       "\"https://www.discogs.com/release/401\"\n  },"),
            std::string::npos)
      << r.out;
  // The quotes in this title must arrive escaped, or the document would not parse.
  EXPECT_NE(r.out.find("\"title\": \"Beta \\\"B\\\"\""), std::string::npos);

  const nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["attribution"], "Data provided by Discogs.");
  ASSERT_EQ(doc["files"].size(), 2U);
  EXPECT_EQ(doc["files"][0]["path"], a());
  // The frame count comes from the generator's record of side A, so it follows the fixture if the
  // durations change.
  EXPECT_EQ(doc["files"][0]["info"], nlohmann::json::parse(R"({"container": "wav", "sample_rate": 44100,
      "channels": 2, "bits_per_sample": 16, "format": "int", "frames": )" + std::to_string(truth_a_.frames) + "}"));
  ASSERT_EQ(doc["sides"].size(), 2U);
  EXPECT_EQ(doc["sides"][0]["side"], "A");
  EXPECT_EQ(doc["sides"][0]["file_index"], 0);
  EXPECT_EQ(doc["sides"][1]["side"], "B");
  EXPECT_EQ(doc["sides"][1]["file_index"], 1);
  // The listed track lengths of side A added up: 0:20 + 0:24 = 44 seconds.
  EXPECT_EQ(doc["sides"][0]["expected_duration"], 44.0);
  // Seconds must be printed as a float even when the value is whole, and frames as an unsigned
  // integer, so readers meet one type per field.
  EXPECT_TRUE(doc["sides"][0]["start"].is_number_float());
  EXPECT_TRUE(doc["sides"][0]["start_frame"].is_number_unsigned());
  EXPECT_EQ(doc["missing_sides"], 0);
  EXPECT_TRUE(doc["warnings"].is_array());
  // Each file was generated on its own with one side, so side B is also sides[0] of its own truth.
  expect_cuts_near_truth(doc["sides"][0], truth_a_.sides[0]);
  expect_cuts_near_truth(doc["sides"][1], truth_b_.sides[0]);
  EXPECT_FALSE(fs::exists(p_.path("side-a.wav.varnalo.json"))) << "analyze writes no saved cuts";
}

TEST_F(AnalyzeProgram, TextTableNamesFilesSidesAndTracks) {
  const BinaryRun r = p_.run({"analyze", "--release", "401", a(), b()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("The Band \u2013 Two Sides \u00b7 1984 \u00b7 UK \u00b7 Discogs 401\n\nside-a.wav "
                                "\u00b7 WAV 16-bit / 44.1 kHz stereo \u00b7 "))
      << r.out;
  // The fragments leave out the measured values, which depend on the analysis. They do fix the
  // column padding: "Alpha" is followed by three spaces to reach the eight characters of Beta "B",
  // the longest title on that side.
  for (const char* part : {"\n  Side A  audio ", ", listed 0:44, ", "\n      #  Pos   Title    ",
                           "\n      1  A1    Alpha   ", "\n      2  A2    Beta \"B\"", "\nside-b.wav \u00b7 ",
                           "\n  Side B  audio ", "\n      2  B2    Delta   "}) {
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
  }
  EXPECT_TRUE(r.out.ends_with("\nData provided by Discogs. https://www.discogs.com/release/401\n")) << r.out;
}

TEST_F(AnalyzeProgram, AFileNameReadsInTheHeadingAsOnEveryOtherLineAndExactlyInJson) {
  struct Case {
    const char* name;
    std::string file;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"an override that would show the rest of the line backwards", "side\u202Ea.wav", "side<U+202E>a.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The helper copies side A to the given name and the copy fails if the target exists, so each
    // case needs a file name of its own.
    expect_name_shown(c.file, c.shown);
  }
}

TEST_F(AnalyzeProgram, BadInputGivesOneErrorLineAndNoOutput) {
  // The length is passed because the bytes include zeros; without it the string would stop after
  // five characters. The file breaks off right after the "fmt " chunk id, before any format or
  // audio data.
  write_file(p_.path("damaged.wav"), std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // Left empty, it asks only for a single error line with no "Analyzing" line before it, for
    // cases whose wording is not fixed here.
    std::string err;  // all of standard error
  };
  // Whether "Analyzing" comes first shows how far a run got. The wrong file count and the missing
  // file are refused before that line; the damaged file and the folder are found out after it.
  const std::vector<Case> cases = {
      {"file count before any audio", {"analyze", "--release", "401", a(), b(), a()},
       "error: got 3 files for a release with 2 sides: give one file per side, or one file for the whole album\n"},
      {"not a release reference", {"analyze", "--release", "master/12", a()}, ""},
      // Found missing when the two are told apart, before any analysis.
      {"missing file", {"analyze", "--release", "401", a(), p_.path("gone.wav").string()},
       "error: could not read " + p_.path("gone.wav").string() + ": No such file or directory\n"},
      {"damaged file", {"analyze", "--release", "401", p_.path("damaged.wav").string()},
       "Analyzing 1 file(s)\u2026\nerror: " + p_.path("damaged.wav").string() + ": damaged audio file: missing audio data\n"},
      {"a folder in a file's place", {"analyze", "--release", "401", p_.dir().string()},
       "Analyzing 1 file(s)\u2026\nerror: could not read " + p_.dir().string() + ": Is a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_one_error_line(c.args, c.err);
  }
}

// Every file beside the recordings, with its size: what a run left there. The program's
// own folders (the Discogs cache) are left out.
std::map<std::string, std::uintmax_t> listing(const fs::path& dir) {
  std::map<std::string, std::uintmax_t> out;
  for (auto e = fs::recursive_directory_iterator(dir); e != fs::recursive_directory_iterator(); ++e) {
    // Names are relative to the listed folder, so only a cache or config folder directly inside it
    // is skipped; one further down would be listed.
    const std::string name = fs::relative(e->path(), dir).string();
    if (name == "cache" || name == "config") {
      // Stops the iterator from entering the folder on its next step. Without it, the skipped
      // folder's files would still be listed under their longer names.
      e.disable_recursion_pending();
      continue;
    }
    // Folders are entered with size 0, so a newly made empty folder also shows up as a difference.
    out[name] = e->is_regular_file() ? e->file_size() : 0;
  }
  return out;
}

TEST_F(AnalyzeProgram, OneRecordingGivenTwiceIsRefusedBeforeAnyAudioIsRead) {
  fs::create_hard_link(a(), p_.path("hard.wav"));
  fs::create_directories(p_.path("copy"));
  fs::copy_file(a(), p_.path("copy/side-a.wav"));
  // Joining with "." keeps the dot in the path, so the two arguments differ as text while naming
  // one file.
  const std::string dotted = (p_.dir() / "." / "side-a.wav").string();
  struct Case {
    const char* name;
    std::string second;
  };
  std::vector<Case> cases = {
      {"the same path", a()},
      {"through ./", dotted},
      {"a hard link", p_.path("hard.wav").string()},
      {"a copy", p_.path("copy/side-a.wav").string()},
  };
  // The case is added only where the link could be made, so the rest of the test still runs on
  // systems that refuse symbolic links.
  if (made_symlink(a(), p_.path("link.wav"))) cases.push_back({"a symbolic link", p_.path("link.wav").string()});
  // Taken after all the links and copies are in place, so any difference at the end comes from the
  // runs themselves.
  const auto before = listing(p_.dir());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool json : {false, true}) {
      std::vector<std::string> args = {"analyze", "--release", "401", a(), c.second};
      if (json) args.push_back("--json");
      const BinaryRun r = p_.run(args);
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.out, "");
      // The whole of standard error is compared, so an "Analyzing" line would fail the test. The
      // second file is named as it was given and not by the file it resolves to.
      EXPECT_EQ(r.err, "error: " + a() + " and " + c.second + " are the same recording\n");
    }
  }
  EXPECT_EQ(listing(p_.dir()), before);
}

TEST_F(AnalyzeProgram, ACopyWithOneSampleChangedIsAnotherRecording) {
  std::string bytes = read_file(a());
  // Flips the lowest bit of one byte in the middle of the file, far past the header. The length
  // stays the same, so the two files can be told apart only by their content.
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
  write_file(p_.path("retouched.wav"), bytes);
  const BinaryRun r = p_.run({"analyze", "--release", "401", a(), p_.path("retouched.wav").string()});
  EXPECT_EQ(r.code, 0);
  // Progress is all that standard error may hold: the near-copy is accepted without a warning
  // there.
  EXPECT_EQ(r.err, "Analyzing 2 file(s)\u2026\n");
}

TEST_F(AnalyzeProgram, ARecordingWithNoAudioIsNamedAndNothingIsShown) {
  // A header of no frames whose file ends there, and two left unfinished by a recorder.
  write_file(p_.path("empty.wav"), read_file(a()).substr(0, 40) + std::string(4, '\0'));
  fs::copy_file(a(), p_.path("crashed.wav"));
  unfinish_header(p_.path("crashed.wav"));
  // The fixture writes only WAV files, so the AIFF is generated here, with the same track lengths
  // as side A.
  RecordingSpec aiff;
  aiff.container = GenContainer::Aiff;
  aiff.sides = {typical_side(kSideA)};
  write_recording(aiff, p_.path("crashed.aiff"));
  unfinish_header(p_.path("crashed.aiff"));
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::string err;  // all of standard error
  };
  // An unfinished header has its own ending, so the user can tell a broken-off recording from one
  // that is merely empty.
  const std::string unfinished = " holds no audio: its header was never finished\n";
  const std::vector<Case> cases = {
      {"a WAV of no frames", {p_.path("empty.wav").string()},
       "Analyzing 1 file(s)\u2026\nerror: " + p_.path("empty.wav").string() + " holds no audio\n"},
      {"an unfinished WAV", {p_.path("crashed.wav").string()},
       "Analyzing 1 file(s)\u2026\nerror: " + p_.path("crashed.wav").string() + unfinished},
      {"an unfinished WAV as side B", {a(), p_.path("crashed.wav").string()},
       "Analyzing 2 file(s)\u2026\nerror: " + p_.path("crashed.wav").string() + unfinished},
      {"an unfinished AIFF", {p_.path("crashed.aiff").string()},
       "Analyzing 1 file(s)\u2026\nerror: " + p_.path("crashed.aiff").string() + unfinished},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"analyze", "--release", "401"};
    args.insert(args.end(), c.files.begin(), c.files.end());
    const BinaryRun r = p_.run(args);
    EXPECT_EQ(r.code, 1);
    // This also covers the case where side A is good: one unusable file must keep the whole result
    // from being printed.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(AnalyzeProgram, ARecordingWithFewerFramesThanItsTracksIsNamedAndNothingIsShown) {
  // Two samples in two channels make one frame. Side B lists two tracks, so there is not even one
  // frame for each.
  const std::vector<std::int32_t> one_frame = {1000, -1000};
  write_file(p_.path("short-b.wav"), audio::simple_wav(2, 44100, 16, one_frame));
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json);
    std::vector<std::string> args = {"analyze", "--release", "401", a(), p_.path("short-b.wav").string()};
    if (json) args.emplace_back("--json");
    const BinaryRun r = p_.run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    // The "Analyzing" line comes first here because the frame count is compared with the track
    // list only once the run is under way.
    EXPECT_EQ(r.err, "Analyzing 2 file(s)\u2026\nerror: " + p_.path("short-b.wav").string() +
                         " holds 1 frame(s), too few for its 2 tracks\n");
  }
}

TEST_F(AnalyzeProgram, AFullStandardOutputIsNamedWithItsReasonInEveryCommand) {
  // Both forms of analyze are listed beside commands that print only a little text, as even a
  // short output must have its write failure noticed.
  const std::vector<std::vector<std::string>> commands = {
      {"analyze", "--release", "401", a(), b()},
      {"analyze", "--release", "401", a(), b(), "--json"},
      {"identify", "--release", "401"},
      {"config", "show"},
      {"config", "path"},
      {"completions", "bash"},
      {"help"},
      {"--version"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args.front() + " " + args.back());
    // On Linux, /dev/full accepts being opened and fails each write with "No space left on
    // device", so the error appears only when output is written.
    const BinaryRun r = p_.run(args, "/dev/full");
    EXPECT_EQ(r.code, 1);
    // The run's progress lines may come first; the error line is the last.
    EXPECT_TRUE(r.err.ends_with("\nerror: could not write to standard output: No space left on device\n") ||
                r.err == "error: could not write to standard output: No space left on device\n")
        << r.err;
  }
}

TEST_F(AnalyzeProgram, SeveralMatchesWithoutATerminalListTheCandidates) {
  p_.discogs.answer("/database/search", FakeAnswer::json(search_document({{401, "The Band - Two Sides"},
                                                                          {402, "The Band - Two Sides (Remaster)"}})));
  // The fixture already serves release 401. The second candidate needs its own document with track
  // lengths, so that both can be scored against the recordings.
  p_.serve_release(402, release_document(402, "The Band", "Two Sides", kTracks));
  const BinaryRun r = p_.run({"analyze", "--search", "The Band", a(), b()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  // The order is part of the check: the files are announced before the search, and the error
  // follows both.
  const std::string head =
      "Analyzing 2 file(s)\u2026\nSearching Discogs for \u201cThe Band\u201d\u2026\n"
      "error: several releases match; pick one in an interactive terminal, or pass it with --release:\n";
  // Has to hold before going on, because the candidate list is cut out by the length of this
  // opening.
  ASSERT_TRUE(r.err.starts_with(head)) << r.err;
  EXPECT_TRUE(r.err.ends_with("\nData provided by Discogs.\n")) << r.err;
  const std::string list = r.err.substr(head.size());
  EXPECT_NE(list.find("  \u00b1"), std::string::npos) << "scored against the recordings: " << list;
  // The search answer writes the title with a plain hyphen, while the list shows an en dash
  // between artist and title, as the table heading does.
  EXPECT_NE(list.find("    401  The Band \u2013 Two Sides"), std::string::npos) << list;
  EXPECT_NE(list.find("    402  The Band \u2013 Two Sides (Remaster)"), std::string::npos) << list;
}

}  // namespace
}  // namespace varnalo::test
