// UTF-8 checks for command-line words, environment values and start-up files.
#pragma once

#include <string>
#include <string_view>

namespace varnalo::cli {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The bytes with each ill-formed part replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace varnalo::cli
