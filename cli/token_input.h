// Where the first-run prompt reads the token the user pastes: standard input, or at a
// Windows console the console itself, a line read without showing what is typed.
#pragma once

#include <istream>

namespace varnalo::cli {

std::istream& token_input();

}  // namespace varnalo::cli
