// The Linux checkers from a Windows test under Wine. Wine starts a program named by its
// unix path, but detached: the handle it gives back can't be waited for and the program
// gets none of our pipes. So the Linux sh writes the command's output to a file, then its
// exit code to a second one (under another name first, so the file is whole once it is
// there), and the test waits for that file.
#include "tests/support/checkers.h"

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/base/path_text.h"
#include "core/base/system_windows.h"
#include "tests/support/installed.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_folder.h"

namespace varnalo::test {
namespace {

namespace fs = std::filesystem;

// Longer than any checker takes on a file of the tests, on a loaded two-core machine.
constexpr std::chrono::minutes kCheckerLimit{3};

std::string sh_quote(std::string_view word) {
  std::string out = "'";
  for (const char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// kernel32's wine_get_unix_file_name: the unix name of a Windows path, in UTF-8 on the
// process heap. Only Wine has it.
using UnixNameFunction = char*(CDECL*)(LPCWSTR);

UnixNameFunction unix_name_function() {
  const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  if (kernel32 == nullptr) return nullptr;
  // Through the generic function type, which GCC lets any function pointer become.
  const auto found = reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "wine_get_unix_file_name"));
  return reinterpret_cast<UnixNameFunction>(found);
}

std::optional<std::string> unix_name(const fs::path& path) {
  static const UnixNameFunction function = unix_name_function();
  if (function == nullptr) return std::nullopt;
  std::error_code ec;
  const fs::path whole = fs::absolute(path, ec);
  char* name = function((ec ? path : whole).c_str());
  if (name == nullptr) return std::nullopt;
  std::string out(name);
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

}  // namespace

std::string checker_path(const fs::path& path) {
  const std::optional<std::string> name = unix_name(path);
  return sh_quote(name ? *name : core::path_text(path));
}

ShellRun run_checker(const std::string& command) {
  ShellRun r;
  TempFolder dir;
  const std::optional<std::string> folder = unix_name(dir.path());
  if (!folder) {
    r.out = "test checker: no Linux sh outside Wine to run: " + command + "\n";
    return r;
  }
  const std::string out = sh_quote(*folder + "/out");
  const std::string part = sh_quote(*folder + "/status.part");
  const std::string status = sh_quote(*folder + "/status");
  const std::string script = "{\n" + command + "\n} >" + out + " 2>&1 </dev/null; echo $? >" + part + " && mv " +
                             part + " " + status;
  const std::wstring program = L"Z:\\bin\\sh";
  std::wstring line = program + L" -c " + quote_argument(core::wide_text(script));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // One start of a Linux program at a time across the tests: Wine, starting several at
  // once from parallel tests, now and then never came back from one of them.
  const HANDLE starting = CreateMutexW(nullptr, FALSE, L"Local\\varnalo-test-checker-start");
  if (starting != nullptr) WaitForSingleObject(starting, INFINITE);
  const bool started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                      nullptr, nullptr, &startup, &info) != 0;
  const DWORD start_error = GetLastError();
  if (starting != nullptr) {
    ReleaseMutex(starting);
    CloseHandle(starting);
  }
  if (!started) {
    r.out = "test checker: Wine could not start Z:\\bin\\sh (error " + std::to_string(start_error) + ")\n";
    return r;
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);

  const auto deadline = std::chrono::steady_clock::now() + kCheckerLimit;
  const fs::path done = dir / "status";
  std::error_code ec;
  while (!fs::exists(done, ec)) {
    if (std::chrono::steady_clock::now() > deadline) {
      r.out = read_file(dir / "out") + "test checker: no status after " + std::to_string(kCheckerLimit.count()) +
              " minutes: " + command + "\n";
      return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  r.out = read_file(dir / "out");
  const std::string code = read_file(done);
  try {
    r.status = std::stoi(code);
  } catch (const std::exception&) {
    r.out += "test checker: not an exit code: " + code + "\n";
  }
  return r;
}

bool require_checkers(std::initializer_list<const char*> programs, std::source_location where) {
  std::string names;
  for (const char* p : programs) names += std::string(" ") + p;
  // Each one missing from the Linux PATH is named on a line of its own.
  const ShellRun found = run_checker("for p in" + names + "; do command -v \"$p\" >/dev/null || echo \"$p\"; done");
  std::string missing;
  if (found.status != 0) {
    missing = "the Linux programs" + names + " (" + found.out + ")";
  } else {
    for (char c : found.out) missing += c == '\n' ? ' ' : c;
    while (!missing.empty() && missing.back() == ' ') missing.pop_back();
    for (std::size_t at = 0; (at = missing.find(' ', at)) != std::string::npos; at += 2) missing.replace(at, 1, ", ");
  }
  return missing.empty() || require_installed(false, missing, where);
}

}  // namespace varnalo::test
