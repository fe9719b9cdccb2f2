// POSIX implementation of the export's file-system layer.
#include "core/export/fs_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace varnalo::core::export_::fs {

namespace {

int real_rename_noreplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

int real_rename_exchange(const char* a, const char* b) {
  return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);
}

std::error_code last_error() { return {errno, std::generic_category()}; }

std::unexpected<std::error_code> fail() { return std::unexpected(last_error()); }

// How a file system (or an old kernel) says it has no renameat2 flag.
bool flag_not_offered(int err) {
  return err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP;
}

FileId id_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// How a file system says it keeps no hard links (FAT, exFAT, some network shares).
bool links_not_offered(int err) {
  return err == EPERM || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP ||
         err == EMLINK;
}

}  // namespace

SysCalls& sys() {
  static SysCalls calls{::write,  ::pwrite,           ::fsync, ::close, real_rename_noreplace,
                        ::rename, real_rename_exchange, ::link,  ::mkdir};
  return calls;
}

std::expected<OutFile, std::error_code> OutFile::create(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail();
  int held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (held < 0) {
    std::error_code err = last_error();
    ::close(fd);
    ::unlink(path.c_str());  // ours: just created exclusively
    return std::unexpected(err);
  }
  return OutFile(fd, FileHold(held));
}

