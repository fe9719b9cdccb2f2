// Faults to put into the system-call seam: a disk that fills up part-way through a
// write, reads that are interrupted, short or failing, a close or a rename the system
// refuses, a lock or hard links it doesn't offer, a link shown as another file.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/base/sys_calls_posix.h"

namespace varnalo::test {

// Takes half of each write (so the file holds part of the bytes) until one byte is
// left, which finds the disk full.
inline ssize_t write_until_disk_full(int fd, const void* buf, size_t count) {
  if (count > 1) return ::write(fd, buf, count / 2);
  errno = ENOSPC;
  return -1;
}

// Closes the descriptor, as Linux does, and reports an I/O error (a network file
// system that finds its write failed).
inline int close_with_io_error(int fd) {
  ::close(fd);
  errno = EIO;
  return -1;
}

// Every other read is interrupted; the others give at most three bytes.
inline int g_choppy_reads = 0;
inline ssize_t choppy_read(int fd, void* buf, size_t count) {
  if (g_choppy_reads++ % 2 == 0) {
    errno = EINTR;
    return -1;
  }
  return ::read(fd, buf, count < 3 ? count : 3);
}
inline ssize_t choppy_pread(int fd, void* buf, size_t count, off_t offset) {
  if (g_choppy_reads++ % 2 == 0) {
    errno = EINTR;
    return -1;
  }
  return ::pread(fd, buf, count < 3 ? count : 3, offset);
}

// A disk that fails to give the bytes back.
inline ssize_t read_with_io_error(int, void*, size_t) {
  errno = EIO;
  return -1;
}
inline ssize_t pread_with_io_error(int, void*, size_t, off_t) {
  errno = EIO;
  return -1;
}

inline int renameat_across_devices(int, const char*, const char*) {
  errno = EXDEV;
  return -1;
}

// A folder lock the file system doesn't offer, as an NFS share without its lock service
// answers.
inline int flock_not_offered(int, int) {
  errno = ENOLCK;
  return -1;
}

// The path of a name in the folder a descriptor holds, as the seam's *at calls get it.
inline std::filesystem::path path_at(int dir, const char* name) {
  std::error_code err;
  const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(dir), err);
  return err ? std::filesystem::path(name) : folder / name;
}

// A file system that keeps no hard links (FAT, exFAT, some network shares).
inline int link_not_offered(int, const char*, const char*) {
  errno = EPERM;
  return -1;
}

// A share whose disk keeps no hard links, as sshfs onto exFAT answers a link.
inline int link_refused_by_share(int, const char*, const char*) {
  errno = EACCES;
  return -1;
}

// A share that numbers names, not files (sshfs): the link is made, but its new name shows
// as another file. Made here as a copy under the new name, which never replaces an entry.
inline int link_shown_as_another_file(int dir, const char* from, const char* to) {
  std::error_code err;
  if (!std::filesystem::copy_file(path_at(dir, from), path_at(dir, to), err)) {
    errno = err ? err.value() : EIO;
    return -1;
  }
  return 0;
}

// A rename that refuses to replace, which the file system doesn't offer (exFAT through
// FUSE, sshfs).
inline int rename_noreplace_not_offered(int, const char*, const char*) {
  errno = EINVAL;
  return -1;
}

// One fault per row of a test table.
struct SysFault {
  const char* name;
  void (*inject)(core::SysCalls& calls);
  int errno_value;  // what the failing call reports
};

inline constexpr SysFault kWriteFaults[] = {
    {"disk full part-way", [](core::SysCalls& c) { c.write = write_until_disk_full; }, ENOSPC},
    {"failing close", [](core::SysCalls& c) { c.close = close_with_io_error; }, EIO},
    {"failing rename", [](core::SysCalls& c) { c.renameat = renameat_across_devices; }, EXDEV},
};

}  // namespace varnalo::test
