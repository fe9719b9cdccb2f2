// The export's file-system layer on Linux (sync_file_range and O_PATH; flock and renameat2
// through the seam).
#include "core/export/fs_ops.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "core/base/same_file.h"

namespace varnalo::core::export_::fs {

namespace {

std::unexpected<std::error_code> fail() { return std::unexpected(last_error()); }

FileId id_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

}  // namespace

std::expected<FileHold, std::error_code> FileHold::create(const std::filesystem::path& path) {
  int fd;
  do {
    // Owner-only in the creating call itself: a reader who opened the file before a later
    // change of its bits would keep reading it.
    fd = sys_calls().open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail();
  OwnedFd file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    std::error_code err = last_error();
    file.reset();
    (void)sys_calls().unlink(path.c_str());  // ours: just created exclusively
    return std::unexpected(err);
  }
  const std::filesystem::path folder = path.parent_path();
  const std::expected<mode_t, std::error_code> fresh = core::new_file_mode(folder.empty() ? "." : folder);
  if (!fresh) {
    file.reset();
    (void)sys_calls().unlink(path.c_str());  // ours: just created exclusively
    return std::unexpected(fresh.error());
  }
  // FAT and some shares give every file the mount's bits, whatever the creating call asks.
  const bool owner_only = (st.st_mode & 077) == 0;
  return FileHold(std::move(file), id_of(st), *fresh, owner_only);
}

std::expected<bool, LookupError> FileHold::named_by(const std::filesystem::path& path) const {
  if (fd() < 0) return false;
  return core::names_file(path, id_);
}

namespace {

// How a file system says it won't change a file's permission bits (FAT without "quiet",
// some network shares).
bool bits_refused(int err) { return err == EPERM || err == ENOTSUP || err == EOPNOTSUPP; }

}  // namespace

std::expected<void, std::error_code> FileHold::open_up(const std::optional<FileAccess>& replaced) const {
  if (fd() < 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  if (replaced) return core::keep_access(fd(), *replaced);
  if (!owner_only_) return {};
  if (sys_calls().fchmod(fd(), fresh_mode_) != 0 && !bits_refused(errno)) return fail();
  return {};
}

std::expected<OutFile, std::error_code> OutFile::open(NewFile file) {
  std::filesystem::path path;  // where the file is made here, if it is
  if (const auto* at = std::get_if<std::filesystem::path>(&file)) {
    path = *at;
    auto made = FileHold::create(path);
    if (!made) return std::unexpected(made.error());
    file = std::move(*made);
  }
  FileHold& hold = std::get<FileHold>(file);
  if (hold.fd() < 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  // A descriptor of its own, closed once written; the hold stays open until the commit.
  OwnedFd out(::fcntl(hold.fd(), F_DUPFD_CLOEXEC, 0));
  if (!out.valid()) {
    std::error_code err = last_error();
    if (!path.empty()) (void)sys_calls().unlink(path.c_str());  // ours: just created
    return std::unexpected(err);
  }
  return OutFile(std::move(out), std::move(hold));
}

std::expected<void, std::error_code> OutFile::write(std::span<const uint8_t> bytes) {
  if (buffer_.size() + bytes.size() > kBufferSize) {
    if (auto r = flush(); !r) return r;
    if (bytes.size() >= kBufferSize) {
      if (auto r = write_all(fd_.get(), bytes.data(), bytes.size()); !r) return r;
      written_ += bytes.size();
      return {};
    }
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  written_ += bytes.size();
  return {};
}

std::expected<void, std::error_code> OutFile::flush() {
  if (buffer_.empty()) return {};
  auto r = write_all(fd_.get(), buffer_.data(), buffer_.size());
  buffer_.clear();
  return r;
}

std::expected<void, std::error_code> OutFile::write_at(uint64_t offset,
                                                       std::span<const uint8_t> bytes) {
  if (auto r = flush(); !r) return r;
  return write_all_at(fd_.get(), bytes.data(), bytes.size(), offset);
}

void OutFile::start_writeback() {
  // Each request is a round of I/O submission, costly on a virtual disk: hand over a
  // few megabytes at a time.
  constexpr uint64_t kWritebackChunk = 4u << 20;
  const uint64_t handed_over = written_ - buffer_.size();
  if (!fd_.valid() || handed_over < writeback_from_ + kWritebackChunk) return;
  (void)::sync_file_range(fd_.get(), static_cast<off_t>(writeback_from_),
                          static_cast<off_t>(handed_over - writeback_from_), SYNC_FILE_RANGE_WRITE);
  writeback_from_ = handed_over;
}

std::expected<void, std::error_code> OutFile::sync_and_close() {
  if (auto r = flush(); !r) return r;
  if (auto r = sync_file(fd_.get()); !r) return r;
  return fd_.close();
}

std::expected<void, std::error_code> move_replace(const std::filesystem::path& from,
                                                  const std::filesystem::path& to) {
  if (sys_calls().rename(from.c_str(), to.c_str()) != 0) return fail();
  return {};
}

std::expected<std::optional<PinnedFile>, LookupError> pin_regular_file(
    const std::filesystem::path& path) {
  int opened;
  do {
    // O_PATH opens without read access, and a final link as itself.
    opened = sys_calls().open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) {
    const std::error_code err = last_error();
    if (core::names_nothing(err)) return std::nullopt;
    return std::unexpected(core::look_up_failure(path, err, Follow::No));
  }
  OwnedFd pin(opened);
  struct stat st {};
  if (::fstat(pin.get(), &st) != 0) return std::unexpected(LookupError{path, last_error()});
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  // An O_PATH descriptor has no extended attributes to read; its /proc name leads to the
  // pinned file itself, whatever its name stands for meanwhile. Without /proc, the name.
  const std::filesystem::path pinned = "/proc/self/fd/" + std::to_string(pin.get());
  std::expected<FileAccess, std::error_code> access = core::access_of(st, pinned);
  if (!access && access.error() == std::errc::no_such_file_or_directory) access = core::access_of(st, path);
  return PinnedFile{RegularFile{id_of(st), std::move(access)}, std::move(pin)};
}

std::expected<std::optional<FolderKey>, LookupError> folder_key(const std::filesystem::path& folder) {
  auto spelling = core::listed_spelling(folder);
  if (!spelling) {
    if (core::names_nothing(spelling.error())) return std::nullopt;
    return std::unexpected(LookupError{folder, spelling.error()});
  }
  auto entry = look_up(*spelling, Follow::Yes);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return std::nullopt;
  return FolderKey{(*entry)->id, std::move(*spelling)};
}

std::expected<FolderLock, std::error_code> FolderLock::take(const std::filesystem::path& folder) {
  auto listed = core::listed_spelling(folder);
  if (!listed) return std::unexpected(listed.error());
  std::filesystem::path spelling = std::move(*listed);
  int opened;
  do {
    opened = sys_calls().open(spelling.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  } while (opened < 0 && errno == EINTR);
  struct stat st {};
  if (opened < 0) {
    const int err = errno;
    // A folder we may write into but not read can't be opened to lock.
    if (err == EACCES && sys_calls().stat(spelling.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      return FolderLock(OwnedFd(), id_of(st), std::move(spelling), Outcome::NotOffered);
    }
    errno = err;
    return fail();
  }
  OwnedFd fd(opened);
  if (sys_calls().fstat(fd.get(), &st) != 0) return fail();
  int rc;
  do {
    rc = sys_calls().flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return FolderLock(std::move(fd), id_of(st), std::move(spelling), Outcome::Held);
  const int err = errno;
  if (err == EWOULDBLOCK) return FolderLock(std::move(fd), id_of(st), std::move(spelling), Outcome::Busy);
  // NFS maps flock onto byte-range locks, which a read-only descriptor can't take
  // (EBADF); other file systems answer ENOLCK or EOPNOTSUPP.
  if (err == EBADF || err == ENOLCK || err == EOPNOTSUPP || err == EINVAL || err == ENOSYS) {
    return FolderLock(std::move(fd), id_of(st), std::move(spelling), Outcome::NotOffered);
  }
  return std::unexpected(std::error_code(err, std::generic_category()));
}

std::expected<bool, std::error_code> make_dir(const std::filesystem::path& path) {
  if (sys_calls().mkdir(path.c_str(), 0777) == 0) return true;
  if (errno != EEXIST) return fail();
  auto entry = look_up(path, Follow::Yes);
  if (!entry) return std::unexpected(entry.error().reason);
  if (*entry && (*entry)->kind != Entry::Kind::Folder) {
    return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  }
  return false;
}

std::expected<bool, std::error_code> remove_entry(const std::filesystem::path& path) {
  if (sys_calls().unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  return fail();
}

bool remove_file_if(const std::filesystem::path& path, FileId file) noexcept {
  const auto standing = core::find_no_follow(path);
  if (!standing) return false;  // can't tell: it may still be there
  if (*standing != file) return true;
  return sys_calls().unlink(path.c_str()) == 0 || errno == ENOENT;
}

namespace {

// Whether everything in the folder is a file FUSE keeps under a hidden name while it is
// open; false where it can't be read.
bool only_fuse_hidden(const std::filesystem::path& folder) noexcept {
  std::error_code err;
  std::filesystem::directory_iterator it(folder, err);
  if (err) return false;
  bool any = false;
  for (; it != std::filesystem::directory_iterator(); it.increment(err)) {
    if (!it->path().filename().string().starts_with(".fuse_hidden")) return false;
    any = true;
  }
  return !err && any;
}

}  // namespace

void remove_empty_dir(const std::filesystem::path& path) noexcept {
  // The driver takes a close in within milliseconds; a second is plenty on a loaded machine.
  constexpr int kTries = 100;
  for (int tried = 0;; ++tried) {
    if (::rmdir(path.c_str()) == 0 || (errno != ENOTEMPTY && errno != EEXIST)) return;
    if (tried == kTries || !only_fuse_hidden(path)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace varnalo::core::export_::fs
