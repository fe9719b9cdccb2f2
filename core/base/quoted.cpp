// Quoting and escaping a text for JSON and TOML.
#include "core/base/quoted.h"

#include <fmt/format.h>

namespace varnalo::core::detail {

// Builds the literal in one pass over the bytes, the dialect deciding only whether DEL is escaped
// and the case of the hex digits.
std::string quoted(std::string_view text, QuoteDialect dialect) {
  const bool toml = dialect == QuoteDialect::Toml;
  std::string out = "\"";
  for (const char ch : text) {
    // Unsigned, because plain char may be signed: the UTF-8 byte 0xC3 would then be negative, pass
    // c < 0x20 and be escaped.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || (toml && c == 0x7F)) {
          out += toml ? fmt::format("\\u{:04X}", static_cast<unsigned>(c)) : fmt::format("\\u{:04x}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace varnalo::core::detail
