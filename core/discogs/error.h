// The failure of a Discogs request, with the text the user sees.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace varnalo::core::discogs {

// Address of the page where a user creates a personal access token.
inline constexpr std::string_view kDeveloperSettingsUrl = "https://www.discogs.com/settings/developers";

// Attempts a retried request makes at most is this plus one.
inline constexpr unsigned kMaxRetries = 3;

struct DiscogsError {
  enum class Kind {
    Unauthorized,   // HTTP 401
    TokenRequired,  // a search without a token
    NotFound,       // HTTP 404; path
    RateLimited,    // HTTP 429 on every attempt
    Http,           // any other error status; status, body (at most 200 characters)
    TooLarge,       // a success body over the limit; limit (bytes)
    Network,        // no usable response; msg
    Parse,          // the answer is not the expected JSON; msg (the JSON reader's message)
    NotText,        // a text answer that is not UTF-8; msg (where the text breaks)
    Cancelled,
  };

  Kind kind = Kind::Network;
  std::string path;
  std::uint16_t status = 0;
  std::string body;
  std::uint64_t limit = 0;
  std::string msg;

  static DiscogsError unauthorized() { return of(Kind::Unauthorized); }
  static DiscogsError token_required() { return of(Kind::TokenRequired); }
  static DiscogsError not_found(std::string path);
  static DiscogsError rate_limited() { return of(Kind::RateLimited); }
  static DiscogsError http(std::uint16_t status, std::string body);
  static DiscogsError too_large(std::uint64_t limit);
  static DiscogsError network(std::string msg);
  static DiscogsError parse(std::string reader_message);
  static DiscogsError not_text(std::string fault);
  static DiscogsError cancelled() { return of(Kind::Cancelled); }
  static DiscogsError of(Kind kind) {
    DiscogsError e;
    e.kind = kind;
    return e;
  }

  // The user-facing text ("not found on Discogs: /releases/5"; an Http error with an empty
  // body ends at its status: "Discogs returned HTTP 503").
  std::string message() const;
  // The message as one chain link: the reader's text is already inside Parse's message, so
  // it is not repeated as a cause.
  ErrorChain chain() const { return ErrorChain(message()); }
  // The variant and its fields, for logs of tests ("Http { status: 503, body: \"\" }").
  std::string debug() const;
};

// The display text of an error; the same as error.message().
std::string describe_discogs_error(const DiscogsError& error);

}  // namespace varnalo::core::discogs
