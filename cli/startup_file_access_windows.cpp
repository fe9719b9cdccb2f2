// A start-up file's access on Windows: its security descriptor, once the file is seen to
// be writable (its read-only attribute unset, and its DACL letting the user open it so).
#include "cli/startup_file_access.h"

#include <windows.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "core/base/system_windows.h"

namespace varnalo::cli::detail {

std::expected<core::FileAccess, std::string> startup_file_access(const std::filesystem::path& target) {
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(core::last_windows_error().message());
  // Asked by itself too: a process that may write anything (Wine's as root) is not refused.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return std::unexpected(std::generic_category().message(EACCES));
  // Opened and closed again, nothing written: the question access(W_OK) asks on POSIX.
  const HANDLE file = CreateFileW(target.c_str(), FILE_WRITE_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(core::last_windows_error().message());
  CloseHandle(file);
  auto access = core::access_of(target);
  if (!access) return std::unexpected(access.error().message());
  return std::move(*access);
}

}  // namespace varnalo::cli::detail
