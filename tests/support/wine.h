// Whether a Windows test runs under Wine, which can't show some of Windows' own semantics:
// a test of one of those says so and skips there, and runs on Windows itself.
#pragma once

#ifdef _WIN32
#include <windows.h>

namespace varnalo::test {

// Wine says which it is through a function of its own in ntdll.
inline bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace varnalo::test
#endif
