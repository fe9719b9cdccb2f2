// The Linux checkers from a Windows test under Wine: run by the Linux sh on the unix side
// (unix_side_windows.h), paths given by their unix names.
#include "tests/support/checkers.h"

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>

#include "core/base/path_text.h"
#include "core/base/system_windows.h"
#include "tests/support/installed.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tmux.h"
#include "tests/support/unix_side_windows.h"

namespace varnalo::test {
namespace {

namespace fs = std::filesystem;

// Longer than any checker takes on a file of the tests, on a loaded two-core machine.
constexpr std::chrono::minutes kCheckerLimit{3};

}  // namespace

std::string checker_path(const fs::path& path) {
  const std::optional<std::string> name = testing::unix_path(path);
  return testing::shell_quote(name ? *name : core::path_text(path));
}

ShellRun run_checker(const std::string& command) {
  ShellRun r;
  const testing::UnixRun run = testing::run_unix_shell(command, kCheckerLimit);
  r.out = run.output;
  r.status = run.status;
  if (run.status < 0) {
    r.out += "test checker: no status after " + std::to_string(kCheckerLimit.count()) + " minutes: " + command + "\n";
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
