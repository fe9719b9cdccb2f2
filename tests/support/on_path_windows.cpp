// PATH as CreateProcess looks up a name without a folder.
#include "tests/support/on_path.h"

#include <windows.h>

namespace varnalo::test {

bool on_path(const char* program) {
  char found[MAX_PATH];
  return ::SearchPathA(nullptr, program, ".exe", MAX_PATH, found, nullptr) > 0;
}

std::array<const char*, 2> programs_always_there() { return {"cmd", "find"}; }

}  // namespace varnalo::test
