// The release and run options, their number parsers and the shells.
#include "cli/options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "core/base/path_text.h"
#include "core/base/text.h"
#include "core/settings.h"

namespace varnalo::cli {
namespace {

// Declares the release and run options and turns their words into values. A number goes through a
// UTF-8 check, a reader that accepts a fixed set of spellings, and then a check from the settings
// code; a failure comes back as text. The augment functions register arguments under string ids
// and the from_matches functions read them back under the same ids, so an id must change in both
// places.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Changes ASCII letters only and ignores the locale, so the accepted words are the same on every
// system.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// True when `s` is digits with an optional point and exponent, at least one digit
// before the exponent.
bool is_decimal_body(std::string_view s) {
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  // The count spans both sides of the point, so "5." and ".5" pass while "." and "e3" do not.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  // Anything left over makes the text invalid. "12.5e-3" is used up to its end, but "12.5s" stops
  // at the "s".
  return i == s.size();
}

// The power of ten of the first significant digit of a well-formed decimal body
// (1e400 gives 400, 0.001e-400 gives -403); the exponent saturates.
long long decimal_magnitude(std::string_view s) {
  const std::size_t e = s.find_first_of("eE");
  const std::string_view mantissa = s.substr(0, e);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::size_t i = e + 1;
    bool minus = false;
    // Reading s[i] needs no bounds check, because a well-formed body has at least one digit after
    // its "e".
    if (s[i] == '+' || s[i] == '-') minus = s[i++] == '-';
    for (; i < s.size(); ++i) {
      // Capping at every digit keeps the product far inside the range of long long, however many
      // digits the exponent has.
      exponent = std::min<long long>(exponent * 10 + (s[i] - '0'), 1'000'000'000);
    }
    if (minus) exponent = -exponent;
  }
  const std::size_t point = mantissa.find('.');
  const std::size_t int_digits = point == std::string_view::npos ? mantissa.size() : point;
  const std::size_t first = mantissa.find_first_of("123456789");
  // A mantissa of zeros has no significant digit. Returning the minimum before the exponent is
  // added avoids an overflow and makes the value count as small.
  if (first == std::string_view::npos) return std::numeric_limits<long long>::min();
  // Before the point the place counts down to 0 for the units: "250" has three whole digits and
  // its first at index 0, giving 2. After it the place is negative: ".05" has none and its first
  // at index 2, giving -2.
  const long long place = first < int_digits ? static_cast<long long>(int_digits - first - 1)
                                             : -static_cast<long long>(first - int_digits);
  return place + exponent;
}

using Check = std::expected<double, std::string> (*)(double);

std::expected<double, std::string> parse_checked(std::string_view text, Check check) {
  // The parser only hands over valid text; a caller outside it gets the same refusal.
  const std::optional<double> x = core::is_valid_utf8(text) ? read_decimal_number(text) : std::nullopt;
  // Text that is not a number is refused here, with its control characters marked before it goes
  // into the message. Infinity and NaN do count as numbers, so it is up to `check` to judge them.
  if (!x) return std::unexpected(fmt::format("'{}' is not a number", core::mark_control_characters(text)));
  return check(*x);
}

}  // namespace

std::string_view shell_name(Shell shell) {
  switch (shell) {
    case Shell::Bash:
      return "bash";
    case Shell::Elvish:
      return "elvish";
    case Shell::Fish:
      return "fish";
    case Shell::Powershell:
      return "powershell";
    case Shell::Zsh:
      return "zsh";
  }
  return "bash";
}

std::optional<Shell> shell_from_name(std::string_view name) {
  // Searching through shell_name keeps the names in one place. The match is exact, so "Bash" finds
  // nothing.
  for (Shell s : all_shells) {
    if (shell_name(s) == name) return s;
  }
  return std::nullopt;
}

std::optional<double> read_decimal_number(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  // The sign is taken off here because std::from_chars does not accept a leading plus. Only one is
  // removed, so "+-5" fails the shape check below.
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  // copysign is used because multiplying a NaN by -1 does not dependably set its sign.
  if (equals_ignoring_case(body, "nan")) return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
  // Checking the shape first keeps out spellings that std::from_chars would take by itself, such
  // as "nan(1)", and numbers followed by other text.
  if (!is_decimal_body(body)) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value,
                                         std::chars_format::general);
  // On this error std::from_chars leaves `value` untouched and does not say which limit was
  // passed, so the magnitude decides: "1e400" gives 400 and infinity, "-1e-400" gives -400 and
  // negative zero.
  if (ec == std::errc::result_out_of_range) {
    // Too large reads as infinity and too small as zero, as a decimal reading would.
    return sign * (decimal_magnitude(body) >= 0 ? std::numeric_limits<double>::infinity() : 0.0);
  }
  if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
  return sign * value;
}

