// A folder seen as through FUSE exFAT, in the system-call seam (by path, and by a name in an
// open folder through the spelling it was opened by): a name not listed as given
// opens the listed entry the mount's own case table joins it with, each spelling of a name
// gets an inode number of its own (a folder held open keeps its number under the spelling
// it was opened by, and keeps it when renamed through the seam), times are kept to the second with the change time as the modification
// time, a folder's size is whole clusters, and a folder lock is a spelling's, as the kernel
// keeps it for each FUSE inode.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "core/base/sys_calls_posix.h"

namespace varnalo::test {

// exFAT's table as the mount uses it: A to Z and the Greek letters, final sigma too, join
// their capitals; nothing else is joined (not ſ with s, µ with μ, ı with i, K with k).
inline std::string exfat_upcase(const std::string& name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
    } else if (c == 0xCF && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(name[i + 1]) <= 0x89) {
      // U+03C0 to U+03C9 (ς is U+03C2, as σ U+03C3) to U+03A0 to U+03A9
      const unsigned low = static_cast<unsigned char>(name[i + 1]);
      const unsigned cap = low == 0x82 ? 0xA3 : low - 0x80 + 0xA0;
      out += static_cast<char>(0xCE);
      out += static_cast<char>(cap);
      ++i;
    } else if (c == 0xCE && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0xB1 &&
               static_cast<unsigned char>(name[i + 1]) <= 0xBF) {
      // U+03B1 to U+03BF to U+0391 to U+039F
      out += static_cast<char>(0xCE);
      out += static_cast<char>(static_cast<unsigned char>(name[i + 1]) - 0x20);
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

class FoldingMount {
 public:
  using Table = std::string (*)(const std::string&);  // a name's key in the mount's table

  FoldingMount(std::filesystem::path root, Table table = exfat_upcase) {
    root_ = std::filesystem::weakly_canonical(root);
    table_ = table;
    numbers_.clear();
    opened_.clear();
    locks_.clear();
    core::SysCalls& c = core::sys_calls();
    c.open = [](const char* p, int flags, mode_t mode) {
      const int fd = ::open(real(p).c_str(), flags, mode);
      if (fd >= 0 && below_root(p)) {
        struct stat st {};
        if (::fstat(fd, &st) == 0) opened_[fd] = {{st.st_dev, st.st_ino}, spelling(p)};
      }
      return fd;
    };
    c.close = [](int fd) {
      forget(fd);
      return ::close(fd);
    };
    c.stat = [](const char* p, struct stat* st) { return renumbered(::stat(real(p).c_str(), st), p, st); };
    c.lstat = [](const char* p, struct stat* st) { return renumbered(::lstat(real(p).c_str(), st), p, st); };
    c.fstat = [](int fd, struct stat* st) {
      if (::fstat(fd, st) != 0) return -1;
      const auto it = opened_.find(fd);
      if (it != opened_.end() && it->second.first == std::pair{st->st_dev, st->st_ino}) {
        keep_as_mount(st, it->second.second);
      }
      return 0;
    };
    c.mkdir = [](const char* p, mode_t mode) { return ::mkdir(real(p).c_str(), mode); };
    c.unlink = [](const char* p) { return ::unlink(real(p).c_str()); };
    c.rename = [](const char* a, const char* b) {
      const int rc = ::rename(real(a).c_str(), real(b).c_str());
      if (rc == 0) moved(spelling(a), spelling(b));
      return rc;
    };
    c.link = [](const char*, const char*) {
      errno = EPERM;  // exFAT keeps no hard links
      return -1;
    };
    c.rename_noreplace = [](const char* a, const char* b) {
      return ::renameat2(AT_FDCWD, real(a).c_str(), AT_FDCWD, real(b).c_str(), RENAME_NOREPLACE);
    };
    // A step in an open folder is a step through the spelling that folder was opened by.
    c.openat = [](int d, const char* n, int flags, mode_t mode) { return core::sys_calls().open(at(d, n).c_str(), flags, mode); };
    c.fstatat = [](int d, const char* n, struct stat* st, int flags) {
      const std::string p = at(d, n);
      return (flags & AT_SYMLINK_NOFOLLOW) != 0 ? core::sys_calls().lstat(p.c_str(), st) : core::sys_calls().stat(p.c_str(), st);
    };
    c.mkdirat = [](int d, const char* n, mode_t mode) { return core::sys_calls().mkdir(at(d, n).c_str(), mode); };
    c.unlinkat = [](int d, const char* n, int flags) {
      const std::string p = real(at(d, n).c_str());
      return (flags & AT_REMOVEDIR) != 0 ? ::rmdir(p.c_str()) : ::unlink(p.c_str());
    };
    c.renameat = [](int d, const char* a, const char* b) { return core::sys_calls().rename(at(d, a).c_str(), at(d, b).c_str()); };
    c.renameat_noreplace = [](int d, const char* a, const char* b) {
      return core::sys_calls().rename_noreplace(at(d, a).c_str(), at(d, b).c_str());
    };
    c.linkat = [](int, const char*, const char*) {
      errno = EPERM;
      return -1;
    };
    c.flock = [](int fd, int op) {
      const auto it = opened_.find(fd);
      if (it == opened_.end()) return ::flock(fd, op);
      const ino_t number = number_of(it->second.first, it->second.second);
      if ((op & LOCK_UN) != 0) {
        if (locks_[number] == fd) locks_.erase(number);
        return 0;
      }
      if (const auto held = locks_.find(number); held != locks_.end() && held->second != fd) {
        errno = EWOULDBLOCK;
        return -1;
      }
      locks_[number] = fd;
      return 0;
    };
  }
  FoldingMount(const FoldingMount&) = delete;
  FoldingMount& operator=(const FoldingMount&) = delete;

 private:
  using RealId = std::pair<dev_t, ino_t>;

  static std::filesystem::path absolute(const char* p) {
    return std::filesystem::absolute(std::filesystem::path(p)).lexically_normal();
  }
  static bool below_root(const char* p) {
    const std::filesystem::path a = absolute(p);
    const auto [end, at] = std::mismatch(root_.begin(), root_.end(), a.begin(), a.end());
    return end == root_.end();
  }
  // The spelling a number is given to: the path as given, made absolute.
  static std::string spelling(const char* p) { return absolute(p).native(); }

  // The path on the real folder: each name below the root not there as given is the listed
  // one the table joins it with, where there is one.
  static std::string real(const char* p) {
    if (!below_root(p)) return p;
    const std::filesystem::path a = absolute(p);
    std::filesystem::path out = root_;
    auto part = a.begin();
    for (std::size_t skip = std::distance(root_.begin(), root_.end()); skip > 0; --skip) ++part;
    for (; part != a.end(); ++part) {
      struct stat st {};
      std::filesystem::path name = *part;
      if (::lstat((out / name).c_str(), &st) != 0) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(out, ec)) {
          if (table_(e.path().filename().native()) == table_(name.native())) {
            name = e.path().filename();
            break;
          }
        }
      }
      out /= name;
    }
    return out.native();
  }

