// The text form and the checks of each setting.
#include "core/settings.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <ranges>
#include <system_error>

#include <fmt/format.h>

#include "core/base/fd.h"
#include "core/base/path_text.h"
#include "core/base/text.h"
#include "core/paths.h"
#include "core/template.h"

namespace varnalo::core {
namespace {

// Converts settings between text and their fields in Config, and holds the checks that decide
// which values are accepted. Text coming in goes through set_setting, which trims it, tests the
// key and lets store pick the parser and check for that key; text going out comes from
// get_setting. Fields are optionals, so unset is a normal state, kept apart from an unknown key,
// which is an error. Refusals travel up as bare messages, and set_setting adds the key to them. A
// new key needs a branch in store, get_setting and unset_setting besides its entry in config_keys.
constexpr std::array<std::uint32_t, 6> offered_rates = {44100, 48000, 88200, 96000, 176400, 192000};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An optional "+", then decimal digits only; nothing when it doesn't fit T.
template <typename T>
std::optional<T> parse_whole(std::string_view text) {
  // from_chars takes no leading plus, so one is dropped here: "+48000" reads as 48000, while "+"
  // alone ends up empty and "++5" fails the digit test.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (!is_digit(c)) return std::nullopt;
  }
  T value{};
  // With only digits left, this can fail only on size: 70000 doesn't fit a 16-bit T and gives
  // nothing instead of a wrapped value.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A decimal literal: sign, digits with an optional fraction (".5" and "5." too), an
// optional exponent. Words such as inf and nan, and values that overflow to infinity,
// are not numbers here.
std::optional<double> parse_number(std::string_view text) {
  // The syntax is walked by hand before anything is converted, because from_chars alone would take
  // "inf" and "nan" and would stop without an error at trailing text. The sign comes off first and
  // is put back at the end, since from_chars refuses a plus.
  std::string_view rest = text;
  bool negative = false;
  if (rest.starts_with('+') || rest.starts_with('-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < rest.size() && is_digit(rest[i])) ++i, ++digits;
  if (i < rest.size() && rest[i] == '.') {
    ++i;
    while (i < rest.size() && is_digit(rest[i])) ++i, ++digits;
  }
  // Digits on both sides of the point are counted together, so "5." and ".5" pass while ".", "-"
  // and "e5" don't.
  if (digits == 0) return std::nullopt;
  // from_chars reports overflow and underflow with the same error and leaves the value untouched,
  // so the exponent's sign picks the outcome below: 1e999 is refused, 1e-999 becomes zero.
  bool negative_exponent = false;
  if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
    ++i;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) negative_exponent = rest[i++] == '-';
    const std::size_t first = i;
    while (i < rest.size() && is_digit(rest[i])) ++i;
    if (i == first) return std::nullopt;
  }
  // Leftover text refuses the whole value, so "10s" is not read as 10.
  if (i != rest.size()) return std::nullopt;
  double value = 0.0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (ec == std::errc::result_out_of_range) {
    if (!negative_exponent) return std::nullopt;  // too large: would be infinity
    value = 0.0;                                  // too small: rounds to zero
  } else if (ec != std::errc() || end != rest.data() + rest.size()) {
    return std::nullopt;
  }
  if (!std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

std::string not_a_number(std::string_view value) {
  return fmt::format("'{}' is not a number", mark_control_characters(value));
}

// Parsing and range are refused with different messages: for the snap window "abc" is not a
// number, while "150" parses and then gets the message of check_snap_window. The check never sees
// text that failed to parse.
std::expected<double, std::string> checked_number(std::string_view value,
                                                  std::expected<double, std::string> (*check)(double)) {
  const auto number = parse_number(value);
  if (!number) return std::unexpected(not_a_number(value));
  return check(*number);
}

// Settings hold Unicode text only, so a folder whose path isn't is refused here.
std::expected<std::filesystem::path, std::string> storable_folder(std::string_view value) {
  auto folder = existing_folder(value);
  if (!folder) return folder;
  if (!is_valid_utf8(path_text(*folder))) {
    return std::unexpected(fmt::format("{} is not valid Unicode text", marked_path(*folder)));
  }
  return folder;
}

// The caller's message covers emptiness only. Since set_setting trims first, a value of nothing
// but blanks ends here as well.
std::expected<std::string, std::string> non_empty_text(std::string_view value, std::string_view empty_message) {
  if (value.empty()) return std::unexpected(std::string(empty_message));
  if (!is_valid_utf8(value)) return std::unexpected(std::string("the value is not valid Unicode text"));
  return std::string(value);
}

// Lets set_setting report an unknown key as such before the value is judged. A key listed in
// config_keys but without a branch in store would come back as an invalid value instead.
bool known_key(std::string_view key) {
  for (const std::string_view k : config_keys) {
    if (k == key) return true;
  }
  return false;
}

// Unset passes through as nothing here and in the three helpers below, so get_setting never has to
// make up a text for it.
template <typename T>
std::optional<std::string> decimal(const std::optional<T>& v) {
  if (!v) return std::nullopt;
  return std::to_string(*v);
}

std::optional<std::string> number(const std::optional<double>& v) {
  if (!v) return std::nullopt;
  return number_text(*v);
}

std::optional<std::string> on_off(const std::optional<bool>& v) {
  if (!v) return std::nullopt;
  return std::string(on_off_text(*v));
}

std::optional<std::string> display(const std::optional<std::filesystem::path>& v) {
  if (!v) return std::nullopt;
  return display_path(*v);
}

// Checks and converts one value; the message of a refusal, else the value stored.
std::expected<void, std::string> store(Config& c, std::string_view key, std::string_view value) {
  // Shared last step of the branches below: a failed check hands its message on and leaves the
  // slot alone, a passed one moves the value into the optional.
  const auto put = [](auto& slot, auto checked) -> std::expected<void, std::string> {
    if (!checked) return std::unexpected(std::move(checked.error()));
    slot = std::move(*checked);
    return {};
  };
  if (key == "discogs-token") return put(c.discogs_token, non_empty_text(value, "token is empty"));
  if (key == "input-device") return put(c.input_device, non_empty_text(value, "device name is empty"));
  if (key == "output-template") {
    // The template is parsed only to prove that it can be; the parsed form is dropped and the text
    // itself is stored.
    if (auto parsed = parse_template(value); !parsed) return std::unexpected(format_template_error(parsed.error()));
    return put(c.output_template, non_empty_text(value, "template is empty"));
  }
  if (key == "output-dir") return put(c.output_dir, storable_folder(value));
  if (key == "record-dir") return put(c.record_dir, storable_folder(value));
  if (key == "format") {
    // Case is ignored when matching, but a refusal quotes the value as it was given.
    const std::string lower = ascii_lower(value);
    if (lower == "wav") return put(c.format, std::expected<OutputFormat, std::string>(OutputFormat::Wav));
    if (lower == "flac") return put(c.format, std::expected<OutputFormat, std::string>(OutputFormat::Flac));
    return std::unexpected(fmt::format("expected flac or wav, got '{}'", mark_control_characters(value)));
  }
  if (key == "normalize") return put(c.normalize, parse_on_off(value));
  if (key == "true-peak") return put(c.true_peak, parse_on_off(value));
  if (key == "to-24-bit") return put(c.to_24_bit, parse_on_off(value));
  if (key == "cache-ttl-hours") {
    const auto hours = parse_whole<std::uint64_t>(value);
    if (!hours) return std::unexpected(std::string("expected a whole number of hours"));
    // The default is also the ceiling, so 6 passes and 7 is refused, and this key can only shorten
    // the time. Zero passes; "-1" already failed above, because parse_whole takes no minus.
    if (*hours > default_cache_ttl_hours) {
      return std::unexpected(fmt::format("at most {} hours: the Discogs API terms limit how old shown data can be",
                                         default_cache_ttl_hours));
    }
    c.cache_ttl_hours = *hours;
    return {};
  }
  if (key == "snap-window-secs") return put(c.snap_window_secs, checked_number(value, check_snap_window));
  if (key == "min-confidence") return put(c.min_confidence, checked_number(value, check_min_confidence));
  if (key == "cut-lead-secs") return put(c.cut_lead_secs, checked_number(value, check_cut_lead));
  if (key == "record-rate") {
    // "fast" fails here and gets the list of rates, while 22050 parses and is turned down by
    // check_record_rate.
    const auto rate = parse_whole<std::uint32_t>(value);
    if (!rate) return std::unexpected(fmt::format("expected a rate in Hz, one of {}", rate_list_text()));
    return put(c.record_rate, check_record_rate(*rate));
  }
  if (key == "record-bits") {
    const auto bits = parse_whole<std::uint16_t>(value);
    if (!bits) return std::unexpected(std::string("expected 16 or 24"));
    return put(c.record_bits, check_record_bits(*bits));
  }
  return std::unexpected(std::string("unknown key"));  // callers check the key first
}

}  // namespace

// An unset key is a success that holds nothing; the error at the end is kept for keys that match
// no branch. The names here must stay the same as in store and unset_setting, or a value could be
// stored but not read back.
std::expected<std::optional<std::string>, ConfigError> get_setting(const Config& c, std::string_view key) {
  if (key == "discogs-token") return c.discogs_token;
  if (key == "output-template") return c.output_template;
  if (key == "output-dir") return display(c.output_dir);
  if (key == "format") {
    if (!c.format) return std::nullopt;
    return std::string(output_format_text(*c.format));
  }
  if (key == "normalize") return on_off(c.normalize);
  if (key == "true-peak") return on_off(c.true_peak);
  if (key == "to-24-bit") return on_off(c.to_24_bit);
  if (key == "cache-ttl-hours") return decimal(c.cache_ttl_hours);
  if (key == "snap-window-secs") return number(c.snap_window_secs);
  if (key == "min-confidence") return number(c.min_confidence);
  if (key == "cut-lead-secs") return number(c.cut_lead_secs);
  if (key == "input-device") return c.input_device;
  if (key == "record-rate") return decimal(c.record_rate);
  if (key == "record-bits") return decimal(c.record_bits);
  if (key == "record-dir") return display(c.record_dir);
  return std::unexpected(ConfigError::unknown_key(std::string(key)));
}

std::expected<void, ConfigError> set_setting(Config& config, std::string_view key, std::string_view value) {
  const std::string_view trimmed = trim(value);
  // The key is tested before the value, so a wrong key with a wrong value is reported as an
  // unknown key.
  if (!known_key(key)) return std::unexpected(ConfigError::unknown_key(std::string(key)));
  // The value goes into a copy that replaces the caller's config only once store has succeeded, so
  // no branch of store has to undo anything.
  Config changed = config;
  if (auto stored = store(changed, key, trimmed); !stored) {
    return std::unexpected(ConfigError::invalid_value(std::string(key), std::move(stored.error())));
  }
  config = std::move(changed);
  return {};
}

// Works on the caller's config directly, without the copy that set_setting makes: one reset can't
// fail halfway, and an unknown key returns before anything has changed.
std::expected<void, ConfigError> unset_setting(Config& c, std::string_view key) {
  if (key == "discogs-token") c.discogs_token.reset();
  else if (key == "output-template") c.output_template.reset();
  else if (key == "output-dir") c.output_dir.reset();
  else if (key == "format") c.format.reset();
  else if (key == "normalize") c.normalize.reset();
  else if (key == "true-peak") c.true_peak.reset();
  else if (key == "to-24-bit") c.to_24_bit.reset();
  else if (key == "cache-ttl-hours") c.cache_ttl_hours.reset();
  else if (key == "snap-window-secs") c.snap_window_secs.reset();
  else if (key == "min-confidence") c.min_confidence.reset();
  else if (key == "cut-lead-secs") c.cut_lead_secs.reset();
  else if (key == "input-device") c.input_device.reset();
  else if (key == "record-rate") c.record_rate.reset();
  else if (key == "record-bits") c.record_bits.reset();
  else if (key == "record-dir") c.record_dir.reset();
  else return std::unexpected(ConfigError::unknown_key(std::string(key)));
  return {};
}

std::optional<std::filesystem::path> effective_record_dir(const Config& config,
                                                          const std::optional<std::filesystem::path>& fallback) {
  // An empty path counts as unset, so it falls through to the next choice instead of being taken
  // as the folder.
  if (config.record_dir && !config.record_dir->empty()) return config.record_dir;
  if (config.output_dir && !config.output_dir->empty()) return config.output_dir;
  return fallback;
}

std::optional<std::string> discogs_token(const Config& config) {
  // The environment wins over the stored token, which is then not looked at.
  if (auto token = env_discogs_token()) return token;
  if (!config.discogs_token) return std::nullopt;
  // set_setting has trimmed its values already; this covers a token that reached the config
  // another way. The trimmed view points into the config, so the result is copied out of it.
  const std::string_view trimmed = trim(*config.discogs_token);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Both ends are allowed, here and in the two checks below. The tests ask whether the value is
// inside the range, so a NaN, which fails every comparison, is refused too.
std::expected<double, std::string> check_snap_window(double x) {
  if (x >= 1.0 && x <= 120.0) return x;
  return std::unexpected(fmt::format("snap window must be 1\u2013120 seconds, got {}", number_text(x)));
}

std::expected<double, std::string> check_min_confidence(double x) {
  if (x >= 0.0 && x <= 1.0) return x;
  return std::unexpected(fmt::format("min confidence must be between 0 and 1, got {}", number_text(x)));
}

std::expected<double, std::string> check_cut_lead(double x) {
  if (x >= 0.0 && x <= 5.0) return x;
  return std::unexpected(fmt::format("cut lead must be 0\u20135 seconds, got {}", number_text(x)));
}

// Only exact matches pass; a rate between two offered ones is refused, not rounded.
std::expected<std::uint32_t, std::string> check_record_rate(std::uint32_t n) {
  for (const std::uint32_t rate : offered_rates) {
    if (rate == n) return n;
  }
  return std::unexpected(fmt::format("{} Hz isn't offered; use one of {}", n, rate_list_text()));
}

std::expected<std::uint16_t, std::string> check_record_bits(std::uint16_t n) {
  if (n == 16 || n == 24) return n;
  return std::unexpected(fmt::format("{}-bit isn't offered; use 16 or 24", n));
}

// Built from offered_rates, so the messages name the same rates that check_record_rate accepts.
std::string rate_list_text() {
  return join(offered_rates | std::views::transform([](std::uint32_t rate) { return std::to_string(rate); }), ", ");
}

std::string_view on_off_text(bool flag) { return flag ? "on" : "off"; }

std::expected<bool, std::string> parse_on_off(std::string_view text) {
  const std::string lower = ascii_lower(text);
  if (lower == "on" || lower == "yes" || lower == "true") return true;
  if (lower == "off" || lower == "no" || lower == "false") return false;
  return std::unexpected(fmt::format("expected on or off, got '{}'", mark_control_characters(text)));
}

std::expected<std::filesystem::path, std::string> existing_folder(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("cannot make an empty path absolute"));
  std::error_code ec;
  // The error_code form reports a failure, such as a current folder that can't be read, as a
  // message where the plain form would throw.
  const std::filesystem::path joined = std::filesystem::absolute(text_path(text), ec);
  if (ec) return std::unexpected(ec.message());
  // "." parts say nothing; ".." parts stay, since links are not resolved.
  std::filesystem::path absolute;
  // Rebuilding part by part turns "/home/u/./music" into "/home/u/music". A trailing slash shows
  // up as an empty last part, and appending that keeps the slash.
  for (const auto& part : joined) {
    if (part != ".") absolute /= part;
  }
  // Only a name where nothing stands, or something other than a folder, is "not an existing
  // folder"; a look that fails (a folder that may not be searched, a failing disk) says why.
  const auto found = look_up(absolute, Follow::Yes);
  // The result has two layers: the outer one is empty when the look itself failed, the inner one
  // when nothing stands at the name. The outer must be tested first, since reading the inner one
  // depends on it.
  if (!found) {
    return std::unexpected(
        fmt::format("could not look at {}: {}", marked_path(found.error().path), found.error().reason.message()));
  }
  if (!*found || (*found)->kind != Entry::Kind::Folder) {
    return std::unexpected(fmt::format("{} is not an existing folder", marked_path(absolute)));
  }
  return absolute;
}

}  // namespace varnalo::core
