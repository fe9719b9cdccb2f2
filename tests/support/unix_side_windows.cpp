// The machine's shell from a Windows test under Wine: a script and a wrapper in a folder of
// the test's, the wrapper started by CreateProcessW, its end told by a status file that
// appears whole (written aside, then renamed).
#include "tests/support/unix_side_windows.h"

#include <windows.h>

#include <atomic>
#include <thread>

#include "core/base/path_text.h"
#include "core/base/system_windows.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tmux.h"
#include "tests/support/wine.h"

namespace varnalo::testing {
namespace {

// Lets a Windows test under Wine use the Linux shell. run_unix_shell takes a number from g_runs,
// writes a script and its wrapper under it in one shared folder, has start_unix_script launch the
// wrapper, and polls for the status file. unix_path translates file names for the shell and yields
// nothing outside Wine, which is how run_unix_shell and wine_command notice that there is no shell
// to serve. wine_command runs nothing itself; it composes a command line for others to run.
std::atomic<int> g_runs{0};

// The folder of this test program's scripts, removed when it ends.
const test::TempFolder& script_folder() {
  static const test::TempFolder folder;
  return folder;
}

std::string environment_variable(const wchar_t* name) {
  // Without a buffer the call returns the size including the terminating null; the second call
  // returns the length without it, and resize cuts the null off. For "abc" that is 4, then 3.
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), n));
  return core::utf8_text(value);
}

// Starts the machine's sh on a script. Where scripts/test-windows runs its spool (a Linux
// process outside Wine that starts what is asked of it), the script is asked of it:
// Wine, starting Linux programs for many tests at once, now and then never came back from
// one of those starts. Elsewhere (a test run by hand) Wine starts it, one start at a time.
bool start_unix_script(const std::filesystem::path& script, const std::string& script_unix) {
  const std::string spool = environment_variable(L"VARNALO_UNIX_SPOOL");
  if (!spool.empty()) {
    std::string windows = "Z:" + spool;
    for (char& c : windows) {
      if (c == '/') c = '\\';
    }
    const std::filesystem::path folder = core::text_path(windows);
    // Each test program numbers its scripts from 0, so the process id keeps their requests apart
    // in the common spool folder.
    const std::string name = std::to_string(GetCurrentProcessId()) + "-" + core::name_text(script.filename());
    // The rename puts the request in place whole, so a reader of .request files cannot meet a
    // half-written path.
    const std::filesystem::path part = folder / (name + ".part");
    test::write_file(part, script_unix);
    std::error_code ec;
    std::filesystem::rename(part, folder / (name + ".request"), ec);
    // True means the request was placed, not that the script has run; run_unix_shell learns that
    // from the status file.
    return !ec;
  }
  const std::wstring command = L"Z:\\bin\\sh \"" + core::wide_text(script_unix) + L"\"";
  // CreateProcessW may write to its command line, so it gets a modifiable string.
  std::wstring line = command;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // A named mutex is shared between processes, so test programs running side by side take turns
  // too. If it can't be created, the start goes ahead without it.
  const HANDLE starting = CreateMutexW(nullptr, FALSE, L"Local\\varnalo-test-unix-start");
  if (starting != nullptr) WaitForSingleObject(starting, INFINITE);
  const bool started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                      &process) != 0;
  if (starting != nullptr) {
    ReleaseMutex(starting);
    CloseHandle(starting);
  }
  if (!started) return false;
  // Closing the handles does not end the process; nothing here waits on it, as its end shows in
  // the status file.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

}  // namespace

