// What the Windows tests of the file layer share: a file held open as another program
// holds it (held_by_another_windows.h), and whom a file's DACL lets in.
#pragma once

#include <windows.h>
#include <aclapi.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/system_windows.h"
#include "tests/support/dacl_windows.h"
#include "tests/support/held_by_another_windows.h"

namespace varnalo::test {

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
