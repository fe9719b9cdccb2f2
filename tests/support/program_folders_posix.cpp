// POSIX finds the user's folders through HOME and XDG's variables only.
#include "tests/support/program_folders.h"

namespace varnalo::test {

std::string profiles_named() { return ""; }

ProgramAnswer config_path_without_variables() {
  return {1, "", "error: could not determine a home directory for config and cache files\n"};
}

}  // namespace varnalo::test
