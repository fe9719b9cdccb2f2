// POSIX implementation of the export's file-system layer.
#include "core/export/fs_ops.h"

#include <fcntl.h>
#include <stdio.h>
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

std::error_code last_error() { return {errno, std::generic_category()}; }

std::unexpected<std::error_code> fail() { return std::unexpected(last_error()); }

// How a file system (or an old kernel) says it has no no-replace rename.
bool flag_not_offered(int err) {
  return err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP;
}

// How a file system says it keeps no hard links (FAT, exFAT, some network shares).
bool links_not_offered(int err) {
  return err == EPERM || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP ||
         err == EMLINK;
}

}  // namespace

SysCalls& sys() {
  static SysCalls calls{::write, ::pwrite, ::fsync, ::close, real_rename_noreplace,
                        ::rename, ::link,  ::mkdir};
  return calls;
}

std::expected<OutFile, std::error_code> OutFile::create(const std::filesystem::path& path) {
  // An entry that can't be removed (a folder) makes the exclusive create fail below.
  ::unlink(path.c_str());
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail();
  return OutFile(fd);
}

OutFile::OutFile(OutFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      written_(other.written_) {}

OutFile& OutFile::operator=(OutFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
    written_ = other.written_;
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

EntryKind lookup_no_follow(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return EntryKind::Missing;
  return S_ISREG(st.st_mode) ? EntryKind::RegularFile : EntryKind::Other;
}

bool exists_following(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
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
