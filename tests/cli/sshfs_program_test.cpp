// `varnalo split` onto a share reached through sshfs, which numbers names, not files (a hard
// link shows as another file), plain and onto a server folder on exFAT, which keeps no hard
// links and answers a link with EACCES through the share; and a failed export on such
// mounts, which takes back the folders it made.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/cli/program.h"
#include "tests/support/installed.h"
#include "tests/support/mounts.h"

namespace varnalo::test {
namespace {

namespace fs = std::filesystem;

const std::vector<DocTrack> kTracks = {
    {"A1", "Alpha", "0:20"}, {"A2", "Beta", "0:24"}, {"B1", "Gamma", "0:22"}, {"B2", "Delta", "0:18"}};
const fs::path kAlbum = fs::path("The Band") / "1984 - Two Sides";

// Each name in a folder with its size and checksum.
std::map<std::string, std::string> contents(const fs::path& folder) {
  std::map<std::string, std::string> found;
  for (const auto& e : fs::directory_iterator(folder)) {
    found[e.path().filename().string()] = e.is_regular_file() ? size_and_checksum(read_file(e.path())) : "not a file";
  }
  return found;
}

class SshfsProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!require_programs({"sshd", "ssh-keygen", "sshfs"})) GTEST_SKIP();
    if (auto refused = fuse_mount_refused()) GTEST_SKIP() << *refused;
    p_.serve_release(402, release_document(402, "The Band", "Two Sides", kTracks));
    write_sides_of(21);
  }
  void TearDown() override {
    share_.reset();
    exfat_.reset();
  }

  // Both sides, each track's bytes drawn from the seed.
  void write_sides_of(int seed) {
    write_side(p_.path("side-a.wav"), {20.0, 24.0}, seed, /*lead_in=*/false);
    write_side(p_.path("side-b.wav"), {22.0, 18.0}, seed + 1, /*lead_in=*/false);
  }
  BinaryRun split(const fs::path& out, bool overwrite = false) const {
    std::vector<std::string> args = {"split", "--release", "402", "--auto", "--wav", "--out", out.string(),
                                     p_.path("side-a.wav").string(), p_.path("side-b.wav").string()};
    if (overwrite) args.insert(args.begin() + 5, "--overwrite");
    return p_.run(args);
  }
  // The tracks the same sides give on a local disk.
  std::map<std::string, std::string> tracks_written_locally() const {
    const fs::path local = p_.path("local");
    fs::remove_all(local);
    const BinaryRun r = split(local);
    EXPECT_EQ(r.code, 0) << r.err;
    return contents(local / kAlbum);
  }
  // An exFAT image, mounted; false when the test is skipped.
  bool mount_exfat() {
    if (!require_programs({"mkfs.exfat", "mount.exfat-fuse", "losetup"})) return false;
    exfat_.emplace(p_.path("exfat"));
    return exfat_->mounted();
  }
  // `served` reached through sshfs; false when it can't be.
  bool mount_share(const fs::path& served) {
    share_.emplace(p_.path("share"), served);
    return share_->mounted();
  }

  Program p_;
  std::optional<ExfatMount> exfat_;
  std::optional<SshfsMount> share_;
};

// The old tracks get no second name that sshfs shows as another file: they are moved aside
// instead, so the overwrite replaces them all and leaves no hidden name behind.
TEST_F(SshfsProgram, AnOverwriteReplacesEveryTrackOnAShareThatNumbersNames) {
  const fs::path served = p_.path("served");
  fs::create_directories(served);
  if (!mount_share(served)) GTEST_SKIP() << "sshfs could not be mounted here: " << share_->why();
  const BinaryRun first = split(share_->root() / "out");
  ASSERT_EQ(first.code, 0) << first.err;
  const auto old_tracks = contents(served / "out" / kAlbum);
  ASSERT_EQ(old_tracks.size(), 4u);

  write_sides_of(23);
  const BinaryRun again = split(share_->root() / "out", /*overwrite=*/true);
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.err.find("note:"), std::string::npos) << again.err;
  const auto new_tracks = contents(served / "out" / kAlbum);
  EXPECT_EQ(new_tracks, tracks_written_locally());
  for (const auto& [name, old] : old_tracks) {
    SCOPED_TRACE(name);
    EXPECT_NE(new_tracks.count(name) ? new_tracks.at(name) : "", old);
    EXPECT_EQ(fs::hard_link_count(served / "out" / kAlbum / name), 1u);
  }
}

// Through sshfs onto an exFAT folder the no-replace rename is refused (EINVAL) and so is
// a link (EACCES): an export and an overwrite go the way they go on exFAT itself.
TEST_F(SshfsProgram, AnExportAndAnOverwriteWorkWhereTheSharesDiskKeepsNoHardLinks) {
  if (!mount_exfat()) GTEST_SKIP() << "exFAT could not be mounted here";
  if (!mount_share(exfat_->root())) GTEST_SKIP() << "sshfs could not be mounted here: " << share_->why();
  const fs::path album = exfat_->root() / "out" / kAlbum;
  const BinaryRun first = split(share_->root() / "out");
  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(contents(album), tracks_written_locally());

  write_sides_of(23);
  const BinaryRun again = split(share_->root() / "out", /*overwrite=*/true);
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.err.find("note:"), std::string::npos) << again.err;
  EXPECT_EQ(contents(album), tracks_written_locally());
}

// A disk that fills up during the write pass: the run fails, and the folders it made go
// with its files, though FUSE keeps a file removed while open under a hidden name until
// it is closed.
TEST_F(SshfsProgram, AFailedExportTakesBackTheFoldersItMadeOnFuseMounts) {
  if (!mount_exfat()) GTEST_SKIP() << "exFAT could not be mounted here";
  if (!mount_share(exfat_->root())) GTEST_SKIP() << "sshfs could not be mounted here: " << share_->why();
  // Two megabytes free: the first track, about 3.5, does not fit.
  struct statvfs disk {};
  ASSERT_EQ(::statvfs(exfat_->root().c_str(), &disk), 0);
  const auto free_bytes = static_cast<std::uintmax_t>(disk.f_bavail) * disk.f_frsize;
  ASSERT_GT(free_bytes, 2u << 20);
  write_file(exfat_->root() / "filler", std::string(free_bytes - (2u << 20), '\0'));

  struct Case {
    const char* name;
    fs::path out;
  };
  const Case cases[] = {
      {"exFAT through exfat-fuse", exfat_->root() / "out"},
      {"sshfs onto that exFAT", share_->root() / "out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BinaryRun r = split(c.out);
    EXPECT_EQ(r.code, 1);
    // Whichever track's writer finds the disk full first is named.
    EXPECT_NE(r.err.find("\nerror: could not write " + (c.out / kAlbum).string() + "/0"), std::string::npos) << r.err;
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(exfat_->root())) left.insert(e.path().filename().string());
    EXPECT_EQ(left, std::set<std::string>{"filler"});
  }
}

}  // namespace
}  // namespace varnalo::test
