// The only file that talks to toml++. The library is built with exceptions, so its
// parse_error is caught here and becomes a value.
#include "core/toml_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <toml++/toml.h>

namespace varnalo::core {
namespace {

// Turns TOML text into a flat list of root entries in source order, and writes strings and floats
// back out as TOML. parse_toml_table runs the library, maps each root node through entry_of and
// span_of, then sorts the result by position. When parsing fails, the error takes its place from
// span_of and its wording may be replaced by describe_duplicate_key, which reads lines back
// through toml_source_line. Lines and columns count from 1, and end columns are exclusive.
std::uint32_t to_u32(toml::source_index v) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

// Line and column are raised to at least 1, so a region without a position (0) still points at the
// start of the text. A region that is empty or ends on another line is cut to one column: a start
// at column 5 then gives 5 to 6.
TomlSpan span_of(const toml::source_region& region) {
  TomlSpan span;
  span.line = std::max<std::uint32_t>(1, to_u32(region.begin.line));
  span.column = std::max<std::uint32_t>(1, to_u32(region.begin.column));
  if (region.end.line == region.begin.line && region.end.column > region.begin.column) {
    span.end_column = to_u32(region.end.column);
  } else {
    span.end_column = span.column + 1;
  }
  return span;
}

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// toml++ words a repeated key as a redefinition and sometimes garbles a quoted key's
// name, so the key is read back from the line itself. Only a plain (not dotted) key
// of the root table is rewritten; anything else keeps the library's text.
void describe_duplicate_key(std::string_view text, TomlParseError& error) {
  // This matches the library's own wording; an error with any other description passes through
  // unchanged.
  if (error.description.find("cannot redefine existing") == std::string::npos) return;
  for (std::uint32_t l = 1; l < error.span.line; ++l) {
    std::string_view before = toml_source_line(text, l);
    const std::size_t first = before.find_first_not_of(" \t");
    // An earlier line opening with `[` is taken as a table header, so the key may not belong to
    // the root. A line inside a multi-line array can look the same, which only means the library's
    // text stays.
    if (first != std::string_view::npos && before[first] == '[') return;
  }
  const std::string_view line = toml_source_line(text, error.span.line);
  std::size_t pos = line.find_first_not_of(" \t");
  if (pos == std::string_view::npos) return;
  const std::size_t start = pos;
  std::string key;
  if (line[pos] == '"' || line[pos] == '\'') {
    const char quote = line[pos];
    const std::size_t close = line.find(quote, pos + 1);
    if (close == std::string_view::npos) return;
    key = std::string(line.substr(pos + 1, close - pos - 1));
    // In double quotes a backslash starts an escape that isn't decoded here, so such a key is left
    // alone. In single quotes it is an ordinary character.
    if (quote == '"' && key.find('\\') != std::string::npos) return;
    pos = close + 1;
  } else {
    while (pos < line.size() && is_bare_key_char(line[pos])) ++pos;
    key = std::string(line.substr(start, pos - start));
    if (key.empty()) return;
  }
  // The next character after the key must be `=`. A dotted key has a `.` there and returns with
  // the error untouched.
  const std::size_t after = line.find_first_not_of(" \t", pos);
  if (after == std::string_view::npos || line[after] != '=') return;
  error.description = fmt::format("duplicate key `{}` in document root", key);
  // The span covers the key with its quotes: for `  name = 1`, start is 2 and pos is 6, giving
  // columns 3 to 7.
  error.span.column = static_cast<std::uint32_t>(start + 1);
  error.span.end_column = static_cast<std::uint32_t>(pos + 1);
}

TomlEntry entry_of(std::string_view key, const toml::node& node) {
  TomlEntry entry;
  entry.key = std::string(key);
  // The span is that of the value node, not of the key before it.
  entry.span = span_of(node.source());
  switch (node.type()) {
    case toml::node_type::string:
      entry.type = TomlEntry::Type::String;
      entry.string = node.as_string()->get();
      break;
    case toml::node_type::integer:
      entry.type = TomlEntry::Type::Integer;
      entry.integer = node.as_integer()->get();
      break;
    case toml::node_type::floating_point:
      entry.type = TomlEntry::Type::Float;
      entry.floating = node.as_floating_point()->get();
      break;
    case toml::node_type::boolean:
      entry.type = TomlEntry::Type::Boolean;
      entry.boolean = node.as_boolean()->get();
      break;
    // Arrays and tables are recorded by type alone; their contents are not carried into the entry.
    case toml::node_type::array:
      entry.type = TomlEntry::Type::Array;
      break;
    case toml::node_type::table:
      entry.type = TomlEntry::Type::Table;
      break;
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time:
    case toml::node_type::none:
      entry.type = TomlEntry::Type::DateTime;
      break;
  }
  return entry;
}

}  // namespace

// Walks from the start of the text for each call and returns a view into it, so the text must
// outlive the result. A line past the end gives an empty view, the same as a blank line.
std::string_view toml_source_line(std::string_view text, std::uint32_t line) {
  std::size_t start = 0;
  for (std::uint32_t l = 1; l < line; ++l) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) return {};
    start = nl + 1;
  }
  std::size_t end = text.find('\n', start);
  if (end == std::string_view::npos) end = text.size();
  std::string_view out = text.substr(start, end - start);
  // A CRLF ending leaves its carriage return before the newline; it is dropped here.
  if (!out.empty() && out.back() == '\r') out.remove_suffix(1);
  return out;
}

std::expected<std::vector<TomlEntry>, TomlParseError> parse_toml_table(std::string_view text) {
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  if (text.starts_with(bom)) text.remove_prefix(bom.size());
  toml::table table;
  try {
    table = toml::parse(text);
  } catch (const toml::parse_error& e) {
    TomlParseError error{span_of(e.source()), std::string(e.description())};
    describe_duplicate_key(text, error);
    return std::unexpected(std::move(error));
  }
  std::vector<TomlEntry> entries;
  for (auto&& [key, node] : table) entries.push_back(entry_of(key.str(), node));
  // The library's table iterates in key order, so sorting by position restores the order of the
  // text. Entries at equal positions keep their key order.
  std::stable_sort(entries.begin(), entries.end(), [](const TomlEntry& a, const TomlEntry& b) {
    return a.span.line != b.span.line ? a.span.line < b.span.line : a.span.column < b.span.column;
  });
  return entries;
}

// Builds a double-quoted basic string. Bytes from 0x80 up are copied as they are, so the input
// must already be valid UTF-8 for the result to be valid TOML.
std::string toml_string(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    // Where char is signed, a byte from 0x80 up would be negative and pass the `< 0x20` test
    // below; the cast prevents that.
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
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string toml_float(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The shortest of the fixed and exponent forms: the reader limits digits per float.
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  std::string out(buffer.data(), result.ptr);
  // Without a point or exponent the text would read back as an integer: 5 becomes `5.0`, while
  // `1e+20` stays.
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

}  // namespace varnalo::core
