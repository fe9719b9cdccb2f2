// `varnalo split --auto` end to end on generated recordings: named, tagged, verified files
// checked with flac, metaflac, ffprobe and sox; normalisation; the exit codes; nothing left
// behind when the export fails; saved cuts taken up or ignored.
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/audio/reader.h"
#include "core/saved_cuts.h"
#include "tests/cli/program.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/installed.h"
#include "tests/support/shell.h"
#include "tests/support/tmux.h"

namespace varnalo::test {
namespace {

namespace fs = std::filesystem;

const std::vector<double> kSideA = {20.0, 24.0};
const std::vector<double> kSideB = {22.0, 18.0};
const std::vector<DocTrack> kTracks = {
    {"A1", "Alpha", "0:20"}, {"A2", "Beta", "0:24"}, {"B1", "Gamma", "0:22"}, {"B2", "Delta", "0:18"}};

// A JPEG as far as its signature and frame header go: 32 wide, 16 high.
const std::string kCover = std::string(
    "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
    "\xFF\xC0\x00\x11\x08\x00\x10\x00\x20\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01\xFF\xD9",
    41);

// Runs a command line through sh; standard error joins standard output.
test::ShellRun sh(const std::string& command) { return test::run_shell(command); }

std::string q(const fs::path& p) { return testing::shell_quote(p.string()); }

std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.insert(fs::relative(e.path(), root).string());
  return out;
}

// The album's largest sample peak in dBFS as sox measures it; with `oversample`, at four
// times the rate, which comes close to the true peak.
double album_peak_db(const std::vector<fs::path>& files, bool oversample) {
  double peak = -200.0;
  for (const fs::path& f : files) {
    const test::ShellRun s = sh("sox " + q(f) + " -n " + (oversample ? "rate -v 176400 " : "") + "stats");
    const std::size_t at = s.out.find("Pk lev dB");
    EXPECT_NE(at, std::string::npos) << s.out;
    if (at == std::string::npos) continue;
    peak = std::max(peak, std::stod(s.out.substr(at + 9)));
  }
  return peak;
}

class SplitProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(p_.path("rec"));
    write_side(p_.path("rec/side-a.wav"), kSideA, 21, /*lead_in=*/false);
    write_side(p_.path("rec/side-b.wav"), kSideB, 22, /*lead_in=*/false);
    std::string doc = release_document(401, "The Band", "Two Sides", kTracks);
    nlohmann::json j = nlohmann::json::parse(doc);
    j["images"] = {{{"type", "primary"}, {"uri", p_.discogs.url("/images/cover.jpg")}}};
    p_.serve_release(401, j.dump());
    p_.discogs.answer("/images/cover.jpg", FakeAnswer::bytes(kCover, "image/jpeg"));
  }
  std::string a() const { return p_.path("rec/side-a.wav").string(); }
  std::string b() const { return p_.path("rec/side-b.wav").string(); }
  fs::path album() const { return p_.path("rec/The Band/1984 - Two Sides"); }

  Program p_;
};

TEST_F(SplitProgram, AutoWritesNamedTaggedVerifiedFlacWithTheCover) {
  if (!require_programs({"flac", "metaflac", "ffprobe"})) return;
  const BinaryRun analysed = p_.run({"analyze", "--release", "401", a(), b(), "--json"});
  ASSERT_EQ(analysed.code, 0) << analysed.err;
  const nlohmann::json report = nlohmann::json::parse(analysed.out);

  const BinaryRun r = p_.run({"split", "--auto", "--release", "401", a(), b()});
  ASSERT_EQ(r.code, 0) << r.err << r.out;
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
  EXPECT_EQ(tree(album()), (std::set<std::string>{names[0], names[1], names[2], names[3], "folder.jpg"}));
  EXPECT_EQ(read_file(album() / "folder.jpg"), kCover);

  const std::vector<std::string> titles = {"Alpha", "Beta", "Gamma", "Delta"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const fs::path f = album() / names[i];
    EXPECT_EQ(sh("flac -t -s " + q(f)).status, 0);
    const test::ShellRun tags = sh("metaflac --export-tags-to=- " + q(f));
    for (const std::string& want : {"TITLE=" + titles[i], std::string("ARTIST=The Band"),
                                    std::string("ALBUM=Two Sides"), "TRACKNUMBER=" + std::to_string(i + 1)}) {
      EXPECT_NE(tags.out.find(want + "\n"), std::string::npos) << tags.out;
    }
    const test::ShellRun pictures = sh("metaflac --list --block-type=PICTURE " + q(f));
    EXPECT_NE(pictures.out.find("MIME type: image/jpeg"), std::string::npos) << pictures.out;
    EXPECT_NE(pictures.out.find("width: 32"), std::string::npos) << pictures.out;
    const test::ShellRun probe = sh("ffprobe -v error -show_entries format_tags=title -of default=nw=1:nk=1 " + q(f));
    EXPECT_EQ(probe.out, titles[i] + "\n");

    // The decoded samples are exactly the source's frames of the track.
    const nlohmann::json& t = report["sides"][i / 2]["tracks"][i % 2];
    const std::uint64_t start = t["start_frame"], end = t["end_frame"];
    const std::string source = i < 2 ? a() : b();
    const fs::path decoded = p_.path("decoded.raw");
    ASSERT_EQ(sh("flac -d -s -f --force-raw-format --endian=little --sign=signed -o " + q(decoded) + " " + q(f)).status,
              0);
    const std::string pcm = read_file(decoded);
    auto reader = core::audio::open_recording(source);
    ASSERT_TRUE(reader.has_value());
    // 16-bit stereo WAV written by the generator: a 44-byte header, then the frames.
    const std::string whole = read_file(source);
    EXPECT_EQ(pcm.size(), (end - start) * 4);
    EXPECT_TRUE(pcm == whole.substr(whole.size() - reader->audio_info().frames * 4 + start * 4, (end - start) * 4))
        << "decoded audio differs from the source range";
  }
}

