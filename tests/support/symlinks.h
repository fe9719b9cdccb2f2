// Symbolic links for tests, where the platform makes them: on Windows a link takes a
// privilege a user may not hold, and MinGW's std::filesystem makes none at all (ENOSYS).
// A test then skips its cases with links.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace varnalo::test {

// Makes `link` a symbolic link to `target` (relative to the link's folder, or absolute);
// false where links can't be made here, and any other failure is the test's own.
inline bool made_symlink(const std::filesystem::path& target, const std::filesystem::path& link) {
  const std::filesystem::path resolved = target.is_absolute() ? target : link.parent_path() / target;
  std::error_code err;
  if (std::filesystem::is_directory(resolved)) {
    std::filesystem::create_directory_symlink(target, link, err);
  } else {
    std::filesystem::create_symlink(target, link, err);
  }
  if (!err) return true;
  if (err == std::errc::operation_not_permitted || err == std::errc::function_not_supported) return false;
  throw std::runtime_error("could not make a link at " + link.string() + ": " + err.message());
}

}  // namespace varnalo::test
