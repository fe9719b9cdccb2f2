// What the Windows tests of the file layer share: a file held open as another program
// holds it, and whom a file's DACL lets in.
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

// A handle on a file or folder as another program holds it: by default sharing reading
// only (a player), so that no one may write, rename or remove it while it is open; with
// no sharing at all (an editor that locks its file), no one may even read it.
class HeldByAnother {
 public:
  explicit HeldByAnother(const std::filesystem::path& path, DWORD share = FILE_SHARE_READ)
      : h_(CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                       nullptr)) {}
  HeldByAnother(const HeldByAnother&) = delete;
  HeldByAnother& operator=(const HeldByAnother&) = delete;
  ~HeldByAnother() { let_go(); }
  bool held() const { return h_ != INVALID_HANDLE_VALUE; }
  void let_go() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

// Whom the DACL of the file a handle holds lets in, as string SIDs.
inline std::vector<std::wstring> let_in(HANDLE h) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  EXPECT_EQ(GetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  std::vector<std::wstring> who;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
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
  return who;
}
inline std::vector<std::wstring> let_in(int fd) { return let_in(core::handle_of(fd)); }

// The user running the test, as a string SID.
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

// The system itself, always let in.
inline const std::wstring kLocalSystem = L"S-1-5-18";

}  // namespace varnalo::test
