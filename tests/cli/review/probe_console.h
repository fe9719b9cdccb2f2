// What the terminal probe tells of the console it runs in, for the tests that check the
// console is given back as it was, and the console it can make of it.
#pragma once

#include <optional>
#include <string>

namespace varnalo::test {

// The modes of the console's input and screen, its code pages and its cursor, as one line;
// nothing where the program runs in no Windows console.
std::optional<std::string> console_state();

// From now on the program's console refuses VT sequences, as consoles before Windows 10
// do, and shows no mode of theirs; false where the program has no Windows console to
// change so.
bool refuse_vt_sequences();

}  // namespace varnalo::test