std::optional<std::string> unix_path(const std::filesystem::path& path) {
  if (!test::under_wine()) return std::nullopt;
  using ToUnix = char*(CDECL*)(LPCWSTR);
  const auto to_unix =
      reinterpret_cast<ToUnix>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
  if (to_unix == nullptr) return std::nullopt;
  std::error_code ec;
  const std::filesystem::path whole = std::filesystem::absolute(path, ec);
  char* name = to_unix((ec ? path : whole).c_str());
  if (name == nullptr) return std::nullopt;
  std::string out(name);
  // Wine allocates the returned name on the process heap and leaves freeing it to the caller.
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

UnixRun run_unix_shell(const std::string& script, std::chrono::milliseconds limit) {
  UnixRun run;
  const int n = g_runs++;
  const std::filesystem::path dir = script_folder().path();
  const std::filesystem::path script_file = dir / ("script-" + std::to_string(n) + ".sh");
  const std::filesystem::path wrapper_file = dir / ("run-" + std::to_string(n) + ".sh");
  const std::filesystem::path output_file = dir / ("output-" + std::to_string(n));
  const std::filesystem::path status_file = dir / ("status-" + std::to_string(n));
  const auto script_unix = unix_path(script_file);
  const auto wrapper_unix = unix_path(wrapper_file);
  const auto output_unix = unix_path(output_file);
  const auto status_unix = unix_path(status_file);
  if (!script_unix || !wrapper_unix || !output_unix || !status_unix) {
    run.output = "not under Wine: no unix side to run a shell on";
    return run;
  }
  test::write_file(script_file, script + "\n");
  // The status is written after the script has ended, so once the status file exists the output is
  // complete. Standard input comes from /dev/null, so a script that reads gets end of file instead
  // of waiting.
  test::write_file(wrapper_file, "sh " + shell_quote(*script_unix) + " >" + shell_quote(*output_unix) +
                                     " 2>&1 </dev/null\necho $? >" + shell_quote(*status_unix + ".part") +
                                     " && mv " + shell_quote(*status_unix + ".part") + " " +
                                     shell_quote(*status_unix) + "\n");

  if (!start_unix_script(wrapper_file, *wrapper_unix)) {
    run.output = "could not start /bin/sh";
    return run;
  }

  const auto end = std::chrono::steady_clock::now() + limit;
  std::error_code ec;
  while (!std::filesystem::exists(status_file, ec)) {
    if (std::chrono::steady_clock::now() > end) {
      // Past the limit, status stays -1 and the output is what had been written so far. The script
      // is not stopped, and its files stay in the folder.
      run.output = test::read_file(output_file);
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.status = std::atoi(test::read_file(status_file).c_str());
  run.output = test::read_file(output_file);
  for (const auto& f : {script_file, wrapper_file, output_file, status_file}) std::filesystem::remove(f, ec);
  return run;
}

bool unix_programs_available(const std::vector<std::string>& programs) {
  if (!test::under_wine()) return false;
  // Starting from "true" lets each program append its test in the same form, and makes an empty
  // list succeed.
  std::string script = "true";
  for (const std::string& p : programs) script += " && command -v " + shell_quote(p) + " >/dev/null";
  return run_unix_shell(script).status == 0;
}

std::string wine_command(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::optional<std::string>>& env) {
  const auto source = unix_path(VARNALO_SOURCE_DIR);
  const auto program_unix = unix_path(program);
  const std::string prefix = environment_variable(L"WINEPREFIX");
  if (!source || !program_unix || prefix.empty()) return {};
  // env takes its -u options before the assignments, so the two are gathered apart: A set to 1 and
  // B without a value give, before quoting, env -u B A=1.
  std::string unset;
  std::string set;
  for (const auto& [name, value] : env) {
    if (value) {
      set += " " + shell_quote(name + "=" + *value);
    } else {
      unset += " -u " + shell_quote(name);
    }
  }
  // VARNALO_WINEPREFIX follows the caller's assignments, so an entry of the same name in env
  // cannot replace it.
  std::string out = "env" + unset + set + " " + shell_quote("VARNALO_WINEPREFIX=" + prefix) + " " +
                    shell_quote(*source + "/scripts/windows-wine") + " " + shell_quote(*program_unix);
  for (const std::string& a : args) out += " " + shell_quote(a);
  return out;
}

}  // namespace varnalo::testing
