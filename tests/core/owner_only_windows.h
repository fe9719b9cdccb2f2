// Whether a file's DACL lets in its user alone (and the system itself, which Windows
// always lets in): what config.toml, which holds the Discogs token, must show.
#pragma once

#include <windows.h>
#include <aclapi.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/system_windows.h"
#include "tests/support/dacl_windows.h"

namespace varnalo::test {

// The string SIDs an access-allowed entry of the file's DACL names, or why they can't be
// read; a file without a DACL lets everyone in.
inline ::testing::AssertionResult let_in(const std::filesystem::path& path, std::vector<std::wstring>& who) {
  const HANDLE file = CreateFileW(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return ::testing::AssertionFailure() << "could not open " << core::utf8_text(path.native()) << ": "
                                         << GetLastError();
  }
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD got =
      GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &descriptor);
  CloseHandle(file);
  if (got != ERROR_SUCCESS) return ::testing::AssertionFailure() << "no security descriptor: " << got;
  if (dacl == nullptr) {
    LocalFree(descriptor);
    return ::testing::AssertionFailure() << "no DACL: everyone is let in";
  }
  const std::vector<std::wstring> allowed = allowed_sids(dacl);
  who.insert(who.end(), allowed.begin(), allowed.end());
  LocalFree(descriptor);
  return ::testing::AssertionSuccess();
}

// Success where the file lets in no one but its user and the system.
inline ::testing::AssertionResult owner_only(const std::filesystem::path& path) {
  std::vector<std::wstring> who;
  if (auto read = let_in(path, who); !read) return read;
  const std::wstring owner = own_sid();
  bool owner_in = false;
  for (const std::wstring& sid : who) {
    if (sid == owner) {
      owner_in = true;
    } else if (sid != kLocalSystem) {
      return ::testing::AssertionFailure() << core::utf8_text(path.native()) << " lets in " << core::utf8_text(sid);
    }
  }
  if (!owner_in) return ::testing::AssertionFailure() << core::utf8_text(path.native()) << " shuts out its owner";
  return ::testing::AssertionSuccess();
}

}  // namespace varnalo::test
