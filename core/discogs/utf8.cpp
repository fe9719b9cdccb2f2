// UTF-8 checks: a bad sequence is the longest start of a well-formed character that is
// there, at least one byte, so its length is what a reader would skip.
#include "core/discogs/utf8.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

namespace varnalo::core::discogs::detail {

namespace {

bool is_continuation(std::uint8_t b) { return (b & 0xC0U) == 0x80U; }

// Bytes a character starting with `lead` takes; 0 for a byte that starts none.
std::size_t char_width(std::uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether `second` may follow `lead`: excludes overlong forms, surrogates and code points
// past U+10FFFF.
bool second_ok(std::uint8_t lead, std::uint8_t second) {
  switch (lead) {
    case 0xE0:
      return second >= 0xA0 && second <= 0xBF;
    case 0xED:
      return second >= 0x80 && second <= 0x9F;
    case 0xF0:
      return second >= 0x90 && second <= 0xBF;
    case 0xF4:
      return second >= 0x80 && second <= 0x8F;
    default:
      return is_continuation(second);
  }
}

}  // namespace

std::string Utf8Fault::describe() const {
  if (error_len) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len, valid_up_to);
  return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

std::optional<Utf8Fault> check_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto lead = static_cast<std::uint8_t>(bytes[i]);
    const std::size_t width = char_width(lead);
    if (width == 1) {
      ++i;
      continue;
    }
    if (width == 0) return Utf8Fault{i, 1};
    for (std::size_t k = 1; k < width; ++k) {
      if (i + k >= n) return Utf8Fault{i, std::nullopt};
      const auto b = static_cast<std::uint8_t>(bytes[i + k]);
      const bool ok = k == 1 ? second_ok(lead, b) : is_continuation(b);
      if (!ok) return Utf8Fault{i, k};
    }
    i += width;
  }
  return std::nullopt;
}

std::size_t leading_char_len(std::string_view text) {
  if (text.empty()) return 0;
  const std::size_t width = char_width(static_cast<std::uint8_t>(text[0]));
  if (width == 0 || width > text.size() || check_utf8(text.substr(0, width))) return 0;
  return width;
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t chars = 0; chars < count && i < text.size(); ++chars) {
    const std::size_t width = char_width(static_cast<std::uint8_t>(text[i]));
    i += width == 0 ? 1 : width;
  }
  return text.substr(0, std::min(i, text.size()));
}

}  // namespace varnalo::core::discogs::detail
