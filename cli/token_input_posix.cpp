// The token as typed on standard input.
#include "cli/token_input.h"

#include <iostream>

namespace varnalo::cli {

std::istream& token_input() { return std::cin; }

}  // namespace varnalo::cli
