// The POSIX export run tests' seams: a move stopped, a look-up failed, hard links not
// offered, a run killed at a move; and the permission bits, groups and ACLs of what it
// writes.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/open_files.h"
#include "core/base/sys_calls_posix.h"
#include "tests/core/export/run_fixture.h"
#include "tests/support/sys_faults_posix.h"

namespace varnalo::core::export_::testing {

// Runs `on_stop` in place of the n-th move (1-based: a rename of any kind, or a link that
// gives an old file its set-aside name) and goes on with the real call only when it
// answers true; else that call fails with EIO.
class RenameStop {
 public:
  RenameStop(int n, std::function<bool()> on_stop) {
    real_ = sys_calls();
    n_ = n;
    seen_ = 0;
    on_stop_ = std::move(on_stop);
    sys_calls().renameat = [](int d, const char* a, const char* b) { return step(real_.renameat, d, a, b); };
    sys_calls().renameat_noreplace = [](int d, const char* a, const char* b) {
      return step(real_.renameat_noreplace, d, a, b);
    };
    sys_calls().linkat = [](int d, const char* a, const char* b) { return step(real_.linkat, d, a, b); };
  }

 private:
  static int step(int (*real)(int, const char*, const char*), int d, const char* a, const char* b) {
    if (++seen_ == n_ && !on_stop_()) {
      errno = EIO;
      return -1;
    }
    return real(d, a, b);
  }

  ScopedSysCalls restore_;
  static inline SysCalls real_;
  static inline int n_ = 0;
  static inline int seen_ = 0;
  static inline std::function<bool()> on_stop_;
};

// A path as a name in an open folder is seen from the seam: its folder's links resolved.
inline stdfs::path as_seen_in_its_folder(const stdfs::path& path) {
  if (path.empty()) return path;
  std::error_code err;
  const stdfs::path folder = stdfs::weakly_canonical(path.parent_path(), err);
  return err ? path : folder / path.filename();
}

// Whether a look through the seam (a final link not followed) by a name in an open folder
// is a look at `path` (as_seen_in_its_folder).
inline bool no_follow_look_at(const stdfs::path& path, int dir, const char* name, int flags) {
  return (flags & AT_SYMLINK_NOFOLLOW) != 0 && test::path_at(dir, name) == path;
}

// The first look at `path` (a final link not followed) fails with `err`; the others are
// the real ones.
class FirstLookFails {
 public:
  FirstLookFails(stdfs::path path, int err) {
    path_ = std::move(path);
    seen_ = as_seen_in_its_folder(path_);
    err_ = err;
    done_ = false;
    sys_calls().lstat = [](const char* p, struct stat* st) {
      if (!done_ && p == path_.native()) return fail();
      return ::lstat(p, st);
    };
    sys_calls().fstatat = [](int dir, const char* name, struct stat* st, int flags) {
      if (!done_ && no_follow_look_at(seen_, dir, name, flags)) return fail();
      return ::fstatat(dir, name, st, flags);
    };
  }

 private:
  static int fail() {
    done_ = true;
    errno = err_;
    return -1;
  }
  ScopedSysCalls restore_;
  static inline stdfs::path path_, seen_;
  static inline int err_ = 0;
  static inline bool done_ = false;
};

// Hard links are not offered, and a rename that never replaces first runs `before(from,
// to)`: it fails with the errno that answers, or goes on where it answers 0.
class NoLinksMoveHook {
 public:
  explicit NoLinksMoveHook(std::function<int(const stdfs::path&, const stdfs::path&)> before) {
    before_ = std::move(before);
    real_ = sys_calls().renameat_noreplace;
    sys_calls().linkat = test::link_not_offered;
    sys_calls().renameat_noreplace = [](int d, const char* a, const char* b) {
      if (const int err = before_(test::path_at(d, a), test::path_at(d, b)); err != 0) {
        errno = err;
        return -1;
      }
      return real_(d, a, b);
    };
  }

