// A terminal has no console's modes to tell or change.
#include "tests/cli/review/probe_console.h"

namespace varnalo::test {

std::optional<std::string> console_state() { return std::nullopt; }

bool refuse_vt_sequences() { return false; }

}  // namespace varnalo::test
