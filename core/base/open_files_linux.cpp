// The open-file limit (getrlimit) and the open descriptors (/proc/self/fd) on Linux.
#include "core/base/open_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <limits>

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

bool open_file_limit_fixed() noexcept { return false; }

namespace detail {

// F_GETFD answers for every kind of descriptor, an O_PATH one too (poll calls those
// invalid); the kernel hands out no number above INT_MAX, whatever the limit says.
std::optional<TriedNumbers> try_descriptor_numbers(size_t free) noexcept {
  const std::optional<size_t> limit = open_file_limit();
  if (!limit) return std::nullopt;
  const size_t end = std::min<size_t>(*limit, static_cast<size_t>(INT_MAX) + 1);
  TriedNumbers tried{0, free == 0};
  for (size_t fd = 0; fd < end && !tried.found_free; ++fd) {
    if (::fcntl(static_cast<int>(fd), F_GETFD) >= 0) {
      ++tried.open;
    } else if (--free == 0) {  // only EBADF: no descriptor by that number
      tried.found_free = true;
    }
  }
  return tried;
}

}  // namespace detail

namespace {

// The open descriptors numbered below `limit`, from /proc/self/fd, the listing's own left
// out; absent where it can't be read (a chroot, some containers).
std::optional<size_t> listed_below(size_t limit) noexcept {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return std::nullopt;
  const int own = ::dirfd(dir);
  size_t count = 0;
  while (const struct dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    const char* end = name + std::strlen(name);
    size_t fd = 0;
    const auto [stop, err] = std::from_chars(name, end, fd);
    if (err != std::errc() || stop != end) continue;  // . and ..
    if (fd < limit && fd != static_cast<size_t>(own)) ++count;
  }
  ::closedir(dir);
  return count;
}

}  // namespace

std::optional<size_t> open_file_count() noexcept {
  const std::optional<size_t> limit = open_file_limit();
  if (std::optional<size_t> listed = listed_below(limit.value_or(std::numeric_limits<size_t>::max()))) {
    return listed;
  }
  const std::optional<detail::TriedNumbers> tried =
      detail::try_descriptor_numbers(std::numeric_limits<size_t>::max());
  if (!tried) return std::nullopt;
  return tried->open;
}

std::optional<OpenFileShortfall> open_file_shortfall(size_t more) noexcept {
  const std::optional<size_t> limit = open_file_limit();
  if (!limit) return std::nullopt;
  std::optional<size_t> held = listed_below(*limit);
  if (!held) {
    const std::optional<detail::TriedNumbers> tried = detail::try_descriptor_numbers(more);
    if (!tried || tried->found_free) return std::nullopt;
    held = tried->open;  // every number tried: the whole count
  }
  if (*held + more <= *limit) return std::nullopt;
  return OpenFileShortfall{*limit, *held};
}

}  // namespace varnalo::core
