// UTF-8 texts of Discogs answers: the description of a bad sequence, and character cuts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/text.h"

namespace varnalo::core::discogs::detail {

// "invalid utf-8 sequence of 1 bytes from index 3", "incomplete utf-8 byte sequence from index 0"
std::string describe_utf8_error(const Utf8Error& error);

// The first `count` characters of valid UTF-8 text (all of it when it has fewer).
std::string_view first_chars(std::string_view text, std::size_t count);

}  // namespace varnalo::core::discogs::detail
