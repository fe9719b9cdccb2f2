// Reading and writing config.toml, and the settings error's texts.
#include "core/config.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base/file_io.h"
#include "core/base/path_text.h"
#include "core/base/replace_file.h"
#include "core/base/text.h"
#include "core/base/toml_text.h"
#include "core/settings.h"

namespace varnalo::core {
namespace {

using Type = TomlEntry::Type;

constexpr std::string_view token_key = "discogs-token";

// How a TOML value is named in a type fault: its kind, then the value itself (but never
// what the token key holds).
std::string found_text(const TomlEntry& e) {
  if (e.key == token_key) {
    switch (e.type) {
      case Type::String: return "string";
      case Type::Integer: return "integer";
      case Type::Float: return "floating point";
      case Type::Boolean: return "boolean";
      case Type::Array: return "sequence";
      case Type::Table: return "map";
      case Type::DateTime: return "datetime";
    }
  }
  switch (e.type) {
    case Type::String: return fmt::format("string {}", toml_string(e.string));
    case Type::Integer: return fmt::format("integer `{}`", e.integer);
    case Type::Float: return fmt::format("floating point `{}`", toml_float(e.floating));
    case Type::Boolean: return fmt::format("boolean `{}`", e.boolean);
    case Type::Array: return "sequence";
    case Type::Table: return "map";
    case Type::DateTime: return "datetime";
  }
  return "value";
}

// Byte ranges [first, second) of a line.
using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

bool is_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Where the values of token keys start on `line`: after every `discogs-token =` in any of
// its key forms, wherever it stands on the line (not only at its start).
std::vector<std::size_t> token_value_starts(std::string_view line) {
  std::vector<std::size_t> starts;
  for (const std::string_view form : {std::string_view("discogs-token"), std::string_view("\"discogs-token\""),
                                      std::string_view("'discogs-token'")}) {
    for (std::size_t at = line.find(form); at != std::string_view::npos; at = line.find(form, at + 1)) {
      if (at > 0 && is_key_char(line[at - 1])) continue;
      const std::size_t after_key = at + form.size();
      if (after_key < line.size() && is_key_char(line[after_key])) continue;
      std::size_t value = line.find_first_not_of(" \t", after_key);
      if (value == std::string_view::npos || line[value] != '=') continue;
      value = line.find_first_not_of(" \t", value + 1);
      if (value != std::string_view::npos) starts.push_back(value);
    }
  }
  return starts;
}

// The token texts the document holds: each token value with its quotes taken off, up to
// its closing quote or the end of its line.
std::vector<std::string_view> token_values(std::string_view text) {
  std::vector<std::string_view> values;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    for (const std::size_t start : token_value_starts(line)) {
      std::string_view value = line.substr(start);
      if (value.front() == '"' || value.front() == '\'') {
        const char quote = value.front();
        value.remove_prefix(value.starts_with(std::string(3, quote)) ? 3 : 1);
        value = value.substr(0, value.find(quote));
      } else {
        value = value.substr(0, value.find_first_of(" \t\r#,}"));
      }
      if (!value.empty()) values.push_back(value);
    }
  }
  return values;
}

// What of `line` must not be shown: from each token value on the line to its end, and
// each place where one of the document's token texts stands. Sorted, not overlapping.
Ranges hidden_ranges(std::string_view line, const std::vector<std::string_view>& tokens) {
  Ranges ranges;
  for (const std::size_t start : token_value_starts(line)) ranges.emplace_back(start, line.size());
  for (const std::string_view token : tokens) {
    for (std::size_t at = line.find(token); at != std::string_view::npos; at = line.find(token, at + 1)) {
      ranges.emplace_back(at, at + token.size());
    }
  }
  std::sort(ranges.begin(), ranges.end());
  Ranges merged;
  for (const auto& r : ranges) {
    if (!merged.empty() && r.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, r.second);
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

constexpr std::string_view kMask = "****";

// `text` with each range replaced by the mask.
std::string masked(std::string_view text, const Ranges& ranges) {
  std::string out;
  std::size_t from = 0;
  for (const auto& [first, last] : ranges) {
    out.append(text.substr(from, first - from));
    out += kMask;
    from = last;
  }
  out.append(text.substr(std::min(from, text.size())));
  return out;
}

// Where byte `pos` of the line lands once masked; a byte inside a range lands on its
// mask's first byte, or past the mask's end with `after`.
std::size_t masked_pos(std::size_t pos, const Ranges& ranges, bool after) {
  std::size_t removed = 0;
  std::size_t added = 0;
  for (const auto& [first, last] : ranges) {
    if (pos < first) break;
    if (pos < last) return first - removed + added + (after ? kMask.size() : 0);
    removed += last - first;
    added += kMask.size();
  }
  return pos - removed + added + (after ? 1 : 0);
}

// The line of a fault as shown: every token value it holds shows as "****", with the
// marks moved onto what is left, so the token never reaches an error.
std::string shown_line(std::string_view text, const std::vector<std::string_view>& tokens, TomlSpan& marks) {
  const std::string_view line = toml_source_line(text, marks.line);
  const Ranges ranges = hidden_ranges(line, tokens);
  if (ranges.empty()) return std::string(line);
  const std::size_t first = masked_pos(marks.column - 1, ranges, /*after=*/false);
  const std::size_t last = marks.end_column > marks.column ? marks.end_column - 2 : marks.column - 1;
  const std::size_t end = std::max(masked_pos(last, ranges, /*after=*/true), first + 1);
  marks.column = static_cast<std::uint32_t>(first + 1);
  marks.end_column = static_cast<std::uint32_t>(end + 1);
  return masked(line, ranges);
}

// A long line is shown as a stretch around the marks, so a hostile file of one huge line
// still gives a short error; "…" stands for what is left out.
constexpr std::size_t kShownLineBytes = 120;

std::string clipped_line(std::string line, TomlSpan& marks) {
  if (line.size() <= kShownLineBytes) return line;
  const auto continuation = [&](std::size_t i) {
    return i < line.size() && (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80;
  };
  std::size_t from = marks.column > kShownLineBytes / 2 ? marks.column - 1 - kShownLineBytes / 2 : 0;
  while (from > 0 && continuation(from)) --from;
  std::size_t to = std::min(line.size(), from + kShownLineBytes);
  while (to < line.size() && continuation(to)) ++to;
  std::string out = line.substr(from, to - from);
  std::size_t shift = from;
  if (from > 0) {
    out.insert(0, "…");
    shift -= 1;  // the ellipsis takes one column
  }
  if (to < line.size()) out += "…";
  const auto column_of = [&](std::uint32_t c) {
    const std::size_t moved = c > shift ? c - shift : 1;
    return static_cast<std::uint32_t>(std::min(moved, to - shift + 1));
  };
  marks.column = column_of(marks.column);
  marks.end_column = std::max(column_of(marks.end_column), marks.column);
  return out;
}

// The reader's description of one fault: where it is, the line with ^ marks under
// the fault, and what is wrong (token texts masked there too). Every line ends with a
// line break.
std::string fault_text(std::string_view text, const TomlSpan& span, std::string_view what) {
  const std::string number = std::to_string(span.line);
  const std::string gutter(number.size(), ' ');
  TomlSpan marks = span;
  const std::vector<std::string_view> tokens = token_values(text);
  const std::string line = clipped_line(shown_line(text, tokens, marks), marks);
  const std::size_t width = marks.end_column > marks.column ? marks.end_column - marks.column : 1;
  // The line is shown with a character for each of its own (terminal_text's U+FFFD for a
  // control character), so the ^ marks stay under the fault; the description, which may
  // quote the file, marks them.
  const std::string description = mark_control_characters(masked(what, hidden_ranges(what, tokens)));
  return fmt::format("TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}{}\n{}\n", span.line,
                     span.column, gutter, number, line, gutter, std::string(marks.column - 1, ' '),
                     std::string(width, '^'), description);
}

struct Reader {
  const std::filesystem::path& path;
  std::string_view text;

  ConfigError fault(const TomlEntry& e, std::string_view what) const {
    return ConfigError::parse(path, fault_text(text, e.span, what));
  }
  ConfigError wrong_type(const TomlEntry& e, std::string_view wanted) const {
    return fault(e, fmt::format("invalid type: {}, expected {}", found_text(e), wanted));
  }

  std::expected<std::string, ConfigError> string(const TomlEntry& e) const {
    if (e.type != Type::String) return std::unexpected(wrong_type(e, "a string"));
    return e.string;
  }
  std::expected<bool, ConfigError> boolean(const TomlEntry& e) const {
    if (e.type != Type::Boolean) return std::unexpected(wrong_type(e, "a boolean"));
    return e.boolean;
  }
  std::expected<double, ConfigError> number(const TomlEntry& e) const {
    if (e.type == Type::Float) return e.floating;
    if (e.type == Type::Integer) return static_cast<double>(e.integer);
    return std::unexpected(wrong_type(e, "a number"));
  }
  template <typename T>
  std::expected<T, ConfigError> whole(const TomlEntry& e) const {
    const std::string wanted = fmt::format("a whole number from 0 to {}", std::numeric_limits<T>::max());
    if (e.type != Type::Integer) return std::unexpected(wrong_type(e, wanted));
    if (e.integer < 0 || static_cast<std::uint64_t>(e.integer) > std::numeric_limits<T>::max()) {
      return std::unexpected(fault(e, fmt::format("invalid value: {}, expected {}", found_text(e), wanted)));
    }
    return static_cast<T>(e.integer);
  }
  std::expected<OutputFormat, ConfigError> format(const TomlEntry& e) const {
    if (e.type != Type::String) return std::unexpected(wrong_type(e, "`wav` or `flac`"));
    if (e.string == "wav") return OutputFormat::Wav;
    if (e.string == "flac") return OutputFormat::Flac;
    return std::unexpected(fault(e, fmt::format("unknown variant `{}`, expected `wav` or `flac`",
                                                        mark_control_characters(e.string))));
  }
};

// Stores one entry's value in its slot; keys outside the fifteen are skipped.
std::expected<void, ConfigError> read_entry(const Reader& r, const TomlEntry& e, Config& c) {
  const auto put = [](auto& slot, auto value) -> std::expected<void, ConfigError> {
    if (!value) return std::unexpected(std::move(value.error()));
    slot = std::move(*value);
    return {};
  };
  const std::string_view k = e.key;
  if (k == token_key) return put(c.discogs_token, r.string(e));
  if (k == "output-template") return put(c.output_template, r.string(e));
  if (k == "output-dir") return put(c.output_dir, r.string(e));
  if (k == "format") return put(c.format, r.format(e));
  if (k == "normalize") return put(c.normalize, r.boolean(e));
  if (k == "true-peak") return put(c.true_peak, r.boolean(e));
  if (k == "to-24-bit") return put(c.to_24_bit, r.boolean(e));
  if (k == "cache-ttl-hours") return put(c.cache_ttl_hours, r.whole<std::uint64_t>(e));
  if (k == "snap-window-secs") return put(c.snap_window_secs, r.number(e));
  if (k == "min-confidence") return put(c.min_confidence, r.number(e));
  if (k == "cut-lead-secs") return put(c.cut_lead_secs, r.number(e));
  if (k == "input-device") return put(c.input_device, r.string(e));
  if (k == "record-rate") return put(c.record_rate, r.whole<std::uint32_t>(e));
  if (k == "record-bits") return put(c.record_bits, r.whole<std::uint16_t>(e));
  if (k == "record-dir") return put(c.record_dir, r.string(e));
  return {};
}

// The range rules that hold for every loaded Config, in their fixed order.
std::expected<void, ConfigError> check_ranges(const Config& c, const std::filesystem::path& path) {
  const auto check = [&](std::string_view key, const auto& slot, auto checker) -> std::expected<void, ConfigError> {
    if (!slot) return {};
    auto checked = checker(*slot);
    if (!checked) return std::unexpected(ConfigError::parse(path, fmt::format("{}: {}", key, checked.error())));
    return {};
  };
  if (auto r = check("snap-window-secs", c.snap_window_secs, check_snap_window); !r) return r;
  if (auto r = check("min-confidence", c.min_confidence, check_min_confidence); !r) return r;
  if (auto r = check("cut-lead-secs", c.cut_lead_secs, check_cut_lead); !r) return r;
  if (auto r = check("record-rate", c.record_rate, check_record_rate); !r) return r;
  if (auto r = check("record-bits", c.record_bits, check_record_bits); !r) return r;
  return {};
}

std::string io_text(const std::error_code& ec) { return ec.message(); }

std::string line(std::string_view key, std::string_view value) { return fmt::format("{} = {}\n", key, value); }

// The settings as TOML text, one line per set key in key order; nothing when a text
// or path can't be written as UTF-8.
std::optional<std::string> config_text(const Config& c) {
  std::string out;
  bool ok = true;
  const auto text = [&](std::string_view key, const std::optional<std::string>& v) {
    if (!v) return;
    if (!is_valid_utf8(*v)) ok = false;
    out += line(key, toml_string(*v));
  };
  const auto path = [&](std::string_view key, const std::optional<std::filesystem::path>& v) {
    if (!v) return;
    text(key, path_text(*v));
  };
  const auto flag = [&](std::string_view key, const std::optional<bool>& v) {
    if (v) out += line(key, *v ? "true" : "false");
  };
  const auto real = [&](std::string_view key, const std::optional<double>& v) {
    if (v) out += line(key, toml_float(*v));
  };
  const auto whole = [&](std::string_view key, const auto& v) {
    if (v) out += line(key, std::to_string(*v));
  };
  text("discogs-token", c.discogs_token);
  text("output-template", c.output_template);
  path("output-dir", c.output_dir);
  if (c.format) out += line("format", toml_string(output_format_text(*c.format)));
  flag("normalize", c.normalize);
  flag("true-peak", c.true_peak);
  flag("to-24-bit", c.to_24_bit);
  whole("cache-ttl-hours", c.cache_ttl_hours);
  real("snap-window-secs", c.snap_window_secs);
  real("min-confidence", c.min_confidence);
  real("cut-lead-secs", c.cut_lead_secs);
  text("input-device", c.input_device);
  whole("record-rate", c.record_rate);
  whole("record-bits", c.record_bits);
  path("record-dir", c.record_dir);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace

std::string_view output_format_text(OutputFormat format) {
  switch (format) {
    case OutputFormat::Wav: return "wav";
    case OutputFormat::Flac: return "flac";
  }
  return "flac";
}

ConfigError ConfigError::io(std::filesystem::path path, std::string source) {
  ConfigError e;
  e.kind = Kind::Io;
  e.path = std::move(path);
  e.source = std::move(source);
  return e;
}

ConfigError ConfigError::parse(std::filesystem::path path, std::string msg) {
  ConfigError e;
  e.kind = Kind::Parse;
  e.path = std::move(path);
  e.msg = std::move(msg);
  return e;
}

ConfigError ConfigError::unknown_key(std::string key) {
  ConfigError e;
  e.kind = Kind::UnknownKey;
  e.key = std::move(key);
  return e;
}

ConfigError ConfigError::invalid_value(std::string key, std::string msg) {
  ConfigError e;
  e.kind = Kind::InvalidValue;
  e.key = std::move(key);
  e.msg = std::move(msg);
  return e;
}

ConfigError ConfigError::no_home_dir() {
  ConfigError e;
  e.kind = Kind::NoHomeDir;
  return e;
}

std::string ConfigError::message() const {
  switch (kind) {
    case Kind::Io: return fmt::format("could not access {}: {}", marked_path(path), source);
    case Kind::Parse:
      return fmt::format("{} is not valid config: {}\nfix or delete the file, then try again", marked_path(path), msg);
    case Kind::UnknownKey:
      return fmt::format("unknown config key '{}' (known keys: {})", mark_control_characters(key),
                         join(config_keys, ", "));
    case Kind::InvalidValue: return fmt::format("invalid value for {}: {}", key, msg);
    case Kind::NoHomeDir: return "could not determine a home directory for config and cache files";
  }
  return "settings error";
}

ErrorChain ConfigError::chain() const {
  ErrorChain chain(message());
  if (kind == Kind::Io) chain.cause(source);
  return chain;
}

std::expected<Config, ConfigError> load_config(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path, kSettingsFileMaxBytes);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return Config{};
    return std::unexpected(ConfigError::io(path, io_text(bytes.error())));
  }
  if (!is_valid_utf8(*bytes)) return std::unexpected(ConfigError::io(path, "stream did not contain valid UTF-8"));

  auto entries = parse_toml_table(*bytes);
  if (!entries) {
    return std::unexpected(
        ConfigError::parse(path, fault_text(*bytes, entries.error().span, entries.error().description)));
  }
  const Reader reader{path, *bytes};
  Config config;
  for (const TomlEntry& e : *entries) {
    if (auto r = read_entry(reader, e, config); !r) return std::unexpected(std::move(r.error()));
  }
  if (auto r = check_ranges(config, path); !r) return std::unexpected(std::move(r.error()));
  return config;
}

std::expected<void, ConfigError> save_config(const Config& config, const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(ConfigError::io(path, io_text(ec)));
  }
  const std::optional<std::string> text = config_text(config);
  if (!text) return std::unexpected(ConfigError::io(path, "a setting holds text that is not valid UTF-8"));

  // A linked settings file (a dotfile set-up) stays a link: the file it names is replaced.
  // Owner-only from the first byte: the file may hold the Discogs token.
  ReplaceOptions options;
  options.temp = TempName::new_extension("toml.tmp");
  options.sync = Durability::None;
  options.mode = 0600;
  options.follow = FollowLinks::Yes;
  // A failed save leaves config.toml.tmp behind; the next save removes it first.
  options.keep_temporary_on_failure = true;
  const auto saved = replace_file(path, *text, options);
  if (!saved) return std::unexpected(ConfigError::io(path, io_text(saved.error())));
  return {};
}

std::string number_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::array<char, 400> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  return std::string(buffer.data(), result.ptr);
}

}  // namespace varnalo::core
