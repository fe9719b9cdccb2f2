// Reading release references and durations; Discogs addresses and attribution.
#include "core/release_ref.h"

#include <vector>

#include <fmt/format.h>

#include "core/base/text.h"

namespace varnalo::core {

namespace {

// ASCII digits only, so the subtraction of '0' in read_digits always gives 0 to 9.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ASCII digits only, at least one, within 64 bits.
std::optional<std::uint64_t> read_digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since an unsigned value would wrap silently: value * 10 + digit
    // fits exactly when value is at most (UINT64_MAX - digit) / 10.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// A release number: digits after at most one leading '+', not 0.
std::optional<std::uint64_t> read_release_number(std::string_view text) {
  // One sign at most is removed; in '++5' the second one reaches read_digits and is refused.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto value = read_digits(text);
  if (!value || *value == 0) return std::nullopt;
  return value;
}

// Splits at every '/', '?' and '#', keeping empty segments.
std::vector<std::string_view> address_segments(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    // The loop runs one step past the end to push the last segment, and the size test comes first
    // so that text[i] is not read there. 'a//b' gives 'a', an empty segment and 'b'.
    if (i == text.size() || text[i] == '/' || text[i] == '?' || text[i] == '#') {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

}  // namespace

std::string ReleaseRefError::message() const {
  switch (kind) {
    case Kind::Master:
      // The text is what the user typed, so its control characters are marked before it goes into
      // a message.
      return fmt::format("'{}' is a Discogs master, not a specific pressing. Open it on {} and pick the release you own",
                         mark_control_characters(text), discogs_site_domain());
    case Kind::Invalid:
      return fmt::format("could not find a Discogs release ID in '{}'", mark_control_characters(text));
  }
  return {};
}

std::expected<std::uint64_t, ReleaseRefError> parse_release_ref(std::string_view text) {
  // The trimmed text with its brackets is kept for the address search and for the error.
  const std::string_view t = trim(text);
  std::string_view inner = t;
  while (!inner.empty() && inner.front() == '[') inner.remove_prefix(1);
  while (!inner.empty() && inner.back() == ']') inner.remove_suffix(1);

  std::string_view rest = inner;
  // An address such as 'release/5' also loses its 'r' here, but 'elease/5' is not a number, so it
  // goes on to the segment search.
  if (!rest.empty() && (rest.front() == 'r' || rest.front() == 'R')) rest.remove_prefix(1);
  if (const auto id = read_release_number(rest)) return *id;

  const auto master = [&] { return std::unexpected(ReleaseRefError{ReleaseRefError::Kind::Master, std::string(t)}); };
  // Tested after the plain number and before the segments, so 'm123' is reported as a master and
  // not as unreadable text.
  if (!inner.empty() && (inner.front() == 'm' || inner.front() == 'M') && read_release_number(inner.substr(1))) {
    return master();
  }

  const std::vector<std::string_view> segments = address_segments(t);
  // The segments are tried from left to right, so a 'master' segment ends the search unless an id
  // was found before it.
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::string_view segment = segments[i];
    if (ascii_iequals(segment, "master") || ascii_iequals(segment, "masters")) return master();
    if (ascii_iequals(segment, "release") || ascii_iequals(segment, "releases")) {
      const std::string_view next = i + 1 < segments.size() ? segments[i + 1] : std::string_view();
      // Only the leading digits count, so the segment '123-Foo-Bar' gives 123. When they give no
      // id the search goes on.
      if (const auto id = read_release_number(leading_digits(next))) return *id;
    }
  }
  return std::unexpected(ReleaseRefError{ReleaseRefError::Kind::Invalid, std::string(t)});
}

std::optional<std::uint64_t> parse_duration(std::string_view text) {
  const std::string_view t = trim(text);
  std::vector<std::uint64_t> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= t.size(); ++i) {
    if (i == t.size() || t[i] == ':') {
      // An empty piece has no digits and refuses the text, so '3:' and ':30' give nothing.
      const auto value = read_digits(t.substr(start, i - start));
      if (!value) return std::nullopt;
      pieces.push_back(*value);
      // Stops at the fourth piece instead of collecting the rest of a long text.
      if (pieces.size() > 3) return std::nullopt;
      start = i + 1;
    }
  }
  // A bare number such as '185' has no colon and is refused.
  if (pieces.size() < 2) return std::nullopt;
  const bool with_hours = pieces.size() == 3;
  const std::uint64_t hours = with_hours ? pieces[0] : 0;
  const std::uint64_t minutes = pieces[pieces.size() - 2];
  const std::uint64_t seconds = pieces.back();
  // Minutes are limited only when hours are given: '75:00' is 4500 seconds, but '1:75:00' is
  // refused.
  if (seconds >= 60 || (with_hours && minutes >= 60)) return std::nullopt;

  std::uint64_t total = 0;
  // The builtins return true on overflow. The checks are needed because hours and minutes may be
  // as large as 64 bits allow.
  if (__builtin_mul_overflow(hours, std::uint64_t{3600}, &total)) return std::nullopt;
  std::uint64_t minute_secs = 0;
  if (__builtin_mul_overflow(minutes, std::uint64_t{60}, &minute_secs)) return std::nullopt;
  if (__builtin_add_overflow(total, minute_secs, &total)) return std::nullopt;
  if (__builtin_add_overflow(total, seconds, &total)) return std::nullopt;
  return total;
}

// The result is a view into the argument and is empty when the text does not start with a digit.
std::string_view leading_digits(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && is_digit(text[n])) ++n;
  return text.substr(0, n);
}

std::string format_duration(std::uint64_t seconds) {
  // 185 seconds give '3:05'; the first number is not padded.
  if (seconds < 3600) return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
  // 3725 seconds give '1:02:05', with minutes taken modulo 60 because the hours hold the rest.
  return fmt::format("{}:{:02}:{:02}", seconds / 3600, (seconds / 60) % 60, seconds % 60);
}

std::string release_page_url(std::uint64_t release_id) { return fmt::format("{}/release/{}", kDiscogsSiteUrl, release_id); }

std::string attribution_line(std::uint64_t release_id) {
  return "Data provided by Discogs. " + release_page_url(release_id);
}

}  // namespace varnalo::core
