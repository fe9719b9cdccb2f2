// Texts of the Discogs request failures.
#include "core/discogs/error.h"

#include <fmt/format.h>

#include <utility>

#include "core/base/text.h"

namespace varnalo::core::discogs {

// Builds request failures and turns them into text. Each factory starts from of(), which sets the
// kind and leaves every other field at its default, then fills just the fields that kind uses.
// message() and debug() switch on the kind and read those same fields, so a new kind needs a case
// in both.
DiscogsError DiscogsError::not_found(std::string path) {
  DiscogsError e = of(Kind::NotFound);
  e.path = std::move(path);
  return e;
}

DiscogsError DiscogsError::http(std::uint16_t status, std::string body) {
  DiscogsError e = of(Kind::Http);
  e.status = status;
  e.body = std::move(body);
  return e;
}

DiscogsError DiscogsError::too_large(std::uint64_t limit) {
  DiscogsError e = of(Kind::TooLarge);
  e.limit = limit;
  return e;
}

DiscogsError DiscogsError::network(std::string msg) {
  DiscogsError e = of(Kind::Network);
  e.msg = std::move(msg);
  return e;
}

DiscogsError DiscogsError::parse(std::string reader_message) {
  DiscogsError e = of(Kind::Parse);
  e.msg = std::move(reader_message);
  return e;
}

DiscogsError DiscogsError::not_text(std::string fault) {
  DiscogsError e = of(Kind::NotText);
  e.msg = std::move(fault);
  return e;
}

std::string DiscogsError::message() const {
  switch (kind) {
    case Kind::Unauthorized:
      return "Discogs rejected the token (HTTP 401). Set a valid one with `varnalo config set discogs-token "
             "<token>`";
    case Kind::TokenRequired:
      return fmt::format(
          "searching Discogs needs a token. Create one at {} and set it with `varnalo config set discogs-token "
          "<token>`",
          kDeveloperSettingsUrl);
    case Kind::NotFound:
      // The path comes from the requested address and can hold control characters, so they are
      // marked before the text is shown.
      return fmt::format("not found on Discogs: {}", mark_control_characters(path));
    case Kind::RateLimited:
      // Counts the retries, not the tries: with kMaxRetries at 3, the request went out four times
      // before this text appears.
      return fmt::format("Discogs rate limit still exceeded after {} retries", kMaxRetries);
    case Kind::Http:
      // The body is also empty when get_with_retries could not read it or found it was not UTF-8,
      // so the status then stands alone, without a dangling colon.
      if (body.empty()) return fmt::format("Discogs returned HTTP {}", status);
      return fmt::format("Discogs returned HTTP {}: {}", status, mark_control_characters(body));
    case Kind::TooLarge:
      // Whole-number division from bytes: the default limit of 52,428,800 gives 50, and a limit
      // between two whole values is rounded down.
      return fmt::format("Discogs response is too large (over {} MB)", limit / 1'048'576);
    case Kind::Network:
      return fmt::format("network error talking to Discogs: {}", mark_control_characters(msg));
    case Kind::Parse:
      return fmt::format("unexpected response from Discogs: {}", msg);
    case Kind::NotText:
      return fmt::format("Discogs sent a reply that is not UTF-8 text: {}", msg);
    case Kind::Cancelled:
      return "cancelled";
  }
  // Reached only when kind holds a value outside the enumerators; the switch has no default, so a
  // compiler can warn about a forgotten one.
  return "unknown Discogs error";
}

std::string DiscogsError::debug() const {
  switch (kind) {
    case Kind::Unauthorized:
      return "Unauthorized";
    case Kind::TokenRequired:
      return "TokenRequired";
    case Kind::NotFound:
      // Doubled braces print as single ones, and {:?} quotes and escapes the text: /releases/5
      // gives NotFound { path: "/releases/5" }.
      return fmt::format("NotFound {{ path: {:?} }}", path);
    case Kind::RateLimited:
      return "RateLimited";
    case Kind::Http:
      return fmt::format("Http {{ status: {}, body: {:?} }}", status, body);
    case Kind::TooLarge:
      return fmt::format("TooLarge {{ limit: {} }}", limit);
    case Kind::Network:
      return fmt::format("Network {{ message: {:?} }}", msg);
    case Kind::Parse:
      return fmt::format("Parse {{ message: {:?} }}", msg);
    case Kind::NotText:
      return fmt::format("NotText {{ message: {:?} }}", msg);
    case Kind::Cancelled:
      return "Cancelled";
  }
  return "Unknown";
}

std::string describe_discogs_error(const DiscogsError& error) { return error.message(); }

}  // namespace varnalo::core::discogs
