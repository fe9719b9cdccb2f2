// The spelling a folder's listing holds, on Windows: the file system itself tells the
// name an open file has (its normalised final path), whatever spelling opened it.
#include "core/base/same_file.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/base/path_text.h"
#include "core/base/system_windows.h"

namespace varnalo::core {

namespace {

// The normalised path of what a handle holds, in the DOS form ("C:\…", "\\server\…").
std::expected<std::wstring, std::error_code> final_path(HANDLE h) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD got = GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (got == 0) return std::unexpected(last_windows_error());
    if (got < path.size()) {
      path.resize(got);
      break;
    }
    path.resize(got);
  }
  // The long-path prefix the answer carries is no part of the user's path.
  constexpr std::wstring_view kUnc = L"\\\\?\\UNC\\";
  constexpr std::wstring_view kLong = L"\\\\?\\";
  if (path.starts_with(kUnc)) return L"\\\\" + path.substr(kUnc.size());
  if (path.starts_with(kLong)) return path.substr(kLong.size());
  return path;
}

std::expected<std::optional<std::string>, std::error_code> spelt_in(const Folder& folder, const std::string& name) {
  auto listing = folder.list();
  if (!listing) return std::unexpected(listing.error());
  if (std::find(listing->begin(), listing->end(), name) != listing->end()) return name;
  auto pinned = folder.pin(name);
  if (!pinned) {
    if (names_nothing(pinned.error())) return std::nullopt;
    return std::unexpected(pinned.error());
  }
  auto path = final_path(handle_of(pinned->get()));
  if (!path) return std::unexpected(path.error());
  std::string spelt = path_text(std::filesystem::path(*path).filename());
  // Only a name the listing holds is its spelling (never a short 8.3 alias, say).
  if (std::find(listing->begin(), listing->end(), spelt) == listing->end()) return name;
  return spelt;
}

}  // namespace

std::expected<std::optional<std::string>, std::error_code> listed_name(const std::filesystem::path& folder,
                                                                       const std::string& name) {
  auto opened = Folder::open(folder);
  if (!opened) return std::unexpected(opened.error());
  return spelt_in(*opened, name);
}

std::expected<std::optional<std::string>, std::error_code> listed_name(const Folder& folder, const std::string& name) {
  return spelt_in(folder, name);
}

std::expected<std::filesystem::path, std::error_code> listed_spelling(const std::filesystem::path& folder) {
  auto opened = Folder::open(folder);
  if (!opened) return std::unexpected(opened.error());
  auto path = final_path(handle_of(opened->fd()));
  if (!path) return std::unexpected(path.error());
  return std::filesystem::path(*path);
}

}  // namespace varnalo::core