FileHold::FileHold(FileHold&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileHold& FileHold::operator=(FileHold&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileHold::~FileHold() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileHold::named_by(const std::filesystem::path& path) const {
  struct stat held {}, named {};
  if (fd_ < 0 || ::fstat(fd_, &held) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  return id_of(held) == id_of(named);
}

OutFile::OutFile(OutFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      hold_(std::move(other.hold_)),
      buffer_(std::move(other.buffer_)),
      written_(other.written_),
      writeback_from_(other.writeback_from_) {}

OutFile& OutFile::operator=(OutFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    hold_ = std::move(other.hold_);
    buffer_ = std::move(other.buffer_);
    written_ = other.written_;
    writeback_from_ = other.writeback_from_;
  }
  return *this;
}

OutFile::~OutFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::error_code> OutFile::write_all(const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = sys().write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail();
    }
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

std::expected<void, std::error_code> OutFile::write(std::span<const uint8_t> bytes) {
  written_ += bytes.size();
  if (buffer_.size() + bytes.size() <= kBufferSize) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
  }
  if (auto r = flush(); !r) return r;
  if (bytes.size() >= kBufferSize) return write_all(bytes.data(), bytes.size());
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return {};
}

std::expected<void, std::error_code> OutFile::flush() {
  if (buffer_.empty()) return {};
  auto r = write_all(buffer_.data(), buffer_.size());
  buffer_.clear();
  return r;
}

std::expected<void, std::error_code> OutFile::write_at(uint64_t offset,
                                                       std::span<const uint8_t> bytes) {
  if (auto r = flush(); !r) return r;
  const uint8_t* data = bytes.data();
  size_t size = bytes.size();
  auto at = static_cast<off_t>(offset);
  while (size > 0) {
    ssize_t n = sys().pwrite(fd_, data, size, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail();
    }
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    data += n;
    size -= static_cast<size_t>(n);
    at += n;
  }
  return {};
}

void OutFile::start_writeback() {
  // Each request is a round of I/O submission, costly on a virtual disk: hand over a
  // few megabytes at a time.
  constexpr uint64_t kWritebackChunk = 4u << 20;
  const uint64_t handed_over = written_ - buffer_.size();
  if (fd_ < 0 || handed_over < writeback_from_ + kWritebackChunk) return;
  (void)::sync_file_range(fd_, static_cast<off_t>(writeback_from_),
                          static_cast<off_t>(handed_over - writeback_from_), SYNC_FILE_RANGE_WRITE);
  writeback_from_ = handed_over;
}

std::expected<void, std::error_code> OutFile::sync_and_close() {
  if (auto r = flush(); !r) return r;
  int rc;
  do {
    rc = sys().fsync(fd_);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail();
  int fd = std::exchange(fd_, -1);
  // close is not retried on EINTR: the descriptor is gone either way on Linux.
  if (sys().close(fd) != 0 && errno != EINTR) return fail();
  return {};
}

std::expected<void, std::error_code> move_noreplace(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) {
  if (sys().rename_noreplace(from.c_str(), to.c_str()) == 0) return {};
  if (!flag_not_offered(errno)) return fail();
  if (sys().link(from.c_str(), to.c_str()) == 0) {
    if (::unlink(from.c_str()) != 0) {
      std::error_code err = last_error();
      ::unlink(to.c_str());
      return std::unexpected(err);
    }
    return {};
  }
  if (!links_not_offered(errno)) return fail();
  // Neither offered: the best left is to look just before moving.
  if (lookup_no_follow(to) != EntryKind::Missing) {
    return std::unexpected(std::make_error_code(std::errc::file_exists));
  }
  if (sys().rename(from.c_str(), to.c_str()) != 0) return fail();
  return {};
}

std::expected<void, std::error_code> move_replace(const std::filesystem::path& from,
                                                  const std::filesystem::path& to) {
  if (sys().rename(from.c_str(), to.c_str()) != 0) return fail();
  return {};
}

std::expected<void, std::error_code> exchange(const std::filesystem::path& a,
                                              const std::filesystem::path& b) {
  if (sys().rename_exchange(a.c_str(), b.c_str()) != 0) return fail();
  return {};
}

bool rename_flag_not_offered(const std::error_code& err) {
  return err.category() == std::generic_category() && flag_not_offered(err.value());
}

EntryKind lookup_no_follow(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return EntryKind::Missing;
  return S_ISREG(st.st_mode) ? EntryKind::RegularFile : EntryKind::Other;
}

bool exists_following(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::optional<FileId> id_no_follow(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return id_of(st);
}

std::optional<FileId> id_following(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return id_of(st);
}

std::expected<FolderLock, std::error_code> FolderLock::take(const std::filesystem::path& folder) {
  int fd;
  do {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  struct stat st {};
  if (fd < 0) {
    const int err = errno;
    // A folder we may write into but not read can't be opened to lock.
    if (err == EACCES && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      return FolderLock(-1, id_of(st), Outcome::NotOffered);
    }
    errno = err;
    return fail();
  }
  if (::fstat(fd, &st) != 0) {
    std::error_code err = last_error();
    ::close(fd);
    return std::unexpected(err);
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return FolderLock(fd, id_of(st), Outcome::Held);
  const int err = errno;
  if (err == EWOULDBLOCK) return FolderLock(fd, id_of(st), Outcome::Busy);
  // NFS maps flock onto byte-range locks, which a read-only descriptor can't take
  // (EBADF); other file systems answer ENOLCK or EOPNOTSUPP.
  if (err == EBADF || err == ENOLCK || err == EOPNOTSUPP || err == EINVAL || err == ENOSYS) {
    return FolderLock(fd, id_of(st), Outcome::NotOffered);
  }
  ::close(fd);
  errno = err;
  return fail();
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), id_(other.id_), outcome_(other.outcome_) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    id_ = other.id_;
    outcome_ = other.outcome_;
  }
  return *this;
}

// Closing the descriptor releases the lock.
FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<bool, std::error_code> make_dir(const std::filesystem::path& path) {
  if (sys().mkdir(path.c_str(), 0777) == 0) return true;
  if (errno != EEXIST) return fail();
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  }
  return false;
}

void remove_file(const std::filesystem::path& path) noexcept { ::unlink(path.c_str()); }

void remove_empty_dir(const std::filesystem::path& path) noexcept { ::rmdir(path.c_str()); }

}  // namespace varnalo::core::export_::fs
