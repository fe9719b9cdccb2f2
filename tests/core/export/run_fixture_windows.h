// The Windows export run tests' means: a file another program holds open as a player holds
// one, and the test program started again as a child process that a test ends.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/base/system_windows.h"
#include "tests/core/export/run_fixture.h"
#include "tests/support/held_by_another_windows.h"
#include "tests/support/wine.h"

namespace varnalo::core::export_::testing {

// A handle on a file as a player holds one while it plays it: reading, and sharing reading
// only, so that no one may write, rename, replace or remove the file while it is open.
using HeldByAPlayer = test::HeldByAnother;

// This test program started again, running one test with `variables` set (TMP and TEMP
// among them, so that its own temporary folders lie where its parent removes them); it
// ends with its test, or when it is killed.
class ChildRun {
 public:
  ChildRun(const std::string& test, const std::map<std::wstring, std::wstring>& variables) {
    wchar_t program[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, program, MAX_PATH);
    if (n == 0 || n == MAX_PATH) return;
    std::wstring line = L"\"" + std::wstring(program) + L"\" --gtest_filter=" + wide_text(test);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::wstring block = environment_with(variables);
    if (::CreateProcessW(program, line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, block.data(),
                         nullptr, &startup, &process)) {
      ::CloseHandle(process.hThread);
      process_ = process.hProcess;
    }
  }
  ChildRun(const ChildRun&) = delete;
  ChildRun& operator=(const ChildRun&) = delete;
  ~ChildRun() {
    kill();
    if (process_ != nullptr) ::CloseHandle(process_);
  }

  bool started() const { return process_ != nullptr; }
  bool running() const { return process_ != nullptr && ::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
  // Ends it at once, as the task manager does, unless it has ended; waits until it has.
  void kill() {
    if (!running()) return;
    ::TerminateProcess(process_, kKilled);
    ::WaitForSingleObject(process_, INFINITE);
  }
  // Its exit code once it has ended (kKilled where it was killed).
  std::optional<DWORD> code() const {
    DWORD code = 0;
    if (process_ == nullptr || running() || !::GetExitCodeProcess(process_, &code)) return std::nullopt;
    return code;
  }
  static constexpr DWORD kKilled = 9;

 private:
  // This process's environment with `variables` set, names compared as Windows compares
  // them, as a block of NAME=VALUE\0 ending in \0.
  static std::wstring environment_with(const std::map<std::wstring, std::wstring>& variables) {
    const auto upper = [](std::wstring s) {
      std::transform(s.begin(), s.end(), s.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); });
      return s;
    };
    std::map<std::wstring, std::wstring> set;
    for (const auto& [name, value] : variables) set[upper(name)] = name + L"=" + value;
    std::wstring block;
    if (wchar_t* env = ::GetEnvironmentStringsW()) {
      for (const wchar_t* e = env; *e != L'\0'; e += std::wcslen(e) + 1) {
        const std::wstring_view entry(e);
        const std::size_t eq = entry.find(L'=', 1);
        if (eq != std::wstring_view::npos && set.contains(upper(std::wstring(entry.substr(0, eq))))) continue;
        block.append(entry);
        block.push_back(L'\0');
      }
      ::FreeEnvironmentStringsW(env);
    }
    for (const auto& [name, entry] : set) {
      block.append(entry);
      block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
  }

  HANDLE process_ = nullptr;
};

// The value of an environment variable as UTF-8; absent where it is not set.
inline std::optional<std::string> variable(const wchar_t* name) {
  const DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  value.resize(::GetEnvironmentVariableW(name, value.data(), n));
  return utf8_text(value);
}

}  // namespace varnalo::core::export_::testing
