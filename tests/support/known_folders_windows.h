// The user's folders as Windows names them, for the Windows expectations of the program
// tests: where settings, the cache and PowerShell's profiles go.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace varnalo::test {

inline std::filesystem::path known_folder(const KNOWNFOLDERID& id) {
  PWSTR found = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &found);
  std::wstring path = SUCCEEDED(result) && found != nullptr ? found : L"";
  CoTaskMemFree(found);
  if (path.empty()) throw std::runtime_error("Windows names no such folder of the user's");
  return path;
}

}  // namespace varnalo::test
#endif
