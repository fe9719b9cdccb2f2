// UTF-8 checks of Discogs answers: where valid text ends and how the bad sequence looks.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace varnalo::core::discogs::detail {

struct Utf8Fault {
  std::size_t valid_up_to = 0;
  // Length of the bad sequence; absent when the text ends inside a character.
  std::optional<std::size_t> error_len;

  // "invalid utf-8 sequence of 1 bytes from index 3", "incomplete utf-8 byte sequence from index 0"
  std::string describe() const;
};

// The first fault of the bytes, or nothing when they are valid UTF-8.
std::optional<Utf8Fault> check_utf8(std::string_view bytes);

// Bytes of the well-formed character at the start of the text; 0 when there is none.
std::size_t leading_char_len(std::string_view text);

// The first `count` characters of valid UTF-8 text (all of it when it has fewer).
std::string_view first_chars(std::string_view text, std::size_t count);

}  // namespace varnalo::core::discogs::detail