std::expected<double, std::string> parse_snap_window(std::string_view text) {
  return parse_checked(text, &core::check_snap_window);
}

std::expected<double, std::string> parse_min_confidence(std::string_view text) {
  return parse_checked(text, &core::check_min_confidence);
}

std::expected<double, std::string> parse_cut_lead(std::string_view text) {
  return parse_checked(text, &core::check_cut_lead);
}

Command& augment_release_args(Command& command) {
  command.add(Arg::option("release", "release", "ID|URL",
                          "Discogs release ID or URL of the pressing (e.g. 1873013 or a "
                          "discogs.com link)"));
  command.add(Arg::option("search", "search", "TEXT",
                          "Search Discogs vinyl releases: \"Artist - Title\", or any text"));
  command.add(Arg::option("barcode", "barcode", "CODE",
                          "Search Discogs by barcode (spaces and dashes are ignored)"));
  command.add(Arg::option("catno", "catno", "CAT#", "Search Discogs by catalog number"));
  // The group names its members by id, the first argument of each option above, so the two lists
  // must be kept in step.
  command.group(ArgGroup{"ReleaseArgs", {"release", "search", "barcode", "catno"}});
  return command;
}

Command& augment_run_args(Command& command) {
  // The release options are added first, and the same command is returned so that calls can be
  // chained.
  augment_release_args(command);
  command.add(Arg::positional("files", "FILE",
                              "WAV or AIFF recordings: one per side, or one for the whole album")
                  .path(ValueHint::AnyPath)
                  .needed()
                  .repeated());
  command.add(Arg::flag("no_cache", "no-cache", "Ignore cached Discogs responses"));
  command.add(Arg::flag("no_trim", "no-trim",
                        "Keep the lead-in and run-out instead of trimming to the music"));
  command.add(Arg::option("snap_window", "snap-window", "SECS",
                          "How far (seconds) from the expected time to look for a gap "
                          "[config: snap-window-secs]")
                  .parsed_by(&parse_snap_window));
  command.add(Arg::option("min_confidence", "min-confidence", "0-1",
                          "Flag cuts below this confidence, 0\u20131 [config: min-confidence]")
                  .parsed_by(&parse_min_confidence));
  command.add(Arg::option("cut_lead", "cut-lead", "SECS",
                          "How long (seconds) before the next track's music each cut goes "
                          "[config: cut-lead-secs]")
                  .parsed_by(&parse_cut_lead));
  return command;
}

ReleaseArgs release_args_from_matches(const Matches& matches) {
  ReleaseArgs r;
  r.release = matches.value("release");
  r.search = matches.value("search");
  r.barcode = matches.value("barcode");
  r.catno = matches.value("catno");
  return r;
}

RunArgs run_args_from_matches(const Matches& matches) {
  RunArgs r;
  r.release = release_args_from_matches(matches);
  // Recordings keep the order in which the matches list them, each converted from text to a path.
  for (const std::string& f : matches.values("files")) r.files.push_back(core::text_path(f));
  r.no_cache = matches.flag("no_cache");
  r.no_trim = matches.flag("no_trim");
  // These three ids belong to the options declared with parsed_by, whose parsers yield the numbers
  // read here.
  r.snap_window = matches.number("snap_window");
  r.min_confidence = matches.number("min_confidence");
  r.cut_lead = matches.number("cut_lead");
  return r;
}

}  // namespace varnalo::cli
