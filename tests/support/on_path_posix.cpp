// PATH as sh looks it up before running a command, so PATH decides as it does for the
// tests' commands.
#include "tests/support/on_path.h"

#include <cstdlib>
#include <string>

namespace varnalo::test {

bool on_path(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

std::array<const char*, 2> programs_always_there() { return {"sh", "env"}; }

}  // namespace varnalo::test
