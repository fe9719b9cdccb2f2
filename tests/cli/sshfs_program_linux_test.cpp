// `varnalo split` onto a share reached through sshfs, which numbers names, not files (a hard
// link shows as another file), plain and onto a server folder on exFAT, which keeps no hard
// links and answers a link with EACCES through the share; a failed export on such
// mounts, which takes back the folders it made; and what a share's answers hide: a cached
// look, a disk that is read-only, a write the server refused after write() returned.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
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

enum class Format { Wav, Flac };

// The last line of a run's standard error.
std::string last_line(std::string err) {
  if (err.ends_with('\n')) err.pop_back();
  const size_t cut = err.rfind('\n');
  return cut == std::string::npos ? err : err.substr(cut + 1);
}

// Whether a line says that the write of a track in `album` was cut short: the disk was
// full, or the file system kept fewer bytes than were written.
bool says_cut_short(const std::string& line, const fs::path& album) {
  const std::string prefix = "error: could not write " + album.string() + "/";
  static const std::regex cut_short(
      "0[1-4] [A-Za-z]+\\.(wav|flac): (No space left on device|the file system kept fewer bytes than were written "
      "to it \\(is the disk full\\?\\))");
  return line.starts_with(prefix) && std::regex_match(line.substr(prefix.size()), cut_short);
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
    read_only_.reset();
    exfat_.reset();
  }

  // Both sides, each track's bytes drawn from the seed.
  void write_sides_of(int seed) {
    write_side(p_.path("side-a.wav"), {20.0, 24.0}, seed, /*lead_in=*/false);
    write_side(p_.path("side-b.wav"), {22.0, 18.0}, seed + 1, /*lead_in=*/false);
  }
  BinaryRun split(const fs::path& out, bool overwrite = false, Format format = Format::Wav) const {
    std::vector<std::string> args = {"split", "--release", "402", "--auto", "--out", out.string(),
                                     p_.path("side-a.wav").string(), p_.path("side-b.wav").string()};
    if (format == Format::Wav) args.insert(args.begin() + 4, "--wav");
    if (overwrite) args.insert(args.begin() + 4, "--overwrite");
    return p_.run(args);
  }
  // The tracks the same sides give on a local disk.
  std::map<std::string, std::string> tracks_written_locally(Format format = Format::Wav) const {
    const fs::path local = p_.path("local");
    fs::remove_all(local);
    const BinaryRun r = split(local, /*overwrite=*/false, format);
    EXPECT_EQ(r.code, 0) << r.err;
    return contents(local / kAlbum);
  }
  // Their bytes, all tracks together.
  std::uintmax_t bytes_written_locally(Format format) const {
    (void)tracks_written_locally(format);
    std::uintmax_t bytes = 0;
    for (const auto& e : fs::directory_iterator(p_.path("local") / kAlbum)) bytes += e.file_size();
    return bytes;
  }
  // An exFAT image, mounted; false when the test is skipped.
  bool mount_exfat() {
    if (!require_programs({"mkfs.exfat", "mount.exfat-fuse", "losetup"})) return false;
    exfat_.emplace(p_.path("exfat"));
    return exfat_->mounted();
  }
  // `served` reached through sshfs, with sshfs's own `options`, in place of the share
  // mounted before; false when it can't be.
  bool mount_share(const fs::path& served, const std::string& options = "") {
    share_.reset();
    share_.emplace(p_.path("share" + std::to_string(shares_++)), served, options);
    return share_->mounted();
  }

  Program p_;
  std::optional<ExfatMount> exfat_;
  std::optional<ReadOnlyView> read_only_;
  std::optional<SshfsMount> share_;
  int shares_ = 0;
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

// A name removed through the share under another spelling is free at once. sshfs keeps
// what it last heard of each path for up to 20 seconds (its attribute cache, keyed by the
// path as spelt): the refused run's look at `01 Alpha.wav` stays there as a file after the
// server's exFAT removed `01 ALPHA.WAV`, so the next run's look finds the track in the way,
// and the kernel's look before the no-replace rename answers "File exists" for it. What the
// server holds is what its listing shows, and an open of the name asks the server.
TEST_F(SshfsProgram, ANameRemovedThroughTheShareUnderAnotherSpellingIsFree) {
  if (!mount_exfat()) GTEST_SKIP() << "exFAT could not be mounted here";
  if (!mount_share(exfat_->root())) GTEST_SKIP() << "sshfs could not be mounted here: " << share_->why();
  struct Case {
    const char* name;
    fs::path removed;  // below the share, with `rm -rf`
  };
  const Case cases[] = {
      {"the output folder", "out"},
      {"the track alone, as its folder lists it", fs::path("out") / kAlbum / "01 ALPHA.WAV"},
  };
  // Written first: the second run below has to follow the first within the cache's time.
  const auto local = tracks_written_locally();
  const fs::path out = share_->root() / "out";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out);
    write_file(out / kAlbum / "01 ALPHA.WAV", "an old track");
    const BinaryRun refused = split(out);
    ASSERT_EQ(refused.code, 1) << refused.err;
    ASSERT_NE(refused.err.find("these files already exist"), std::string::npos) << refused.err;

    fs::remove_all(share_->root() / c.removed);
    const BinaryRun again = split(out);
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.err.find("note:"), std::string::npos) << again.err;
    const fs::path album = exfat_->root() / "out" / kAlbum;
    const std::map<std::string, std::string> written = fs::exists(album) ? contents(album) : decltype(local){};
    EXPECT_EQ(written, local);
  }
}

