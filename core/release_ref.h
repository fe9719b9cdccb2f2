// Release references typed by the user, listed durations, and the Discogs web addresses
// and attribution shown with Discogs data.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace varnalo::core {

// The Discogs web site: release pages, the attribution and the master message name it.
inline constexpr std::string_view kDiscogsSiteUrl = "https://www.discogs.com";

// The site's host name, "www.discogs.com".
constexpr std::string_view discogs_site_domain() {
  std::string_view url = kDiscogsSiteUrl;
  url.remove_prefix(url.find("://") + 3);
  return url;
}

struct ReleaseRefError {
  enum class Kind {
    Master,   // the text names a master release, not a release
    Invalid,  // no release id in the text
  };
  Kind kind;
  std::string text;  // the input, trimmed

  std::string message() const;
};

// A release id (never 0) from '123', 'r123', '[r123]' or a release page address.
std::expected<std::uint64_t, ReleaseRefError> parse_release_ref(std::string_view text);

// Whole seconds from 'm:ss' or 'h:mm:ss'; nothing for anything else.
std::optional<std::uint64_t> parse_duration(std::string_view text);

// The run of ASCII digits at the start of the text.
std::string_view leading_digits(std::string_view text);

// '3:05' below an hour, '1:01:01' from an hour on.
std::string format_duration(std::uint64_t seconds);

// kDiscogsSiteUrl + "/release/" + id.
std::string release_page_url(std::uint64_t release_id);

// "Data provided by Discogs. " + release_page_url(release_id).
std::string attribution_line(std::uint64_t release_id);

}  // namespace varnalo::core
