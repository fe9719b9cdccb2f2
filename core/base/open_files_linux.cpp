// The open-file limit (getrlimit) and the open descriptors (/proc/self/fd) on Linux.
#include "core/base/open_files.h"

#include <dirent.h>
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace varnalo::core {

void raise_open_file_limit() noexcept {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);  // a refusal leaves the limit as it was
}

std::optional<size_t> open_file_limit() noexcept {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<size_t>(limit.rlim_cur);
}

std::optional<size_t> open_file_hard_limit() noexcept {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max == RLIM_INFINITY) return std::nullopt;
  return static_cast<size_t>(limit.rlim_max);
}

namespace detail {

// A batch of numbers per call: poll marks one that names no open descriptor POLLNVAL.
std::optional<size_t> open_file_count_by_trying() noexcept {
  const std::optional<size_t> limit = open_file_limit();
  if (!limit) return std::nullopt;
  std::array<struct pollfd, 1024> batch{};
  size_t count = 0;
  for (size_t first = 0; first < *limit; first += batch.size()) {
    const size_t n = std::min(batch.size(), *limit - first);
    for (size_t i = 0; i < n; ++i) batch[i] = {static_cast<int>(first + i), 0, 0};
    int rc;
    do {
      rc = ::poll(batch.data(), n, 0);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return std::nullopt;
    for (size_t i = 0; i < n; ++i) {
      if ((batch[i].revents & POLLNVAL) == 0) ++count;
    }
  }
  return count;
}

}  // namespace detail

std::optional<size_t> open_file_count() noexcept {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return detail::open_file_count_by_trying();  // no /proc (a chroot, some containers)
  size_t count = 0;
  while (const struct dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count - (count > 0 ? 1 : 0);  // the listing's own descriptor
}

}  // namespace varnalo::core
