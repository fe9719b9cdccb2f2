// What the terminal probe tells of the console it runs in, for the tests that check the
// console is given back as it was.
#pragma once

#include <optional>
#include <string>

namespace varnalo::test {

// The modes of the console's input and screen, its code pages and its cursor, as one line;
// nothing where the program runs in no Windows console.
std::optional<std::string> console_state();

}  // namespace varnalo::test
