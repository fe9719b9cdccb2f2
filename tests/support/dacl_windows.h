// Whom a file's DACL lets in, as the Windows tests read it: the string SIDs of its
// access-allowed entries, and the SIDs of the user running the test and of the system.
#pragma once

#include <windows.h>
#include <sddl.h>

#include <string>
#include <vector>

namespace varnalo::test {

// The string SIDs the access-allowed entries of a DACL name (entries that allow nothing
// left out); none for a null DACL.
inline std::vector<std::wstring> allowed_sids(const ACL* dacl) {
  std::vector<std::wstring> who;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(const_cast<ACL*>(dacl), i, &ace)) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || allowed->Mask == 0) continue;
    LPWSTR sid = nullptr;
    if (ConvertSidToStringSidW(&allowed->SidStart, &sid)) {
      who.emplace_back(sid);
      LocalFree(sid);
    }
  }
  return who;
}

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
