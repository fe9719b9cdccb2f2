// A start-up file's access on POSIX: its permission bits, owner and ACL.
#include "cli/startup_file_access.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace varnalo::cli::detail {
namespace {

std::string system_text(int err) { return std::generic_category().message(err); }

}  // namespace

std::expected<core::FileAccess, std::string> startup_file_access(const std::filesystem::path& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return std::unexpected(system_text(errno));
  if (::access(target.c_str(), W_OK) != 0) return std::unexpected(system_text(errno));
  // No write bit for anyone: root may write it, but the user said no.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return std::unexpected(system_text(EACCES));
  auto access = core::access_of(st, target);
  if (!access) return std::unexpected(access.error().message());
  return std::move(*access);
}

}  // namespace varnalo::cli::detail
