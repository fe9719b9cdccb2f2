// POSIX file access: owner-only files get mode 0600 from open(), never after.
#include "core/file_io.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnalo::core {

// Reads until read() gives 0 instead of asking for a size first. Opening a folder read-only can
// succeed, and then the first read() fails and gives the error.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close() may overwrite errno.
      const int err = errno;
      ::close(fd);
      return std::unexpected(std::error_code(err, std::generic_category()));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::expected<void, std::error_code> write_new_private_file(const std::filesystem::path& path,
                                                            std::string_view bytes) {
  // O_EXCL makes an existing name, even a dangling link, an error.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  // Defined after open() has succeeded, so a file that was there before is not unlinked.
  const auto fail = [&](int err) -> std::expected<void, std::error_code> {
    ::unlink(path.c_str());
    return std::unexpected(std::error_code(err, std::generic_category()));
  };
  std::size_t written = 0;
  // write() may take fewer bytes than asked, so each pass goes on from the count so far.
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(err);
    }
    written += static_cast<std::size_t>(n);
  }
  // errno is read as the argument, before fail calls unlink().
  if (::close(fd) != 0) return fail(errno);
  return {};
}

}  // namespace varnalo::core
