// Setting values as text: get, set and unset by key, and the checks the settings share
// with the command-line options.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/config.h"

namespace varnalo::core {

// The built-in defaults that apply while a key is unset.
inline constexpr std::string_view default_output_template =
    "{albumartist}/{year} - {album}/{discprefix}{track} {title}.{ext}";
inline constexpr OutputFormat default_format = OutputFormat::Flac;
inline constexpr std::uint64_t default_cache_ttl_hours = 6;  // also the most the API terms allow
inline constexpr double default_snap_window_secs = 10.0;
inline constexpr double default_min_confidence = 0.3;
inline constexpr double default_cut_lead_secs = 0.0;
inline constexpr std::uint32_t default_record_rate = 96000;
inline constexpr std::uint16_t default_record_bits = 24;

// The key's value as text; nothing when it is unset. The token comes back in full.
std::expected<std::optional<std::string>, ConfigError> get_setting(const Config& config, std::string_view key);

// Trims `value`, checks it by the key's rule and stores it; on any failure `config`
// is left as it was. Saving is the caller's step.
std::expected<void, ConfigError> set_setting(Config& config, std::string_view key, std::string_view value);

// Makes the key unset; a key that was not set is no error.
std::expected<void, ConfigError> unset_setting(Config& config, std::string_view key);

// record-dir, else output-dir (each when set and not empty), else `fallback`.
std::optional<std::filesystem::path> effective_record_dir(const Config& config,
                                                          const std::optional<std::filesystem::path>& fallback);

// The token a run would use: the environment's, else the trimmed setting when not empty.
std::optional<std::string> discogs_token(const Config& config);

// Range checks; each gives the value back or the bare message for the caller to wrap.
std::expected<double, std::string> check_snap_window(double x);
std::expected<double, std::string> check_min_confidence(double x);
std::expected<double, std::string> check_cut_lead(double x);
std::expected<std::uint32_t, std::string> check_record_rate(std::uint32_t n);
std::expected<std::uint16_t, std::string> check_record_bits(std::uint16_t n);

// "44100, 48000, 88200, 96000, 176400, 192000".
std::string rate_list_text();
std::string_view on_off_text(bool flag);
// on, yes, true / off, no, false in any ASCII case.
std::expected<bool, std::string> parse_on_off(std::string_view text);
// `text` made absolute against the current folder; it must name an existing folder. A name
// that can't be looked at is refused with the look-up's reason, not as "not a folder".
std::expected<std::filesystem::path, std::string> existing_folder(std::string_view text);

}  // namespace varnalo::core
