// The user's settings: the Config record, config.toml and the settings error.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace varnalo::core {

enum class OutputFormat { Wav, Flac };

// "wav" or "flac".
std::string_view output_format_text(OutputFormat format);

// One optional value per key; an unset key means the built-in default applies, which
// the reader of the key supplies. Fields follow the order of config_keys.
struct Config {
  std::optional<std::string> discogs_token;
  std::optional<std::string> output_template;
  std::optional<std::filesystem::path> output_dir;
  std::optional<OutputFormat> format;
  std::optional<bool> normalize;
  std::optional<bool> true_peak;
  std::optional<bool> to_24_bit;
  std::optional<std::uint64_t> cache_ttl_hours;
  std::optional<double> snap_window_secs;
  std::optional<double> min_confidence;
  std::optional<double> cut_lead_secs;
  std::optional<std::string> input_device;
  std::optional<std::uint32_t> record_rate;
  std::optional<std::uint16_t> record_bits;
  std::optional<std::filesystem::path> record_dir;

  bool operator==(const Config&) const = default;
};

// The fifteen setting names, in the order config.toml is written and listed.
inline constexpr std::array<std::string_view, 15> config_keys = {
    "discogs-token",   "output-template",  "output-dir",    "format",       "normalize",
    "true-peak",       "to-24-bit",        "cache-ttl-hours", "snap-window-secs",
    "min-confidence",  "cut-lead-secs",    "input-device",  "record-rate",  "record-bits",
    "record-dir"};

struct ConfigError {
  enum class Kind { Io, Parse, UnknownKey, InvalidValue, NoHomeDir };
  Kind kind = Kind::Io;
  std::filesystem::path path;  // Io, Parse: the settings file
  std::string source;          // Io: the system's error text
  std::string key;             // UnknownKey, InvalidValue
  std::string msg;             // Parse, InvalidValue

  static ConfigError io(std::filesystem::path path, std::string source);
  static ConfigError parse(std::filesystem::path path, std::string msg);
  static ConfigError unknown_key(std::string key);
  static ConfigError invalid_value(std::string key, std::string msg);
  static ConfigError no_home_dir();

  std::string message() const;
  // Io carries its source as the cause; the other kinds have none.
  ErrorChain chain() const;
};

// The largest settings or state file read: hand-written files are a few hundred bytes.
inline constexpr std::uint64_t kSettingsFileMaxBytes = 1'048'576;

// Reads config.toml. A missing file gives a Config with every key unset.
std::expected<Config, ConfigError> load_config(const std::filesystem::path& path);

// Writes config to a temporary file beside the file it replaces (`path`, or the file it
// links to), named like it with the extension "toml.tmp" and owner-only from the first
// byte, then moves it over that file; creates missing parent folders. Every error names
// `path`.
std::expected<void, ConfigError> save_config(const Config& config, const std::filesystem::path& path);

// A float as shown to the user: shortest form that reads back the same, no exponent,
// no fraction when whole (10, 0.3); "inf", "-inf" and "NaN".
std::string number_text(double value);

}  // namespace varnalo::core
