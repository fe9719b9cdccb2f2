// The program's version: the project version of the top CMakeLists.txt, the one place to bump it.
#pragma once

#include <string_view>

namespace varnalo::core {

// "major.minor.patch": shown by --version, in the FLAC vendor string and the User-Agent, and what the
// stored completion-version is compared with.
inline constexpr std::string_view program_version = VARNALO_VERSION;

}  // namespace varnalo::core