 private:
  ScopedSysCalls restore_;
  static inline std::function<int(const stdfs::path&, const stdfs::path&)> before_;
  static inline int (*real_)(int, const char*, const char*) = nullptr;
};

// Once a call of kind `arm` is made with `arm_at` as one of its paths, a look (a final
// link not followed) at `look` fails with `err` (once, or every time); a rename from
// `fail_move` fails with EIO.
class LookFailsAfter {
 public:
  enum class Call { Open, Link, Rename };
  struct Fault {
    Call arm;
    stdfs::path arm_at;
    stdfs::path look;
    int err;
    bool every_time;
    stdfs::path fail_move;
  };
  explicit LookFailsAfter(Fault fault) {
    fault_ = std::move(fault);
    fault_.arm_at = as_seen_in_its_folder(fault_.arm_at);
    fault_.look = as_seen_in_its_folder(fault_.look);
    fault_.fail_move = as_seen_in_its_folder(fault_.fail_move);
    armed_ = false;
    real_ = sys_calls();
    sys_calls().openat = [](int d, const char* p, int flags, mode_t mode) {
      arm(Call::Open, test::path_at(d, p), {});
      return real_.openat(d, p, flags, mode);
    };
    sys_calls().linkat = [](int d, const char* a, const char* b) {
      arm(Call::Link, test::path_at(d, a), test::path_at(d, b));
      return real_.linkat(d, a, b);
    };
    sys_calls().renameat = [](int d, const char* a, const char* b) {
      arm(Call::Rename, test::path_at(d, a), test::path_at(d, b));
      if (test::path_at(d, a) == fault_.fail_move) {
        errno = EIO;
        return -1;
      }
      return real_.renameat(d, a, b);
    };
    sys_calls().fstatat = [](int d, const char* p, struct stat* st, int flags) {
      if (armed_ && no_follow_look_at(fault_.look, d, p, flags)) {
        armed_ = fault_.every_time;
        errno = fault_.err;
        return -1;
      }
      return real_.fstatat(d, p, st, flags);
    };
  }

 private:
  static void arm(Call call, const stdfs::path& a, const stdfs::path& b) {
    if (call == fault_.arm && (a == fault_.arm_at || b == fault_.arm_at)) armed_ = true;
  }
  ScopedSysCalls restore_;
  static inline SysCalls real_;
  static inline Fault fault_;
  static inline bool armed_ = false;
};

// Runs the export in a child process killed at the n-th move; its exit status: 9 when
// killed, 0 when n is past the last move, 1 when the export failed.
inline int export_killed_at_move(const AnalysisReport& report, const Release& release, const ExportOptions& options,
                                 int n) {
  pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    RenameStop stop(n, [] {
      ::_exit(9);
      return false;
    });
    ::_exit(export_tracks(report, release, options) ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A group other than the process's own that it may give a file (tests run as root, who
// may give any), or none.
inline std::optional<gid_t> other_group() {
  if (::geteuid() == 0) {
    for (const char* name : {"audio", "users", "daemon", "nogroup"}) {
      if (const struct group* g = ::getgrnam(name); g != nullptr && g->gr_gid != ::getegid()) {
        return g->gr_gid;
      }
    }
  }
  std::vector<gid_t> groups(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
  const int n = ::getgroups(static_cast<int>(groups.size()), groups.data());
  for (int i = 0; i < n; ++i) {
    if (groups[static_cast<size_t>(i)] != ::getegid()) return groups[static_cast<size_t>(i)];
  }
  return std::nullopt;
}

inline struct stat stat_of(const stdfs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

// getfacl's listing of a file's access ACL, by names and without effective rights.
inline std::string listed_acl(const stdfs::path& p) {
  return run_command("getfacl --access --omit-header --no-effective --absolute-names -- " + quote(p)).out;
}

// The file has an access ACL beyond its permission bits.
inline bool has_access_acl(const stdfs::path& p) {
  return ::getxattr(p.c_str(), "system.posix_acl_access", nullptr, 0) >= 0;
}

}  // namespace varnalo::core::export_::testing
