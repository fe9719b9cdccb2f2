// File systems the program tests write to through FUSE: an exFAT image on a loop device
// (exfat-fuse), and a folder served by an sshd of the test's own on 127.0.0.1 and reached
// through sshfs; and a read-only view of a folder, for a share to serve. Each is taken
// down when its object goes, and also when the test process dies without that (a SIGKILL
// from ctest's timeout): a watcher started with it waits on a pipe from the test process
// and, at its end, unmounts lazily and frees what the mount used.
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace varnalo::test {

// Why a FUSE mount can't be made by this process (root and /dev/fuse are needed); absent
// when it can.
std::optional<std::string> fuse_mount_refused();

// Runs a shell command once the test process has gone without calling done(): the write
// end of a pipe, held only by this process, ends when it ends, however it ends.
class MountWatcher {
 public:
  MountWatcher() = default;
  explicit MountWatcher(const std::string& undo);
  MountWatcher(MountWatcher&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  MountWatcher& operator=(MountWatcher&& other) noexcept;
  ~MountWatcher() { done(); }

  // The mount is down: the watcher ends without running its command.
  void done() noexcept;

 private:
  int fd_ = -1;
};

// A 64 MiB exFAT image on a loop device, mounted through exfat-fuse at dir/mnt while this lives.
class ExfatMount {
 public:
  explicit ExfatMount(const std::filesystem::path& dir);
  ExfatMount(const ExfatMount&) = delete;
  ExfatMount& operator=(const ExfatMount&) = delete;
  ~ExfatMount();

  bool mounted() const { return mounted_; }
  const std::filesystem::path& root() const { return mount_; }
  // Mounted anew, so what is read comes from the disk, not from what the driver cached.
  // A failure says why; where the umount failed, the mount is still up and marked so.
  ::testing::AssertionResult remount();

 private:
  bool mount() const;

  std::filesystem::path image_;
  std::filesystem::path mount_;
  std::string loop_;
  bool mounted_ = false;
  MountWatcher watcher_;
};

// A folder served by an sshd on 127.0.0.1 (a free port, its own host key, configuration and
// authorised key, all in dir) and mounted through sshfs at dir/sshfs as root@127.0.0.1,
// while this lives. sshfs numbers names, not files: each name of a file gets a number of
// its own, and a hard link shows as another file. `options` go to sshfs's -o as given
// (e.g. "workaround=rename"), after the ones every mount has.
class SshfsMount {
 public:
  SshfsMount(const std::filesystem::path& dir, const std::filesystem::path& served, std::string options = "");
  SshfsMount(const SshfsMount&) = delete;
  SshfsMount& operator=(const SshfsMount&) = delete;
  ~SshfsMount();

  bool mounted() const { return mounted_; }
  // What went wrong where it could not be mounted.
  const std::string& why() const { return why_; }
  const std::filesystem::path& root() const { return mount_; }

 private:
  bool serve(const std::filesystem::path& dir);

  std::filesystem::path mount_;
  std::filesystem::path served_;
  std::string options_;
  pid_t sshd_ = -1;
  bool mounted_ = false;
  std::string why_;
  MountWatcher watcher_;
};

// A folder shown read-only at dir/ro while this lives (a bind mount, then remounted with
// ro), as a disk mounted read-only shows it: a write there fails with EROFS.
class ReadOnlyView {
 public:
  ReadOnlyView(const std::filesystem::path& dir, const std::filesystem::path& folder);
  ReadOnlyView(const ReadOnlyView&) = delete;
  ReadOnlyView& operator=(const ReadOnlyView&) = delete;
  ~ReadOnlyView();

  bool mounted() const { return mounted_; }
  const std::filesystem::path& root() const { return mount_; }

 private:
  std::filesystem::path mount_;
  bool mounted_ = false;
  MountWatcher watcher_;
};

// A file's bytes as their length and a checksum: two files compared this way print two
// short lines where they differ, not two recordings.
std::string size_and_checksum(std::string_view bytes);

}  // namespace varnalo::test
