// `varnalo split` on an exFAT file system mounted through FUSE, which folds letter case and
// gives each spelling of one name an inode number of its own: a recording at a track's
// name under another spelling is still refused, and a folder locked under one spelling is
// locked under every other.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/base/fd.h"
#include "tests/cli/program.h"
#include "tests/support/installed.h"
#include "tests/support/mounts.h"

namespace varnalo::test {
namespace {

namespace fs = std::filesystem;

const std::vector<DocTrack> kTracks = {
    {"A1", "Alpha", "0:20"}, {"A2", "Beta", "0:24"}, {"B1", "Gamma", "0:22"}, {"B2", "Delta", "0:18"}};

class ExfatProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!require_programs({"mkfs.exfat", "mount.exfat-fuse", "losetup"})) GTEST_SKIP();
    if (auto refused = fuse_mount_refused()) GTEST_SKIP() << *refused;
    mount_.emplace(p_.dir());
    if (!mount_->mounted()) GTEST_SKIP() << "exFAT could not be mounted here";
    write_side(p_.path("side-a.wav"), {20.0, 24.0}, 61, /*lead_in=*/false);
    write_side(p_.path("side-b.wav"), {22.0, 18.0}, 62, /*lead_in=*/false);
    p_.serve_release(402, release_document(402, "The Band", "Two Sides", kTracks));
  }
  void TearDown() override { mount_.reset(); }

  fs::path on_disk(const std::string& rest) const { return mount_->root() / rest; }

  Program p_;
  std::optional<ExfatMount> mount_;
};

// Side A moved to where its first track would go, spelt otherwise: the export is refused
// before it writes anything, and the recording stays whole.
TEST_F(ExfatProgram, ARecordingUnderAnotherSpellingOfATrackIsNeverReplaced) {
  struct Case {
    const char* name;
    std::string recording;  // below the output folder
  };
  const std::vector<Case> cases = {
      {"folder and name in capitals", "THE BAND/1984 - TWO SIDES/01 ALPHA.WAV"},
      {"only the name in capitals", "The Band/1984 - Two Sides/01 ALPHA.WAV"},
  };
  const fs::path track = on_disk("out") / "The Band" / "1984 - Two Sides" / "01 Alpha.wav";
  const std::string bytes = read_file(p_.path("side-a.wav"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(on_disk("out"));
    const fs::path recording = on_disk("out") / c.recording;
    write_file(recording, bytes);
    const BinaryRun r = p_.run({"split", "--release", "402", "--auto", "--wav", "--overwrite", "--out",
                                on_disk("out").string(), recording.string(), p_.path("side-b.wav").string()});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.err.substr(r.err.rfind("\nerror: ") + 1),
              "error: an output file would replace the recording " + recording.string() + ", found at " +
                  track.string() + "; choose another output folder or template\n");
    ASSERT_TRUE(mount_->remount());
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(on_disk("out"))) {
      if (e.is_regular_file()) names.insert(fs::relative(e.path(), on_disk("out")).string());
    }
    EXPECT_EQ(names.size(), 1u);
    EXPECT_EQ(size_and_checksum(read_file(recording)), size_and_checksum(bytes));
  }
}

// While another run holds the album folder's lock under the spelling its listing holds, a
// run that spells the output folder or the album folder otherwise stops at once and leaves
// that run's unfinished files alone.
TEST_F(ExfatProgram, AFolderLockedUnderOneSpellingIsLockedUnderEvery) {
  struct Case {
    const char* name;
    std::string listed;  // the album folder as made, below the mount
    std::string out;     // --out, below the mount
    std::string album;   // the album folder as the run spells it, below --out
  };
  const std::vector<Case> cases = {
      {"another spelling of --out", "race/The Band/1984 - Two Sides", "RACE", "The Band/1984 - Two Sides"},
      {"another spelling of the album folder", "race/the band/1984 - two sides", "race",
       "The Band/1984 - Two Sides"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(on_disk("race"));
    const fs::path listed = on_disk(c.listed);
    fs::create_directories(listed);
    write_file(listed / ".01 Alpha.wav.part.wav", "being written");
    core::OwnedFd held(::open(listed.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(held.valid());
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);

    const fs::path out = on_disk(c.out);
    const BinaryRun r = p_.run({"split", "--release", "402", "--auto", "--wav", "--out", out.string(),
                                p_.path("side-a.wav").string(), p_.path("side-b.wav").string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Analyzing 2 file(s)\u2026\nerror: another export is writing into " + (out / c.album).string() +
                         "; try again when it has finished\n");
    held.reset();
    ASSERT_TRUE(mount_->remount());
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(listed)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{".01 Alpha.wav.part.wav"});
    EXPECT_EQ(read_file(listed / ".01 Alpha.wav.part.wav"), "being written");
  }
}

// Letter case as the mount folds it, not as Unicode lower-cases it: while another run
// holds the album folder under race/οδοσ, a run given race/ΟΔΟΣ (one name to exFAT, though
// lower-casing gives οδος) stops as at a busy folder; race/ſ is a folder of its own beside
// race/s (case folding joins them, exFAT does not), and a run into it goes on.
TEST_F(ExfatProgram, LetterCaseIsTheMountsOwn) {
  struct Case {
    const char* name;
    std::string held;  // below race/, the folder the other run writes into
    std::string out;   // below race/, --out
    bool busy;
  };
  const std::vector<Case> cases = {
      {"capitals exFAT joins", "οδοσ", "ΟΔΟΣ", true},
      {"long s, which exFAT keeps apart from s", "s", "ſ", false},
  };
  const std::string album = "The Band/1984 - Two Sides";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(on_disk("race"));
    const fs::path held_album = on_disk("race") / c.held / album;
    fs::create_directories(held_album);
    write_file(held_album / ".01 Alpha.wav.part.wav", "being written");
    core::OwnedFd held(::open(held_album.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(held.valid());
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);

    const fs::path out = on_disk("race") / c.out;
    const BinaryRun r = p_.run({"split", "--release", "402", "--auto", "--wav", "--out", out.string(),
                                p_.path("side-a.wav").string(), p_.path("side-b.wav").string()});
    if (c.busy) {
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.err, "Analyzing 2 file(s)\u2026\nerror: another export is writing into " + (out / album).string() +
                           "; try again when it has finished\n");
    } else {
      EXPECT_EQ(r.code, 2) << r.err << r.out;  // written, with a warning on side B's length
      EXPECT_EQ(r.err, "Analyzing 2 file(s)\u2026\nWriting 4 track(s)\u2026\n");
    }
    held.reset();
    ASSERT_TRUE(mount_->remount());
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(held_album)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{".01 Alpha.wav.part.wav"});
    EXPECT_EQ(read_file(held_album / ".01 Alpha.wav.part.wav"), "being written");
    if (!c.busy) {
      std::set<std::string> written;
      for (const auto& e : fs::directory_iterator(out / album)) written.insert(e.path().filename().string());
      EXPECT_EQ(written, (std::set<std::string>{"01 Alpha.wav", "02 Beta.wav", "03 Gamma.wav", "04 Delta.wav"}));
    }
  }
}

}  // namespace
}  // namespace varnalo::test
