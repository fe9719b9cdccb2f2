// The system calls that create, read, write, sync, close, lock, move, remove and look up
// files (by name or by descriptor) and set their owner, group, permission bits and ACL:
// every file the program writes or checks, the read loops and the export's folder locks go
// through this one table, which tests swap to inject a full disk, EINTR, a short read, a
// lock that is not offered, a failing rename or look-up, a group the user may not give,
// permission bits the file system refuses, a file system without ACLs or a read-only one.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <system_error>

#include "core/base/acl_posix.h"
#include "core/base/fd.h"

namespace varnalo::core {

// Each entry returns what the POSIX call returns and sets errno.
struct SysCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*write)(int fd, const void* buf, size_t count);
  ssize_t (*pwrite)(int fd, const void* buf, size_t count, off_t offset);
  int (*fsync)(int fd);
  int (*close)(int fd);
  // rename that fails with EEXIST instead of replacing (renameat2 RENAME_NOREPLACE)
  int (*rename_noreplace)(const char* from, const char* to);
  int (*rename)(const char* from, const char* to);
  int (*link)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*mkdir)(const char* path, mode_t mode);
  int (*flock)(int fd, int operation);  // the export's folder locks
  ssize_t (*read)(int fd, void* buf, size_t count);
  ssize_t (*pread)(int fd, void* buf, size_t count, off_t offset);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*fchmod)(int fd, mode_t mode);
  // the look-ups that decide what stands at a name (a final link not followed, followed)
  int (*lstat)(const char* path, struct stat* st);
  int (*stat)(const char* path, struct stat* st);
  // what an open descriptor holds: which file, its kind and size
  int (*fstat)(int fd, struct stat* st);
  // The ACL library's acl_get_file (links followed) and acl_set_fd, with the ACL as its
  // entries; 0 or -1. A file without an access ACL reads as the three entries of its bits,
  // a folder without a default ACL as none.
  int (*get_acl)(const char* path, AclType type, Acl& acl);
  int (*set_acl)(int fd, const Acl& acl);

  // The same steps on a name in an open folder (Folder): the folder acted on is the one
  // the descriptor holds, whatever has happened to its name. AT_FDCWD is not used.
  int (*openat)(int dir, const char* name, int flags, mode_t mode);
  int (*fstatat)(int dir, const char* name, struct stat* st, int flags);
  int (*renameat)(int dir, const char* from, const char* to);
  // renameat2 with RENAME_NOREPLACE
  int (*renameat_noreplace)(int dir, const char* from, const char* to);
  int (*linkat)(int dir, const char* from, const char* to);
  int (*unlinkat)(int dir, const char* name, int flags);
  int (*mkdirat)(int dir, const char* name, mode_t mode);
};

// The calls in use; the defaults are the real ones.
SysCalls& sys_calls();

// Restores the calls in use before it when it goes out of scope (tests).
class ScopedSysCalls {
 public:
  ScopedSysCalls() : saved_(sys_calls()) {}
  ScopedSysCalls(const ScopedSysCalls&) = delete;
  ScopedSysCalls& operator=(const ScopedSysCalls&) = delete;
  ~ScopedSysCalls() { sys_calls() = saved_; }

 private:
  SysCalls saved_;
};

// errno as an error code.
std::error_code last_error();

// What a stat says of a file, as an entry.
Entry entry_of(const struct stat& st);

}  // namespace varnalo::core
