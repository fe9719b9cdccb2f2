// POSIX form of the one-step file replacement.
#include "core/base/replace_file.h"

#include <array>
#include <cerrno>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnalo::core::detail {
namespace {

constexpr std::string_view kNameChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Clashes among 62^6 names are rare; this many only happens when creation keeps failing.
constexpr int kNameTries = 100;

std::error_code last_error() { return {errno, std::generic_category()}; }

std::string random_name(std::string_view prefix, std::string_view suffix) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kNameChars.size() - 1);
  std::string name(prefix);
  for (int i = 0; i < 6; ++i) name += kNameChars[pick(rng)];
  name += suffix;
  return name;
}

}  // namespace

ReplaceFileSteps system_replace_steps() {
  ReplaceFileSteps steps;
  steps.write_all = [](int fd, std::string_view bytes) -> std::error_code {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  };
  steps.sync = [](int fd) -> std::error_code {
    return ::fsync(fd) == 0 ? std::error_code{} : last_error();
  };
  steps.rename = [](const std::filesystem::path& from,
                    const std::filesystem::path& to) -> std::error_code {
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code{} : last_error();
  };
  return steps;
}

std::expected<void, ReplaceFileError> replace_file(const std::filesystem::path& target,
                                                   std::string_view bytes,
                                                   std::string_view prefix,
                                                   std::string_view suffix,
                                                   const ReplaceFileSteps& steps) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";

  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < kNameTries && fd < 0; ++attempt) {
    temp = folder / random_name(prefix, suffix);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return std::unexpected(ReplaceFileError{"create a temporary file in", last_error()});

  auto fail = [&](std::string action, std::error_code code) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(ReplaceFileError{std::move(action), code});
  };
  if (auto ec = steps.write_all(fd, bytes)) return fail("write", ec);
  if (auto ec = steps.sync(fd)) return fail("flush", ec);
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail("write", last_error());
  if (auto ec = steps.rename(temp, target)) return fail("replace", ec);
  return {};
}

}  // namespace varnalo::core::detail
