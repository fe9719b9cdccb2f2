// A start-up file's access on Windows: its security descriptor, once the file has been
// opened for writing (which its DACL and its read-only attribute both answer).
#include "cli/startup_file_access.h"

#include <windows.h>

#include <utility>

#include "core/base/system_windows.h"

namespace varnalo::cli::detail {

std::expected<core::FileAccess, std::string> startup_file_access(const std::filesystem::path& target) {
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
