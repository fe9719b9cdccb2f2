// Whether a program is found on PATH, asked the way the platform's own lookup asks, and
// programs every machine of the platform has, for the tests of that lookup.
#pragma once

#include <array>

namespace varnalo::test {

[[nodiscard]] bool on_path(const char* program);
// Two programs no installation of the platform lacks.
[[nodiscard]] std::array<const char*, 2> programs_always_there();

}  // namespace varnalo::test
