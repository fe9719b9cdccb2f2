// The only file that talks to toml++. The library is built with exceptions, so its
// parse_error is caught here and becomes a value.
#include "core/base/toml_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <toml++/toml.h>

namespace varnalo::core {
namespace {

std::uint32_t to_u32(toml::source_index v) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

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
  if (error.description.find("cannot redefine existing") == std::string::npos) return;
  for (std::uint32_t l = 1; l < error.span.line; ++l) {
    std::string_view before = toml_source_line(text, l);
    const std::size_t first = before.find_first_not_of(" \t");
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
    if (quote == '"' && key.find('\\') != std::string::npos) return;
    pos = close + 1;
  } else {
    while (pos < line.size() && is_bare_key_char(line[pos])) ++pos;
    key = std::string(line.substr(start, pos - start));
    if (key.empty()) return;
  }
  const std::size_t after = line.find_first_not_of(" \t", pos);
  if (after == std::string_view::npos || line[after] != '=') return;
  error.description = fmt::format("duplicate key `{}` in document root", key);
  error.span.column = static_cast<std::uint32_t>(start + 1);
  error.span.end_column = static_cast<std::uint32_t>(pos + 1);
}

TomlEntry entry_of(std::string_view key, const toml::node& node) {
  TomlEntry entry;
  entry.key = std::string(key);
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

// The text's nesting: each part of a dotted key or table header, each inline table and
// each array is one level. The library recurses once per level, so a deep document
// would overflow the stack; this scan is flat. Returns where nesting first passes
// `limit`, or nothing.
class NestingScan {
 public:
  NestingScan(std::string_view text, std::size_t limit) : text_(text), limit_(limit) {}

  std::optional<TomlSpan> too_deep() {
    while (i_ < text_.size()) {
      const char c = text_[i_];
      if (c == '\n') {
        newline();
        continue;
      }
      if (c == '#') {
        while (i_ < text_.size() && text_[i_] != '\n') ++i_;
        continue;
      }
      if (c == '"' || c == '\'') {
        if (key_pos_) start_key();
        skip_string();
        continue;
      }
      if (!step(c)) return span_here();
      ++i_;
    }
    return std::nullopt;
  }

 private:
  struct Frame {
    bool table;
    std::size_t level;
  };

  void newline() {
    ++i_;
    ++line_;
    line_start_ = i_;
    if (stack_.empty()) {
      key_pos_ = true;
      key_level_ = 0;
    }
  }

  // The level that the keys of the innermost table sit at, before their own parts.
  std::size_t base() const { return stack_.empty() ? header_level_ : stack_.back().level; }

  void start_key() {
    if (key_level_ == 0) key_level_ = base() + 1;
  }

  // False when `c` takes the nesting past the limit.
  bool step(char c) {
    if (c == ' ' || c == '\t' || c == '\r') return true;
    if (key_pos_) {
      if (c == '[' && stack_.empty() && key_level_ == 0) return header();
      if (c == '=') {
        key_pos_ = false;
        value_level_ = key_level_;
        return true;
      }
      if (c == '.') return ++key_level_ <= limit_;
      if (c == '}' && !stack_.empty()) return close();
      start_key();
      return key_level_ <= limit_;
    }
    switch (c) {
      case '[':
      case '{': {
        const std::size_t level = !stack_.empty() && !stack_.back().table ? stack_.back().level + 1 : value_level_;
        stack_.push_back({c == '{', level});
        if (level > limit_) return false;
        if (c == '{') {
          key_pos_ = true;
          key_level_ = 0;
        }
        return true;
      }
      case ']':
      case '}':
        return close();
      case ',':
        if (!stack_.empty() && stack_.back().table) {
          key_pos_ = true;
          key_level_ = 0;
        }
        return true;
      default:
        return true;
    }
  }

  bool close() {
    if (!stack_.empty()) stack_.pop_back();
    key_pos_ = false;
    return true;
  }

  // A table header, `[a.b]` or `[[a.b]]`, up to its closing bracket.
  bool header() {
    std::size_t level = 1;
    ++i_;
    if (i_ < text_.size() && text_[i_] == '[') {
      ++level;  // an array of tables adds the array
      ++i_;
    }
    while (i_ < text_.size() && text_[i_] != ']' && text_[i_] != '\n') {
      const char c = text_[i_];
      if (c == '"' || c == '\'') {
        skip_string();
        continue;
      }
      if (c == '.' && ++level > limit_) return false;
      ++i_;
    }
    header_level_ = level;
    key_pos_ = false;  // the rest of the line is the closing bracket and a comment
    return true;
  }

  // Past a basic or literal string, one-line or multi-line; a string left open ends the
  // text (the library reports it).
  void skip_string() {
    const char quote = text_[i_];
    const bool multi = text_.substr(i_, 3) == std::string(3, quote);
    i_ += multi ? 3 : 1;
    while (i_ < text_.size()) {
      const char c = text_[i_];
      if (c == '\\' && quote == '"') {
        i_ += 2;
        continue;
      }
      if (c == '\n') {
        if (!multi) return;
        ++line_;
        line_start_ = i_ + 1;
      }
      if (c == quote && (!multi || text_.substr(i_, 3) == std::string(3, quote))) {
        i_ += multi ? 3 : 1;
        return;
      }
      ++i_;
    }
  }

  TomlSpan span_here() const {
    TomlSpan span;
    span.line = line_;
    span.column = static_cast<std::uint32_t>(std::min<std::size_t>(i_ - line_start_ + 1, UINT32_MAX - 1));
    span.end_column = span.column + 1;
    return span;
  }

  std::string_view text_;
  std::size_t limit_;
  std::size_t i_ = 0;
  std::uint32_t line_ = 1;
  std::size_t line_start_ = 0;
  std::vector<Frame> stack_;
  bool key_pos_ = true;
  std::size_t key_level_ = 0;    // 0 until a key starts
  std::size_t header_level_ = 0;
  std::size_t value_level_ = 0;
};

}  // namespace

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
  if (!out.empty() && out.back() == '\r') out.remove_suffix(1);
  return out;
}

std::expected<std::vector<TomlEntry>, TomlParseError> parse_toml_table(std::string_view text) {
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  if (text.starts_with(bom)) text.remove_prefix(bom.size());
  if (const auto deep = NestingScan(text, kTomlNestingLimit).too_deep()) {
    return std::unexpected(
        TomlParseError{*deep, fmt::format("nested deeper than {} levels", kTomlNestingLimit)});
  }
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
  std::stable_sort(entries.begin(), entries.end(), [](const TomlEntry& a, const TomlEntry& b) {
    return a.span.line != b.span.line ? a.span.line < b.span.line : a.span.column < b.span.column;
  });
  return entries;
}

std::string toml_string(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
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
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

}  // namespace varnalo::core
