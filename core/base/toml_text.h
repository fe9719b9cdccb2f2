// A small seam over the TOML library: flat top-level tables in, TOML value text out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace varnalo::core {

// Where a value or a fault sits in the document; lines and columns count from 1 and
// end_column is one past the last column (on `line`).
struct TomlSpan {
  std::uint32_t line = 1;
  std::uint32_t column = 1;
  std::uint32_t end_column = 2;
};

// One key of the document's top-level table. Only the member of `type` is meaningful.
struct TomlEntry {
  enum class Type { String, Integer, Float, Boolean, Array, Table, DateTime };
  std::string key;
  Type type = Type::String;
  std::string string;
  std::int64_t integer = 0;
  double floating = 0.0;
  bool boolean = false;
  TomlSpan span;
};

struct TomlParseError {
  TomlSpan span;
  std::string description;
};

// Tables and arrays may nest this many levels deep (each part of a dotted key or table
// header counts); deeper documents are refused before the library recurses into them.
inline constexpr std::size_t kTomlNestingLimit = 100;

// The top-level keys of a TOML document, in the order they appear in the text. A
// leading byte-order mark is skipped. A key given twice at the top level is described
// as "duplicate key `k` in document root"; nesting past kTomlNestingLimit as "nested
// deeper than 100 levels".
std::expected<std::vector<TomlEntry>, TomlParseError> parse_toml_table(std::string_view text);

// A TOML basic string holding `text`, with the escapes TOML requires.
std::string toml_string(std::string_view text);

// A TOML float in the shortest form that reads back the same (an exponent where that is
// shorter); whole numbers keep ".0".
// Infinity and NaN are written as inf, -inf and nan.
std::string toml_float(double value);

// The line `line` (from 1) of `text`, without its line break; empty past the end.
std::string_view toml_source_line(std::string_view text, std::uint32_t line);

}  // namespace varnalo::core
