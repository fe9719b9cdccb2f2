// The real calls behind the seam; renameat2 and its flag are Linux's own.
#include "core/base/sys_calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace varnalo::core {
namespace {

int real_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

int real_rename_noreplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

}  // namespace

SysCalls& sys_calls() {
  static SysCalls calls{real_open, ::write,  ::pwrite, ::fsync, ::close, real_rename_noreplace,
                        ::rename,  ::link,   ::unlink, ::mkdir, ::flock, ::read,
                        ::pread,   ::fchown, ::fchmod, ::lstat};
  return calls;
}

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace varnalo::core
