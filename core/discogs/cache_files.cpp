// POSIX forms of the cache's file calls (O_NOFOLLOW).
#include "core/discogs/cache_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/file_io.h"

namespace varnalo::core::discogs::detail {

// Writes the bytes straight to the path, which O_NOFOLLOW makes fail to open when its last
// component is a symbolic link. A failure after the open can leave the file truncated or partly
// written, as nothing here removes it.
std::expected<void, std::error_code> write_file_nofollow(const std::filesystem::path& path, std::string_view bytes) {
  OwnedFd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (f.get() < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  while (!bytes.empty()) {
    const ssize_t n = ::write(f.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    // One write may take only part of the bytes; the rest goes out in the next round.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Released first, so that the close's own error can be returned and the descriptor isn't closed
  // twice.
  const int fd = f.release();
  if (::close(fd) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return {};
}

}  // namespace varnalo::core::discogs::detail
