// POSIX has no shell of its own: SHELL names the user's.
#include "cli/shell_profiles.h"

namespace varnalo::cli {

std::vector<ShellProfile> platform_shell_profiles() { return {}; }

}  // namespace varnalo::cli
