// Reading and writing config.toml, and the settings error's texts.
#include "core/config.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/file_io.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/toml_text.h"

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

// The line of a fault as shown: a discogs-token line keeps its key and shows "****" for
// its value, with the marks moved onto that part, so the token never reaches an error.
std::string shown_line(std::string_view text, TomlSpan& marks) {
  const std::string_view line = toml_source_line(text, marks.line);
  const std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return std::string(line);
  std::size_t after_key = std::string_view::npos;
  for (const std::string_view form : {std::string_view("discogs-token"), std::string_view("\"discogs-token\""),
                                      std::string_view("'discogs-token'")}) {
    if (line.substr(start).starts_with(form)) after_key = start + form.size();
  }
  if (after_key == std::string_view::npos) return std::string(line);
  std::size_t hidden = line.find_first_not_of(" \t", after_key);
  if (hidden != std::string_view::npos && line[hidden] == '=') hidden = line.find_first_not_of(" \t", hidden + 1);
  if (hidden == std::string_view::npos || hidden == after_key) return std::string(line);
  if (marks.column > hidden) {
    marks.column = static_cast<std::uint32_t>(hidden + 1);
    marks.end_column = marks.column + 4;
  }
  marks.end_column = std::min(marks.end_column, static_cast<std::uint32_t>(hidden + 5));
  return std::string(line.substr(0, hidden)) + "****";
}

// The reader's description of one fault: where it is, the line with ^ marks under
// the fault, and what is wrong. Every line ends with a line break.
std::string fault_text(std::string_view text, const TomlSpan& span, std::string_view what) {
  const std::string number = std::to_string(span.line);
  const std::string gutter(number.size(), ' ');
  TomlSpan marks = span;
  const std::string line = shown_line(text, marks);
  const std::size_t width = marks.end_column > marks.column ? marks.end_column - marks.column : 1;
  return fmt::format("TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}{}\n{}\n", span.line,
                     span.column, gutter, number, line, gutter, std::string(marks.column - 1, ' '),
                     std::string(width, '^'), what);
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
    return std::unexpected(fault(e, fmt::format("unknown variant `{}`, expected `wav` or `flac`", e.string)));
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
    text(key, v->native());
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
    case Kind::Io: return fmt::format("could not access {}: {}", path_display(path), source);
    case Kind::Parse:
      return fmt::format("{} is not valid config: {}\nfix or delete the file, then try again", path_display(path), msg);
    case Kind::UnknownKey: {
      std::string list;
      for (const std::string_view k : config_keys) {
        if (!list.empty()) list += ", ";
        list += k;
      }
      return fmt::format("unknown config key '{}' (known keys: {})", key, list);
    }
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
  auto bytes = read_whole_file(path);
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

  std::filesystem::path temporary = path;
  temporary.replace_extension("toml.tmp");
  std::filesystem::remove(temporary, ec);  // a leftover of an earlier run; absence is fine

  if (auto written = write_new_private_file(temporary, *text); !written) {
    return std::unexpected(ConfigError::io(path, io_text(written.error())));
  }
  std::filesystem::rename(temporary, path, ec);
  if (ec) return std::unexpected(ConfigError::io(path, io_text(ec)));
  return {};
}

std::string number_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::array<char, 400> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  return std::string(buffer.data(), result.ptr);
}

std::string path_display(const std::filesystem::path& path) { return to_utf8_lossy(path.native()); }

}  // namespace varnalo::core
