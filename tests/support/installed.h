// What the tests need beyond the build: the checkers (the shells, tmux, sox, a sound
// server). scripts/install-deps --test installs them all, so where CI=true a missing one
// fails the test that needs it; elsewhere that test is skipped.
#pragma once

#include <initializer_list>
#include <source_location>
#include <string_view>

namespace varnalo::test {

// Skips the current test when one of `programs` is not on PATH, or fails it where CI=true;
// the message names every missing one and is reported at the caller's line. False then,
// and the caller returns.
[[nodiscard]] bool require_programs(std::initializer_list<const char*> programs,
                                    std::source_location where = std::source_location::current());
// The same for anything else a test needs: `what` names it in the message.
[[nodiscard]] bool require_installed(bool installed, std::string_view what,
                                     std::source_location where = std::source_location::current());

}  // namespace varnalo::test
