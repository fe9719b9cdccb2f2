// The command-line checkers of what an export writes (flac, metaflac, sox, ffprobe) are
// Linux programs: a test runs them through sh, and under Wine through the build machine's
// own sh, reached at Z:\bin\sh, with the files' paths as that machine names them.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include "core/base/system_windows.h"
#endif

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <source_location>
#include <string>
#include <thread>

#include "tests/core/export/export_test_util.h"
#include "tests/support/installed.h"
#include "tests/support/shell.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::export_::testing {

#ifdef _WIN32

namespace detail {

// The build machine's path of a Windows one, from Wine's own function; empty where there
// is none (not under Wine).
inline std::string unix_path_of(const std::filesystem::path& path) {
  using Convert = char*(__cdecl*)(LPCWSTR);
  const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  const auto convert =
      kernel == nullptr ? nullptr
                        : reinterpret_cast<Convert>(reinterpret_cast<void*>(::GetProcAddress(kernel, "wine_get_unix_file_name")));
  if (convert == nullptr) return {};
  char* unix_path = convert(std::filesystem::absolute(path).c_str());
  if (unix_path == nullptr) return {};
  std::string out = unix_path;
  ::HeapFree(::GetProcessHeap(), 0, unix_path);
  return out;
}

inline std::string sh_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace detail

// A path as a checker's command line names it, quoted for sh.
inline std::string checker_path(const std::filesystem::path& path) {
  return detail::sh_quoted(detail::unix_path_of(path));
}

// Runs a command line of checkers to its end: a program of the build machine started from
// Wine runs apart from the Windows process that starts it, so the script writes its output
// and then its exit code to files, the code last and by a rename, and the test waits for
// that file (at most two minutes).
inline test::ShellRun run_checker(const std::string& command) {
  test::ShellRun run;
  const test::TempFolder scratch;
  const std::string unix_scratch = detail::unix_path_of(scratch.path());
  if (unix_scratch.empty()) {
    run.out = "no path of the build machine for " + scratch.path().string();
    return run;
  }
  const std::string out = detail::sh_quoted(unix_scratch + "/out");
  const std::string status = detail::sh_quoted(unix_scratch + "/status");
  test::write_file(scratch / "script.sh",
                   "PATH=/usr/local/bin:/usr/bin:/bin\nexport PATH\n{ " + command + "\n} > " + out +
                       " 2>&1\necho $? > " + status + ".part && mv " + status + ".part " + status + "\n");
  // sh is given the script by the build machine's path: Wine hands a unix program its
  // arguments as Windows splits a command line, and converts none of them.
  std::wstring line = L"Z:\\bin\\sh \"" + core::wide_text(unix_scratch + "/script.sh") + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    run.out = "could not start Z:\\bin\\sh: error " + std::to_string(::GetLastError());
    return run;
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!std::filesystem::exists(scratch / "status")) {
    if (std::chrono::steady_clock::now() >= until) {
      run.out = "the checker did not end within two minutes: " + command;
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  run.out = test::read_file(scratch / "out");
  run.status = std::stoi(test::read_file(scratch / "status"));
  return run;
}

// Skips the current test (fails it where CI=true) when a checker is missing on the build
// machine; false then, and the caller returns. The export's tests ask through this one, not
// test::require_programs, since under Wine the checkers are the build machine's programs.
[[nodiscard]] inline bool require_programs(std::initializer_list<const char*> programs,
                                           std::source_location where = std::source_location::current()) {
  std::string missing;
  for (const char* program : programs) {
    const std::string name = program;
    if (run_checker("command -v " + name).status == 0) continue;
    missing += (missing.empty() ? "" : ", ") + name;
  }
  return test::require_installed(missing.empty(), "on the machine Wine runs on: " + missing, where);
}

#else

inline std::string checker_path(const std::filesystem::path& path) { return quote(path); }

inline test::ShellRun run_checker(const std::string& command) { return run_command(command); }

[[nodiscard]] inline bool require_programs(std::initializer_list<const char*> programs,
                                           std::source_location where = std::source_location::current()) {
  return test::require_programs(programs, where);
}

#endif

}  // namespace varnalo::core::export_::testing
