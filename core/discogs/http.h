// The HTTP layer of the Discogs client: one GET, no decisions. The only file that sees curl.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varnalo::core::discogs::detail {

// What a request has received so far.
struct HttpProgress {
  // Every byte the connections received since the request went out, a line curl has not
  // finished reading included; where the system does not count them, `answer`.
  std::uint64_t received = 0;
  // The header and body bytes of every response, redirects included, as curl handed them over.
  std::uint64_t answer = 0;
};

struct HttpRequest {
  std::string_view url;
  // The value of the "Authorization" header; no header when absent.
  std::optional<std::string> authorization;
  // The most body bytes kept for a response of the given status; reading stops past it.
  std::function<std::uint64_t(std::uint16_t status)> body_cap;
  // Told what came so far while the request runs: as bytes come, about once a second while
  // none do. Called on the requesting thread; none: nobody is told.
  std::function<void(const HttpProgress&)> on_progress;
};

// A response whose final headers arrived.
struct HttpResponse {
  std::uint16_t status = 0;
  std::optional<std::string> retry_after;  // the header's value as sent
  std::string body;                        // at most the cap
  bool over_cap = false;                   // more bytes came than the cap; reading stopped
  std::optional<std::string> read_error;   // the body broke off (not by the cap)
  bool timed_out = false;                  // it broke off because the time limit ran out
};

// A request that got no final response, with the transport's error text.
struct HttpFailure {
  std::string text;
  bool timed_out = false;  // the time limit ran out (connecting or waiting for the answer)
};

// One HTTP client for a whole run: it keeps its connections and is safe to use from
// several threads at once.
class HttpAgent {
 public:
  HttpAgent(std::string user_agent, std::chrono::milliseconds time_limit);
  HttpAgent(HttpAgent&&) noexcept;
  HttpAgent& operator=(HttpAgent&&) noexcept;
  ~HttpAgent();

  // The response, or the failure when no final response came (could not connect, send or
  // receive, too many redirects, a disallowed protocol, the time limit).
  std::expected<HttpResponse, HttpFailure> get(const HttpRequest& request) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace varnalo::core::discogs::detail
