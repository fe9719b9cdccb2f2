// The descriptor owner and the write loops, all through the system-call seam.
#include "core/base/fd.h"

#include <cerrno>

#include "core/base/sys_calls.h"

namespace varnalo::core {

void OwnedFd::reset(int fd) noexcept {
  if (fd_ >= 0) (void)sys_calls().close(fd_);
  fd_ = fd;
}

std::expected<void, std::error_code> OwnedFd::close() {
  const int fd = std::exchange(fd_, -1);
  if (fd < 0) return {};
  if (sys_calls().close(fd) != 0 && errno != EINTR) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> write_all(int fd, const void* data, std::size_t size) {
  const auto* at = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = sys_calls().write(fd, at, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, std::error_code> write_all_at(int fd, const void* data, std::size_t size,
                                                  std::uint64_t offset) {
  const auto* at = static_cast<const unsigned char*>(data);
  auto pos = static_cast<off_t>(offset);
  while (size > 0) {
    const ssize_t n = sys_calls().pwrite(fd, at, size, pos);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    at += n;
    size -= static_cast<std::size_t>(n);
    pos += n;
  }
  return {};
}

std::expected<void, std::error_code> sync_file(int fd) {
  int rc;
  do {
    rc = sys_calls().fsync(fd);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(last_error());
  return {};
}

}  // namespace varnalo::core
