// A terminal has no console's modes to tell.
#include "tests/cli/review/probe_console.h"

namespace varnalo::test {

std::optional<std::string> console_state() { return std::nullopt; }

}  // namespace varnalo::test
