// UTF-8 texts of Discogs answers.
#include "core/discogs/utf8.h"

#include <fmt/format.h>

namespace varnalo::core::discogs::detail {

std::string describe_utf8_error(const Utf8Error& error) {
  // Without a length the text ended in the middle of a character, so there is only a start index
  // to report.
  if (error.error_len) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error.error_len, error.valid_up_to);
  }
  return fmt::format("incomplete utf-8 byte sequence from index {}", error.valid_up_to);
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  // `next_code_point` moves `pos` past one whole character, so the cut never lands inside one.
  for (std::size_t chars = 0; chars < count && pos < text.size(); ++chars) next_code_point(text, pos);
  return text.substr(0, pos);
}

}  // namespace varnalo::core::discogs::detail
