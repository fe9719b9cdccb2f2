// Whether a file's DACL lets in its user alone (and the system itself, which Windows
// always lets in): what config.toml, which holds the Discogs token, must show.
#pragma once

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/system_windows.h"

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
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || allowed->Mask == 0) continue;
    LPWSTR sid = nullptr;
    if (ConvertSidToStringSidW(&allowed->SidStart, &sid)) {
      who.emplace_back(sid);
      LocalFree(sid);
    }
  }
  LocalFree(descriptor);
  return ::testing::AssertionSuccess();
}

inline std::wstring own_sid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  GetTokenInformation(token, TokenUser, user.data(), size, &size);
  CloseHandle(token);
  LPWSTR sid = nullptr;
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid);
  std::wstring text = sid;
  LocalFree(sid);
  return text;
}

// Success where the file lets in no one but its user and the system.
inline ::testing::AssertionResult owner_only(const std::filesystem::path& path) {
  std::vector<std::wstring> who;
  if (auto read = let_in(path, who); !read) return read;
  const std::wstring owner = own_sid();
  const std::wstring local_system = L"S-1-5-18";
  bool owner_in = false;
  for (const std::wstring& sid : who) {
    if (sid == owner) {
      owner_in = true;
    } else if (sid != local_system) {
      return ::testing::AssertionFailure() << core::utf8_text(path.native()) << " lets in " << core::utf8_text(sid);
    }
  }
  if (!owner_in) return ::testing::AssertionFailure() << core::utf8_text(path.native()) << " shuts out its owner";
  return ::testing::AssertionSuccess();
}

}  // namespace varnalo::test
