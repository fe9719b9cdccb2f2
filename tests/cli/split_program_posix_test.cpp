// `varnalo split --auto` through what only POSIX has: a loop of links on the way, names
// that hold a line feed or an escape, and a read-only tmpfs.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/program.h"
#include "tests/cli/split_fixture.h"

namespace varnalo::test::split_tests {
namespace {

namespace fs = std::filesystem;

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

}  // namespace
}  // namespace varnalo::test::split_tests