TEST_F(SplitProgram, NormalisedWavReachesMinusOneDecibelAlbumPeak) {
  if (!require_programs({"ffprobe", "sox"})) return;
  struct Case {
    const char* name;
    std::vector<std::string> extra;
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
    const fs::path out = p_.path(std::string("out-") + (c.true_peak ? "tp" : "pk"));
    std::vector<std::string> args = {"split", "--auto", "--release", "401", "--wav", "--out", out.string(), a(), b()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const BinaryRun r = p_.run(args);
    ASSERT_EQ(r.code, 0) << r.err << r.out;
    std::vector<fs::path> wavs;
    for (const auto& e : fs::recursive_directory_iterator(out)) {
      if (e.path().extension() == ".wav") wavs.push_back(e.path());
    }
    ASSERT_EQ(wavs.size(), 4U);
    EXPECT_NE(r.out.find(c.true_peak ? " dB (album true peak to -1 dBTP)\n" : " dB (album peak to -1 dBFS)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nFormat: " + c.format + "\n"), std::string::npos) << r.out;
    const test::ShellRun probe = sh("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of default=nw=1:nk=1 " + q(wavs[0]));
    EXPECT_EQ(probe.out, c.codec + "\n");
    if (c.true_peak) {
      EXPECT_NEAR(album_peak_db(wavs, /*oversample=*/true), -1.0, 0.2);
      EXPECT_LE(album_peak_db(wavs, /*oversample=*/false), -0.99);
    } else {
      EXPECT_NEAR(album_peak_db(wavs, /*oversample=*/false), -1.0, 0.02);
    }
  }
}

TEST_F(SplitProgram, AMissingSideWritesTheTracksAndEndsWithTwo) {
  // One recording holds only side A, one long track without a pause, of a two-side release.
  write_side(p_.path("rec/whole.wav"), {40.0}, 23, /*lead_in=*/false);
  p_.serve_release(402, release_document(402, "The Band", "Half Done", {{"A1", "Alpha", "0:40"}, {"B1", "Beta", "0:30"}}));
  const BinaryRun r = p_.run({"split", "--auto", "--release", "402", p_.path("rec/whole.wav").string(), "--out",
                              p_.path("one").string()});
  ASSERT_EQ(r.code, 2) << r.err << r.out;
  EXPECT_NE(r.out.find("Wrote 1 track(s):\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nWarnings\n  - found only 1 of 2 sides in the recording"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(" !\n"), std::string::npos) << "nothing flagged: only the missing side gives 2\n" << r.out;
}

TEST_F(SplitProgram, AStartMovedPastLeadInGrooveAloneEndsWithZero) {
  // With lead-in groove noise the analysis moves each side's start and flags it, which also
  // flags the side's first track; that alone is no reason for exit code 2.
  write_side(p_.path("rec/side-a.wav"), kSideA, 21, /*lead_in=*/true);
  write_side(p_.path("rec/side-b.wav"), kSideB, 22, /*lead_in=*/true);
  const BinaryRun analysed = p_.run({"analyze", "--release", "401", a(), b(), "--json"});
  ASSERT_EQ(analysed.code, 0) << analysed.err;
  const nlohmann::json report = nlohmann::json::parse(analysed.out);
  bool moved = false;
  for (const auto& side : report["sides"]) {
    if (!side["start_flagged"].get<bool>()) continue;
    moved = true;
    EXPECT_TRUE(side["tracks"][0]["flagged"].get<bool>());
    EXPECT_FALSE(side["tracks"][1]["flagged"].get<bool>()) << "the pause is clear";
  }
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
  p_.serve_release(403, release_document(403, "The Band", "Soft", {{"A1", "Alpha", "0:20"}, {"A2", "Beta", "0:24"}}));

  const BinaryRun analysed = p_.run({"analyze", "--release", "403", soft.string(), "--json"});
  ASSERT_EQ(analysed.code, 0) << analysed.err;
  const nlohmann::json report = nlohmann::json::parse(analysed.out);
  EXPECT_TRUE(report["sides"][0]["tracks"][1]["flagged"].get<bool>()) << analysed.out;
  std::string note;
  for (const auto& w : report["warnings"]) {
    if (w.get<std::string>().starts_with("side A: cut 1 could also be at ")) note = w;
  }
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
  const std::set<std::string> before = tree(p_.path("rec"));
  const BinaryRun r = p_.run({"split", "--auto", "--release", "401", a(), b()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.ends_with("\n"));
  EXPECT_NE(r.err.rfind("\nerror: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("03 Gamma.flac"), std::string::npos) << r.err;
  EXPECT_EQ(tree(p_.path("rec")), before);
  EXPECT_EQ(read_file(album() / "03 Gamma.flac"), "mine");
}

// A folder on the way that can't be reached is named in the error line, never a hidden name
// beside a track.
TEST_F(SplitProgram, AnOutputFolderThatLoopsIsNamedInTheErrorLine) {
  fs::create_directory_symlink("o2", p_.path("o"));
  fs::create_directory_symlink("o", p_.path("o2"));
  const BinaryRun r = p_.run({"split", "--auto", "--release", "401", a(), b(), "--out", p_.path("o").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.ends_with("\nerror: could not write " + (p_.path("o") / "The Band" / "1984 - Two Sides").string() +
                              ": Too many levels of symbolic links\n"))
      << r.err;
}

// An --overwrite run killed where names can't be swapped left the first old track only
// under its hidden name, and a temporary file: the next run puts the track back and
// removes the file and the second name of a track in place, and says so before it lists
// what is in the way.
TEST_F(SplitProgram, AnInterruptedOverwriteIsPutBackAndSaidSo) {
  fs::create_directories(album());
  for (const char* name : {"02 Beta.flac", "03 Gamma.flac", "04 Delta.flac", "folder.jpg"}) {
    write_file(album() / name, "old");
  }
  write_file(album() / ".01 Alpha.flac.old.part", "old first");
  write_file(album() / ".02 Beta.flac.part.flac", "part");
  // An old copy of a track whose new file is in place: it stays, and is named.
  write_file(album() / ".03 Gamma.flac.old.part", "older gamma");
  // A second name of a track never replaced: it goes, and is named.
  fs::create_hard_link(album() / "04 Delta.flac", album() / ".04 Delta.flac.old.part");
  const BinaryRun r = p_.run({"split", "--auto", "--release", "401", a(), b()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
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
    fs::remove_all(p_.path("rec/The Band"));
    fs::create_directories(album());
    fs::copy_file(a(), album() / name);
    write_file(album() / ".03 Gamma.flac.part.flac", "part");
    const std::set<std::string> before = tree(p_.path("rec"));
    const BinaryRun r = p_.run({"split", "--auto", "--release", "401", a(), b()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Analyzing 2 file(s)\u2026\n"
                     "note: unfinished files of an interrupted export, left as they are: " +
                         (album() / ".03 Gamma.flac.part.flac").string() + "\n"
                         "error: an output file would replace the recording " + a() + ", found at " +
                         (album() / name).string() + "; choose another output folder or template\n");
    EXPECT_EQ(tree(p_.path("rec")), before);
  }
}

// The list of files in the way keeps its own lines, one a file; a line feed in the folder's
// name is shown as its marker, so it can't pass for one of them.
TEST_F(SplitProgram, TheFilesInTheWayAreOneALineWhateverTheFolderIsNamed) {
  const fs::path album_in_out = p_.path("out\nput") / "The Band" / "1984 - Two Sides";
  fs::create_directories(album_in_out);
  write_file(album_in_out / "01 Alpha.flac", "mine");
  const BinaryRun r = p_.run({"split", "--auto", "--release", "401", "--out", p_.path("out\nput").string(), a(), b()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Analyzing 2 file(s)\u2026\nFiles in the way:\n"
                   "  " + p_.path("out<U+000A>put/The Band/1984 - Two Sides/01 Alpha.flac").string() + "\n"
                   "error: these files already exist (use --overwrite to replace them)\n");
  EXPECT_EQ(read_file(album_in_out / "01 Alpha.flac"), "mine");
}

// Files in the way stop the run before it says it is writing, also with the level pass
// ahead: they are listed, the error line comes last, and nothing is written.
TEST_F(SplitProgram, FilesInTheWayAreRefusedBeforeWritingIsSaid) {
  struct Case {
    const char* name;
    std::vector<std::string> in_the_way;
    std::vector<std::string> options;
  };
  const std::vector<Case> cases = {
      {"a track", {"03 Gamma.flac"}, {}},
      {"a track and the cover, normalised", {"01 Alpha.flac", "folder.jpg"}, {"--normalize"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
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
    EXPECT_EQ(r.err, "Analyzing 2 file(s)\u2026\nFiles in the way:\n" + listed +
                         "error: these files already exist (use --overwrite to replace them)\n");
    EXPECT_EQ(tree(p_.path("rec")), before);
    for (const std::string& name : c.in_the_way) EXPECT_EQ(read_file(album() / name), "mine");
  }
}

// A small tmpfs mounted read-only at `dir` while this lives, holding `folders` made before.
class ReadOnlyMount {
 public:
  ReadOnlyMount(const fs::path& dir, const std::vector<fs::path>& folders) : dir_(dir) {
    fs::create_directories(dir_);
    if (sh("mount -t tmpfs -o size=1m tmpfs " + q(dir_)).status != 0) return;
    mounted_ = true;
    for (const fs::path& folder : folders) fs::create_directories(dir_ / folder);
    read_only_ = sh("mount -o remount,ro " + q(dir_)).status == 0;
  }
  ReadOnlyMount(const ReadOnlyMount&) = delete;
  ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;
  ~ReadOnlyMount() {
    if (mounted_) (void)sh("umount " + q(dir_));
  }
  bool read_only() const { return read_only_; }

 private:
  fs::path dir_;
  bool mounted_ = false;
  bool read_only_ = false;
};

// An output folder on a read-only file system is refused before the run says it is
// writing, with the line the first write would have given, whether the album folder is
// still to be made or stands there.
TEST_F(SplitProgram, AReadOnlyOutputFolderIsRefusedBeforeWritingIsSaid) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a read-only tmpfs needs root";
  struct Case {
    const char* name;
    std::vector<fs::path> made;  // below the mount
    fs::path named;              // below the mount
  };
  const fs::path album_in = fs::path("The Band") / "1984 - Two Sides";
  const std::vector<Case> cases = {
      {"an album folder to make", {}, album_in},
      {"an album folder that stands there", {album_in}, album_in / "01 Alpha.flac"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path ro = p_.path("ro");
    ReadOnlyMount mount(ro, c.made);
    if (!mount.read_only()) GTEST_SKIP() << "a read-only tmpfs could not be mounted here";
    const BinaryRun r = p_.run({"split", "--auto", "--release", "401", "--normalize", "--out", ro.string(), a(), b()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Analyzing 2 file(s)\u2026\nerror: could not write " + (ro / c.named).string() +
                         ": Read-only file system\n");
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
    for (std::size_t i = 1; i < side["tracks"].size(); ++i) {
      const std::uint64_t frame = side["tracks"][i]["start_frame"];
      s.cuts.push_back({sides.empty() ? static_cast<std::uint64_t>(static_cast<std::int64_t>(frame) + shift) : frame,
                        1.0, false, sides.empty()});
    }
    sides.push_back(s);
  }
  auto saved = core::new_saved_cuts(401, recordings, sides);
  EXPECT_TRUE(saved.has_value());
  return *saved;
}

std::uint64_t flac_samples(const fs::path& f) {
  return std::stoull(sh("metaflac --show-total-samples " + q(f)).out);
}

TEST_F(SplitProgram, TwoRunsIntoOneFolderLeaveOneWholeAlbum) {
  if (!require_programs({"flac", "metaflac"})) return;
  const BinaryRun analysed = p_.run({"analyze", "--release", "401", a(), b(), "--json"});
  ASSERT_EQ(analysed.code, 0) << analysed.err;
  const nlohmann::json report = nlohmann::json::parse(analysed.out);

  // Started together, the runs overlap somewhere between the analysis and the commit;
  // wherever they do, one writes the album and the other is refused without touching it.
  BinaryRun runs[2];
  {
    std::jthread first([&] { runs[0] = p_.run({"split", "--auto", "--release", "401", a(), b()}); });
    runs[1] = p_.run({"split", "--auto", "--release", "401", a(), b()});
  }
  const BinaryRun& won = runs[0].code == 0 ? runs[0] : runs[1];
  const BinaryRun& lost = runs[0].code == 0 ? runs[1] : runs[0];
  ASSERT_EQ(won.code, 0) << runs[0].err << runs[1].err;
  ASSERT_EQ(lost.code, 1) << lost.err;
  const std::string refusal = lost.err.substr(lost.err.rfind("\nerror: ") + 1);
  const bool locked = refusal == "error: another export is writing into " + album().string() +
                                     "; try again when it has finished\n";
  const bool came_after = refusal.starts_with("error: these files already exist") ||
                          refusal.ends_with(": File exists\n");
  EXPECT_TRUE(locked || came_after) << refusal;

  const std::vector<std::string> names = {"01 Alpha.flac", "02 Beta.flac", "03 Gamma.flac", "04 Delta.flac"};
  EXPECT_EQ(tree(album()), (std::set<std::string>{names[0], names[1], names[2], names[3], "folder.jpg"}));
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
  if (!require_programs({"metaflac"})) return;
  const BinaryRun analysed = p_.run({"analyze", "--release", "401", a(), b(), "--json"});
  ASSERT_EQ(analysed.code, 0) << analysed.err;
  const nlohmann::json report = nlohmann::json::parse(analysed.out);
  const std::uint64_t a1_start = report["sides"][0]["tracks"][0]["start_frame"];
  const std::uint64_t a2_start = report["sides"][0]["tracks"][1]["start_frame"];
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
  fs::create_symlink(a(), p_.path("rec/link.wav"));
  fs::create_hard_link(a(), p_.path("rec/hard.wav"));
  fs::copy_file(a(), p_.path("copy-of-a.wav"));
  const std::set<std::string> before = tree(p_.path("rec"));
  const std::vector<std::string> seconds = {a(), (p_.path("rec") / "." / "side-a.wav").string(),
                                            p_.path("rec/link.wav").string(), p_.path("rec/hard.wav").string(),
                                            p_.path("copy-of-a.wav").string()};
  for (const std::string& second : seconds) {
    SCOPED_TRACE(second);
    const BinaryRun r = p_.run({"split", "--auto", "--release", "401", a(), second});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + a() + " and " + second + " are the same recording\n");
    EXPECT_EQ(tree(p_.path("rec")), before) << "no track, no saved cuts";
  }
}

TEST_F(SplitProgram, ARecordingWithNoAudioWritesNothing) {
  unfinish_header(p_.path("rec/side-b.wav"));
  const std::set<std::string> before = tree(p_.path("rec"));
  const BinaryRun r = p_.run({"split", "--auto", "--release", "401", a(), b()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Analyzing 2 file(s)\u2026\nerror: " + b() + " holds no audio: its header was never finished\n");
  EXPECT_EQ(tree(p_.path("rec")), before);
  EXPECT_EQ(p_.discogs.requests_to("/images/cover.jpg").size(), 0U) << "stopped before the export";
}

TEST_F(SplitProgram, ARecordingWithFewerFramesThanItsTracksWritesNothing) {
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

TEST_F(SplitProgram, TheSavedCutsWarningNamesTheFileAsEveryOtherLineDoes) {
  const fs::path odd = p_.path("rec/side\x1b[2J\u2067a.wav");
  fs::copy_file(a(), odd);
  fs::create_directory(p_.path("rec/side\x1b[2J\u2067a.wav.varnalo.json"));
  const BinaryRun r =
      p_.run({"split", "--auto", "--release", "401", odd.string(), b(), "--out", p_.path("out").string()});
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  const std::string shown = p_.path("rec/side<U+001B>[2J<U+2067>a.wav.varnalo.json").string();
  EXPECT_EQ(r.err, "Analyzing 2 file(s)\u2026\nwarning: ignoring the saved cuts in " + shown + ": could not read " +
                       shown + ": is a directory\nWriting 4 track(s)\u2026\n");
}

TEST_F(SplitProgram, ChecksComeBeforeAnyDiscogsRequestOrAudio) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string config;
    int code;
    std::string err_part;
  };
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
    p_.discogs.clear_requests();
    const BinaryRun r = p_.run(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Analyzing"), std::string::npos) << r.err;
    EXPECT_EQ(p_.discogs.request_count(), 0U);
  }
}

}  // namespace
}  // namespace varnalo::test