  // The spelling a name in an open folder is reached by: the folder's own, as it was
  // opened through the mount, and the name.
  static std::string at(int dir, const char* name) {
    const auto it = opened_.find(dir);
    if (it != opened_.end()) return (std::filesystem::path(it->second.second) / name).native();
    std::error_code err;
    const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(dir), err);
    return (err ? std::filesystem::path(name) : folder / name).native();
  }

  static ino_t number_of(RealId id, const std::string& spelt) {
    const auto key = std::pair{id, spelt};
    const auto it = numbers_.find(key);
    if (it != numbers_.end()) return it->second;
    const ino_t n = 1000 + numbers_.size();
    numbers_.emplace(key, n);
    return n;
  }
  static void keep_as_mount(struct stat* st, const std::string& spelt) {
    st->st_ino = number_of({st->st_dev, st->st_ino}, spelt);
    st->st_mtim.tv_nsec = 0;
    st->st_ctim = st->st_mtim;
    // exFAT gives a folder whole clusters (4 KiB on a small disk), not a size by its entries
    // as tmpfs or btrfs do: two folders made in one second look alike whatever they hold.
    constexpr off_t cluster = 4096;
    if (S_ISDIR(st->st_mode)) st->st_size = std::max<off_t>(cluster, (st->st_size + cluster - 1) / cluster * cluster);
  }
  static int renumbered(int rc, const char* p, struct stat* st) {
    if (rc == 0 && below_root(p)) keep_as_mount(st, spelling(p));
    return rc;
  }
  // A renamed entry keeps its numbers under its new spelling, as a FUSE node moves with it.
  static void moved(const std::string& from, const std::string& to) {
    std::map<std::pair<RealId, std::string>, ino_t> renamed;
    for (auto& [key, n] : numbers_) {
      const std::string& spelt = key.second;
      const bool below = spelt == from || (spelt.starts_with(from) && spelt[from.size()] == '/');
      renamed.emplace(std::pair{key.first, below ? to + spelt.substr(from.size()) : spelt}, n);
    }
    numbers_ = std::move(renamed);
    for (auto& [fd, file] : opened_) {
      std::string& spelt = file.second;
      if (spelt == from || (spelt.starts_with(from) && spelt[from.size()] == '/')) spelt = to + spelt.substr(from.size());
    }
  }
  static void forget(int fd) {
    opened_.erase(fd);
    for (auto it = locks_.begin(); it != locks_.end();) it = it->second == fd ? locks_.erase(it) : std::next(it);
  }

  core::ScopedSysCalls restore_;
  static inline std::filesystem::path root_;
  static inline Table table_ = nullptr;
  static inline std::map<std::pair<RealId, std::string>, ino_t> numbers_;
  static inline std::map<int, std::pair<RealId, std::string>> opened_;  // descriptor -> file, spelling
  static inline std::map<ino_t, int> locks_;                             // number -> descriptor holding it
};

}  // namespace varnalo::test