// A share whose disk is read-only, the mount itself read-write, stops the run before it
// writes, naming the first thing it would make, as a read-only disk does. "Read-only" does
// not cross the share: sftp has no such answer, so the server's EROFS comes as a plain
// failure, which sshfs gives a created file as EPERM and a made folder as EEXIST (nothing
// stands there then), and statvfs through FUSE never carries the server's read-only flag.
// The line gives the share's answer to a create there.
TEST_F(SshfsProgram, AShareWhoseDiskIsReadOnlyStopsTheRunBeforeWriting) {
  const fs::path disk = p_.path("disk");
  fs::create_directories(disk / "new" / "The Band");
  fs::create_directories(disk / "made" / kAlbum);
  read_only_.emplace(p_.path("read-only"), disk);
  if (!read_only_->mounted()) GTEST_SKIP() << "a read-only bind mount could not be made here";
  if (!mount_share(read_only_->root())) GTEST_SKIP() << "sshfs could not be mounted here: " << share_->why();
  struct Case {
    const char* name;
    std::string out;  // below the share
    fs::path first;   // what the line names, below out
  };
  const Case cases[] = {
      {"the album folder still to be made", "new", kAlbum},
      {"the album folder there", "made", kAlbum / "01 Alpha.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = share_->root() / c.out;
    const BinaryRun r = split(out);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Analyzing 2 file(s)\u2026\nerror: could not write " + (out / c.first).string() +
                         ": Operation not permitted\n");
  }
}

// A disk that fills up in the middle of the tracks, through a share. sshfs hands each write
// to the server without waiting for its answer: write() returns the whole count, the
// server's ENOSPC comes back as a plain failure, and the share says EIO only at a later
// write, fsync or close, while what is read back to verify a track already ends short. The
// run says the disk is full, or that the file system kept fewer bytes than were written;
// never that the verification failed, nor an input/output error. workaround=rename (which
// only changes renames) is where it was first seen.
TEST_F(SshfsProgram, AWriteTheShareCutShortIsSaidAsSuch) {
  if (!mount_exfat()) GTEST_SKIP() << "exFAT could not be mounted here";
  // Room for seven eighths of the FLAC tracks: the four, written at once, each meet the full
  // disk near their end, while what came before is being read back; the WAV tracks, more
  // than twice their size, meet it before their middle.
  const std::uintmax_t room = bytes_written_locally(Format::Flac) / 8 * 7;
  struct statvfs disk {};
  ASSERT_EQ(::statvfs(exfat_->root().c_str(), &disk), 0);
  const auto free_bytes = static_cast<std::uintmax_t>(disk.f_bavail) * disk.f_frsize;
  ASSERT_GT(free_bytes, room);
  write_file(exfat_->root() / "filler", std::string(free_bytes - room, '\0'));

  struct Case {
    const char* name;
    Format format;
    std::string options;  // sshfs's
  };
  const Case cases[] = {
      {"FLAC, read back as it is written", Format::Flac, ""},
      {"FLAC through workaround=rename", Format::Flac, "workaround=rename"},
      {"WAV", Format::Wav, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!mount_share(exfat_->root(), c.options)) GTEST_SKIP() << "sshfs could not be mounted here: " << share_->why();
    const fs::path album = share_->root() / "out" / kAlbum;
    // Which track meets the full disk first, and whether its read-back gets there before
    // the share's answer, changes from run to run.
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run);
      const BinaryRun r = split(share_->root() / "out", /*overwrite=*/false, c.format);
      EXPECT_EQ(r.code, 1);
      EXPECT_TRUE(says_cut_short(last_line(r.err), album)) << r.err;
      std::set<std::string> left;
      for (const auto& e : fs::directory_iterator(exfat_->root())) left.insert(e.path().filename().string());
      EXPECT_EQ(left, std::set<std::string>{"filler"});
    }
  }
}

}  // namespace
}  // namespace varnalo::test
