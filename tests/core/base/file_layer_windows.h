// What the Windows tests of the file layer share: a file held open as another program
// holds it, and whom a file's DACL lets in.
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
  std::vector<std::wstring> who = allowed_sids(dacl);
  LocalFree(descriptor);
  return who;
}
inline std::vector<std::wstring> let_in(int fd) { return let_in(core::handle_of(fd)); }

}  // namespace varnalo::test
