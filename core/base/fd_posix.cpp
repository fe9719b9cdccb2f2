// The descriptor owner, the read and write loops and the looks on POSIX, all through the
// system-call seam.
#include "core/base/fd.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/base/sys_calls_posix.h"

namespace varnalo::core {

// Wraps POSIX descriptors: ownership, whole-buffer reads and writes, syncing, duplicating, and
// looking at what a descriptor or path holds. The public read and write functions only pick the
// system call; two shared loops deal with interrupted and short transfers, and tell the call how
// far they have got. Looks turn a `stat` into an `Entry`, and a failed look by path is traced to
// the folder at fault. Failures come back as values built from `errno`, so it must be read before
// another system call can change it.
void OwnedFd::reset(int fd) noexcept {
  if (fd_ >= 0) (void)sys_calls().close(fd_);
  fd_ = fd;
}

std::expected<void, std::error_code> OwnedFd::close() {
  // Emptied before the system call, so even a failed close leaves nothing for a later `reset` or
  // `close` to close again.
  const int fd = std::exchange(fd_, -1);
  if (fd < 0) return {};
  // After EINTR Linux has already released the number; a second close could hit a file another
  // thread has just opened under it.
  if (sys_calls().close(fd) != 0 && errno != EINTR) return std::unexpected(last_error());
  return {};
}

namespace {

// Hands all `size` bytes to `write_some(at, n, done)`, again after EINTR and after a short
// write; a write that takes nothing is an I/O error.
template <typename WriteSome>
std::expected<void, std::error_code> write_every_byte(const void* data, std::size_t size,
                                                      WriteSome write_some) {
  const auto* at = static_cast<const unsigned char*>(data);
  std::uint64_t done = 0;
  // With 10 bytes and a first write of 4, the next call gets `at` moved by 4, `size` 6 and `done`
  // 4. A size of 0 makes no call and succeeds.
  while (size > 0) {
    const ssize_t n = write_some(at, size, done);
    if (n < 0) {
      // Nothing has moved yet, so the same bytes are offered again.
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    // Going round again without progress could loop forever.
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    at += n;
    size -= static_cast<std::size_t>(n);
    done += static_cast<std::uint64_t>(n);
  }
  return {};
}

// Reads into all `size` bytes through `read_some(at, n, done)`, again after EINTR and
// after a short read, until the file ends (a read that gives nothing).
template <typename ReadSome>
std::expected<std::size_t, std::error_code> read_until_full(void* data, std::size_t size, ReadSome read_some) {
  auto* at = static_cast<unsigned char*>(data);
  std::size_t done = 0;
  // A result below `size` therefore means the file ended, not that one read fell short. An error
  // drops the count of bytes already read.
  while (done < size) {
    const ssize_t n = read_some(at + done, size - done, done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

std::expected<void, std::error_code> write_all(int fd, const void* data, std::size_t size) {
  // `done` goes unused: the descriptor's own position moves with each write.
  return write_every_byte(data, size, [fd](const unsigned char* at, std::size_t n, std::uint64_t) {
    return sys_calls().write(fd, at, n);
  });
}

std::expected<void, std::error_code> write_all_at(int fd, const void* data, std::size_t size,
                                                  std::uint64_t offset) {
  return write_every_byte(data, size, [fd, offset](const unsigned char* at, std::size_t n, std::uint64_t done) {
    // `pwrite` leaves the descriptor's position alone, so each round adds `done`: from offset 100,
    // a short write of 4 continues at 104.
    return sys_calls().pwrite(fd, at, n, static_cast<off_t>(offset + done));
  });
}

std::expected<std::size_t, std::error_code> read_up_to(int fd, void* data, std::size_t size) {
  return read_until_full(data, size, [fd](unsigned char* at, std::size_t n, std::size_t) {
    return sys_calls().read(fd, at, n);
  });
}

std::expected<std::size_t, std::error_code> read_up_to_at(int fd, void* data, std::size_t size,
                                                          std::uint64_t offset) {
  return read_until_full(data, size, [fd, offset](unsigned char* at, std::size_t n, std::size_t done) {
    return sys_calls().pread(fd, at, n, static_cast<off_t>(offset + done));
  });
}

std::expected<void, std::error_code> sync_file(int fd) {
  int rc;
  do {
    rc = sys_calls().fsync(fd);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(last_error());
  return {};
}

std::expected<OwnedFd, std::error_code> duplicate_fd(int fd) {
  // The copy shares the file position with `fd`, but is closed on its own. The flag keeps it from
  // passing to a program started by exec, which a plain `dup` would allow.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(last_error());
  return OwnedFd(copy);
}

Entry entry_of(const struct stat& st) {
  Entry e;
  // Sockets, pipes and devices match no branch and keep the kind `Entry` starts with.
  if (S_ISREG(st.st_mode)) {
    e.kind = Entry::Kind::RegularFile;
  } else if (S_ISDIR(st.st_mode)) {
    e.kind = Entry::Kind::Folder;
  } else if (S_ISLNK(st.st_mode)) {
    e.kind = Entry::Kind::Link;
  }
  // An inode number is unique only within its device, so both make up the identity.
  e.id = {st.st_dev, st.st_ino};
  // `st_size` is signed; a negative one would turn into a huge unsigned size.
  e.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  e.modified_seconds = st.st_mtim.tv_sec;
  e.modified_nanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  return e;
}

std::expected<Entry, std::error_code> entry_of_fd(int fd) {
  struct stat st {};
  if (sys_calls().fstat(fd, &st) != 0) return std::unexpected(last_error());
  return entry_of(st);
}

std::expected<Extent, std::error_code> extent_of_fd(int fd) {
  auto e = entry_of_fd(fd);
  if (!e) return std::unexpected(e.error());
  return Extent{e->kind, e->size};
}

namespace {

int stat_through_seam(const std::filesystem::path& path, Follow follow, struct stat& st) {
  return follow == Follow::Yes ? sys_calls().stat(path.c_str(), &st)
                               : sys_calls().lstat(path.c_str(), &st);
}

}  // namespace

LookupError look_up_failure(const std::filesystem::path& path, std::error_code err,
                            Follow follow) {
  std::filesystem::path folder = path.parent_path();
  // A bare name has an empty parent and the root is its own parent: there is no folder to blame.
  if (folder.empty() || folder == path) return {path, err};
  struct stat st {};
  // A name needs no permission of its own to be looked at: EACCES is a folder's on the way,
  // the deepest one that can itself be looked at.
  if (err == std::errc::permission_denied) {
    // For `/a/b/c/f` where `/a` may not be searched, looks at `/a/b/c` and `/a/b` are refused, the
    // one at `/a` succeeds, and `/a` is reported. The climb also stops at the root or at the first
    // part of a relative path.
    for (std::filesystem::path up = folder.parent_path(); !up.empty() && up != folder;
         up = folder.parent_path()) {
      if (stat_through_seam(folder, Follow::Yes, st) == 0 ||
          last_error() != std::errc::permission_denied) {
        break;
      }
      folder = std::move(up);
    }
    return {std::move(folder), err};
  }
  // So is a loop where a final link is not followed.
  if (err == std::errc::too_many_symbolic_link_levels && follow == Follow::No) {
    return {std::move(folder), err};
  }
  if (stat_through_seam(folder, Follow::Yes, st) != 0) {
    const std::error_code folder_err = last_error();
    // A folder that is merely absent isn't blamed; the path keeps its first error.
    if (!names_nothing(folder_err)) return {std::move(folder), folder_err};
  }
  return {path, err};
}

std::expected<std::optional<Entry>, LookupError> look_up(const std::filesystem::path& path,
                                                         Follow follow) {
  struct stat st {};
  if (stat_through_seam(path, follow, st) == 0) return entry_of(st);
  // Kept now, as `look_up_failure` makes further system calls that may overwrite `errno`.
  const std::error_code err = last_error();
  // Absence is a successful answer with no entry, so callers can tell it from a look that failed.
  if (names_nothing(err)) return std::nullopt;
  return std::unexpected(look_up_failure(path, err, follow));
}

}  // namespace varnalo::core
