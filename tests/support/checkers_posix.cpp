// The checkers on Linux: sh runs them, the paths are the test's own.
#include "tests/support/checkers.h"

#include "tests/support/installed.h"
#include "tests/support/tmux.h"

namespace varnalo::test {

std::string checker_path(const std::filesystem::path& path) { return testing::shell_quote(path.string()); }

ShellRun run_checker(const std::string& command) { return run_shell(command); }

bool require_checkers(std::initializer_list<const char*> programs, std::source_location where) {
  return require_programs(programs, where);
}

}  // namespace varnalo::test
