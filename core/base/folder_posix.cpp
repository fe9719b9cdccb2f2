// The open folder on POSIX: its descriptor and the *at calls, through the seam.
#include "core/base/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "core/base/file_io.h"
#include "core/base/sys_calls_posix.h"

namespace varnalo::core {

namespace {

// Reads errno, so it must come straight after the failed call, before anything else can change it.
std::unexpected<std::error_code> fail() { return std::unexpected(last_error()); }

// The seam's calls take NUL-ended names.
std::string z(std::string_view name) { return std::string(name); }

// Gives -1 with errno set on failure, which fail() and the callers' tests of errno rely on. `mode`
// counts only where the flags hold O_CREAT.
int open_retrying(int dir, const std::string& name, int flags, mode_t mode) {
  int fd;
  do {
    fd = sys_calls().openat(dir, name.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// How long a share's caches may say a name is taken that opens nothing: the kernel keeps
// what a FUSE file system said of a name for a second by default.
constexpr std::chrono::milliseconds kStaleFor{2000};

// Runs a step that makes `name` in `folder` (its answer an expected), again while it fails
// with EEXIST and nothing stands at the name, for as long as caches may say so.
template <class Step>
auto past_stale_looks(const Folder& folder, std::string_view name, Step step) -> decltype(step()) {
  auto made = step();
  std::chrono::milliseconds waited{0};
  // The pauses double: 50, 100, 200, 400 and 800 ms make 1550, the next is cut from 1600 to 450,
  // and the total is 2000. With the first try, that is at most seven runs of the step.
  for (std::chrono::milliseconds wait{50}; !made && made.error() == std::errc::file_exists; wait *= 2) {
    const auto there = folder.stands(name);
    // Where something stands there, or that can't be told, the step's own EEXIST is the answer,
    // not the error of the look.
    if (!there || *there) return made;
    // Tested after the last try, so the step gets its chance at the full 2000 ms before EEXIST
    // becomes EPERM.
    if (waited >= kStaleFor) return std::unexpected(std::make_error_code(std::errc::operation_not_permitted));
    const auto pause = std::min(wait, kStaleFor - waited);
    std::this_thread::sleep_for(pause);
    waited += pause;
    made = step();
  }
  return made;
}

}  // namespace

// Takes over the descriptor at once, so every failure below closes it. The kind and the id come
// from one fstat of that descriptor, not from the name, which may lead elsewhere by now.
std::expected<Folder, std::error_code> Folder::adopt(int opened, std::filesystem::path path) {
  OwnedFd fd(opened);
  struct stat st {};
  if (sys_calls().fstat(fd.get(), &st) != 0) return fail();
  if (!S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  Folder folder;
  folder.fd_ = std::move(fd);
  folder.id_ = {st.st_dev, st.st_ino};
  folder.path_ = std::move(path);
  return folder;
}

std::expected<Folder, std::error_code> Folder::open(const std::filesystem::path& path) {
  // Only the call gets "."; the folder keeps the empty path, so that messages say "state.toml" and
  // not "./state.toml".
  const std::filesystem::path at = path.empty() ? std::filesystem::path(".") : path;
  int fd;
  do {
    fd = sys_calls().open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  } while (fd < 0 && errno == EINTR);
  // Searched but not read: held without read access.
  if (fd < 0 && errno == EACCES) fd = sys_calls().open(at.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  // errno is that of the last open made: the second one's where the first was denied.
  if (fd < 0) return fail();
  return adopt(fd, path);
}

std::expected<Folder, std::error_code> Folder::open_folder(std::string_view name) const {
  int fd = open_retrying(fd_.get(), z(name), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  // O_PATH asks for no read permission on the folder itself, and the descriptor still serves as
  // the base of the *at calls.
  if (fd < 0 && errno == EACCES) fd = open_retrying(fd_.get(), z(name), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return fail();
  return adopt(fd, *this / name);
}

std::expected<std::optional<Entry>, std::error_code> Folder::look(std::string_view name, Follow follow) const {
  struct stat st {};
  const int flags = follow == Follow::Yes ? 0 : AT_SYMLINK_NOFOLLOW;
  if (sys_calls().fstatat(fd_.get(), z(name).c_str(), &st, flags) == 0) {
    return entry_of(st);
  }
  const std::error_code err = last_error();
  // Nothing at the name is a normal answer, an empty optional; other failures stay errors, so that
  // callers don't take "can't tell" for "free".
  if (names_nothing(err)) return std::nullopt;
  return std::unexpected(err);
}

std::expected<std::vector<std::string>, std::error_code> Folder::list() const {
  // A descriptor of its own: readdir moves the position of the one it reads.
  const int fd = open_retrying(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return fail();
  // On success the stream owns the descriptor and closedir closes it; on failure it is still ours
  // to close.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    // Saved before the close, which may change errno.
    const std::error_code err = last_error();
    (void)sys_calls().close(fd);
    return std::unexpected(err);
  }
  std::vector<std::string> names;
  std::error_code err;
  for (;;) {
    // readdir gives null both at the end and on an error; only errno tells them apart, so it must
    // be 0 before each call.
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno != 0) err = last_error();
      break;
    }
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(dir);
  // A listing broken off by an error is dropped whole, so a caller never takes part of the names
  // for all of them.
  if (err) return std::unexpected(err);
  std::sort(names.begin(), names.end());
  return names;
}

std::expected<bool, std::error_code> Folder::stands(std::string_view name) const {
  auto entry = look(name, Follow::No);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return false;
  // For a link, a FIFO, a device or a socket the look alone decides.
  if ((*entry)->kind != Entry::Kind::RegularFile && (*entry)->kind != Entry::Kind::Folder) return true;
  // The name may have changed hands since the look: O_NONBLOCK keeps a FIFO from making this wait,
  // O_NOCTTY keeps a terminal from becoming the process's own, and O_NOFOLLOW turns a link into an
  // error that counts as standing below.
  const int fd = open_retrying(fd_.get(), z(name), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0);
  if (fd >= 0) {
    (void)sys_calls().close(fd);
    return true;
  }
  const std::error_code err = last_error();
  // The look found an entry but the open finds none: the look was stale, and past_stale_looks may
  // try its step again.
  if (names_nothing(err)) return false;
  // There, but not to be read by this user, or become a link meanwhile.
  if (err == std::errc::permission_denied || err == std::errc::operation_not_permitted ||
      err == std::errc::too_many_symbolic_link_levels) {
    return true;
  }
  // Other errors, such as running out of descriptors, say nothing about the name.
  return std::unexpected(err);
}

std::expected<void, std::error_code> Folder::make_folder(std::string_view name) const {
  return past_stale_looks(*this, name, [&]() -> std::expected<void, std::error_code> {
    // The umask narrows 0777, as it does for mkdir in a shell.
    if (sys_calls().mkdirat(fd_.get(), z(name).c_str(), 0777) != 0) return fail();
    return {};
  });
}

std::expected<void, std::error_code> Folder::remove_folder(std::string_view name) const {
  if (sys_calls().unlinkat(fd_.get(), z(name).c_str(), AT_REMOVEDIR) != 0) return fail();
  return {};
}

std::expected<OwnedFd, std::error_code> Folder::create_file(std::string_view name, unsigned mode) const {
  return past_stale_looks(*this, name, [&]() -> std::expected<OwnedFd, std::error_code> {
    // O_EXCL holds on each new try too, so a file that someone else makes during a pause is left
    // alone.
    const int fd = open_retrying(fd_.get(), z(name), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                 static_cast<mode_t>(mode));
    if (fd < 0) return fail();
    return OwnedFd(fd);
  });
}

std::expected<OwnedFd, std::error_code> Folder::create_or_empty(std::string_view name, unsigned mode) const {
  // Without O_EXCL a name already taken is no failure, so there is no EEXIST to wait out. `mode`
  // counts only for a file created here.
  const int fd = open_retrying(fd_.get(), z(name), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                               static_cast<mode_t>(mode));
  if (fd < 0) return fail();
  return OwnedFd(fd);
}

std::expected<OwnedFd, std::error_code> Folder::open_file(std::string_view name, FollowLinks follow) const {
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  if (follow == FollowLinks::No) flags |= O_NOFOLLOW;
  const int fd = open_retrying(fd_.get(), z(name), flags, 0);
  if (fd < 0) return fail();
  OwnedFd owned(fd);
  if (auto checked = check_regular_file(owned); !checked) return std::unexpected(checked.error());
  return owned;
}

std::expected<OwnedFd, std::error_code> Folder::pin(std::string_view name) const {
  // O_PATH opens without read access, and a final link as itself.
  const int fd = open_retrying(fd_.get(), z(name), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) return fail();
  return OwnedFd(fd);
}

std::expected<void, std::error_code> Folder::rename(std::string_view from, std::string_view to) const {
  if (sys_calls().renameat(fd_.get(), z(from).c_str(), z(to).c_str()) != 0) return fail();
  return {};
}

std::expected<void, std::error_code> Folder::rename_noreplace(std::string_view from, std::string_view to) const {
  // The name watched is `to`, the one being made; a missing `from` fails with another error and is
  // not tried again.
  return past_stale_looks(*this, to, [&]() -> std::expected<void, std::error_code> {
    if (sys_calls().renameat_noreplace(fd_.get(), z(from).c_str(), z(to).c_str()) != 0) return fail();
    return {};
  });
}

std::expected<void, std::error_code> Folder::link(std::string_view from, std::string_view to) const {
  return past_stale_looks(*this, to, [&]() -> std::expected<void, std::error_code> {
    if (sys_calls().linkat(fd_.get(), z(from).c_str(), z(to).c_str()) != 0) return fail();
    return {};
  });
}

std::expected<void, std::error_code> Folder::remove(std::string_view name) const {
  // Without AT_REMOVEDIR, unlinkat refuses a folder.
  if (sys_calls().unlinkat(fd_.get(), z(name).c_str(), 0) != 0) return fail();
  return {};
}

std::expected<Folder::Lock, std::error_code> Folder::lock() const {
  int rc;
  do {
    // The lock belongs to this opening of the folder: asking again through the same descriptor
    // succeeds, while a second Folder opened on the same path finds it busy, even in the same
    // process.
    rc = sys_calls().flock(fd_.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return Lock::Held;
  const int err = errno;
  if (err == EWOULDBLOCK) return Lock::Busy;
  // NFS maps flock onto byte-range locks, which a read-only descriptor can't take
  // (EBADF); other file systems answer ENOLCK or EOPNOTSUPP.
  if (err == EBADF || err == ENOLCK || err == EOPNOTSUPP || err == EINVAL || err == ENOSYS) return Lock::NotOffered;
  return std::unexpected(std::error_code(err, std::generic_category()));
}

// A POSIX rename takes only the name from the old file; descriptors open on it go on working.
bool Folder::replaces_open_files() const { return true; }

void Folder::unlock() const { (void)sys_calls().flock(fd_.get(), LOCK_UN); }

void Folder::sync() const { (void)sync_file(fd_.get()); }

}  // namespace varnalo::core
