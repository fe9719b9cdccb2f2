// The Discogs client of one run: every request to Discogs is paced, retried, size-limited
// and turned into a DiscogsError here.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/discogs/cache.h"
#include "core/discogs/error.h"

namespace varnalo::core::discogs {

// The Discogs API's public base address.
inline constexpr std::string_view kDiscogsApiUrl = "https://api.discogs.com";
// The product's web address, sent in the user agent.
inline constexpr std::string_view kProductWebAddress = "https://github.com/varnalo/varnalo";
// "Varnalo/<version> +" followed by the product's web address.
std::string user_agent();

// Every request has this long in total.
inline constexpr std::chrono::milliseconds kRequestTimeLimit{30'000};
// Pacing without an explicit interval: Discogs allows more requests with a token.
inline constexpr std::chrono::milliseconds kIntervalWithToken{1000};
inline constexpr std::chrono::milliseconds kIntervalWithoutToken{2400};
// Error bodies are kept to this many characters.
inline constexpr std::size_t kErrorBodyChars = 200;

// A try that has received nothing for this long says so, whether or not part of the answer
// came before: the user would wonder otherwise.
inline constexpr std::chrono::milliseconds kNoAnswerToldAfter{5000};

// Why a request waits where the user would see nothing happen.
enum class RetryReason {
  ConnectionFailed,  // no response: could not connect, send or receive
  TimedOut,          // no response within the time limit
  RateLimited,       // HTTP 429
  ServerError,       // HTTP 500 and above
  NoAnswerYet,       // a try still running has received nothing for a while
};

// A wait of one request, told as it starts: between two tries, or, for NoAnswerYet, within
// a try that has received no byte for kNoAnswerToldAfter (told once per try).
struct RetryWait {
  std::uint64_t request = 0;  // the same for every wait of one request, another for the next
  RetryReason reason = RetryReason::ConnectionFailed;
  std::uint16_t status = 0;                 // the HTTP status, for RateLimited and ServerError
  std::chrono::milliseconds time_limit{0};  // what each try has
  // Between two tries: until the next try starts, the back-off and the pacing together.
  // NoAnswerYet: the most the try still waits before its time limit runs out.
  std::chrono::milliseconds wait{0};
  std::chrono::milliseconds silent_for{0};  // NoAnswerYet: how long the try has received nothing
  bool answer_begun = false;                // NoAnswerYet: some of the answer came before that
  // The try after the wait, from 1: a first wait comes before try 2. NoAnswerYet: the try
  // running.
  unsigned next_try = 0;
  unsigned tries = 0;  // the most tries a request makes

  bool operator==(const RetryWait&) const = default;
};

// Told of every wait; called from the thread that makes the request.
using RetryObserver = std::function<void(const RetryWait&)>;
// Sleeps for the client's waits: between two tries, and the pacing.
using RetrySleep = std::function<void(std::chrono::milliseconds)>;
// The monotonic clock the client paces and times its tries by.
using RequestClock = std::function<std::chrono::steady_clock::time_point()>;

// What build_client is given; the settings code fills base_url, token and cache.
struct ClientSettings {
  std::string base_url{kDiscogsApiUrl};
  std::optional<std::string> token;
  std::optional<ResponseCache> cache;
  std::chrono::milliseconds backoff_start{2000};
  std::chrono::milliseconds backoff_max{60'000};
  // Least time between the starts of two requests; absent chooses by token.
  std::optional<std::chrono::milliseconds> min_interval;
  std::uint64_t max_body_bytes = 50ULL * 1'048'576;
  std::chrono::milliseconds time_limit = kRequestTimeLimit;  // of each try
  RetryObserver on_retry_wait;  // none: nobody is told
  RetrySleep retry_sleep;       // none: the calling thread sleeps
  RequestClock clock;           // none: the steady clock
};
using ClientOptions = ClientSettings;

// Pacing state shared by every request of a client.
struct RateLimiter {
  std::optional<std::chrono::steady_clock::time_point> last;  // when the previous request went
  std::chrono::milliseconds min_interval{0};
};

// Waits until the next request may start, then records the moment. The caller holds the
// limiter's lock. The first form uses the steady clock and sleeps the calling thread.
void pace_request(RateLimiter& limiter);
void pace_request(RateLimiter& limiter, const RequestClock& now, const RetrySleep& sleep);

namespace detail {
class HttpAgent;
struct ClientShared;
}  // namespace detail

// One per command run, used by reference; safe to share between threads (the pacing state
// sits behind its lock, and the HTTP agent hands each request a handle of its own).
class DiscogsClient {
 public:
  DiscogsClient(DiscogsClient&&) noexcept;
  DiscogsClient& operator=(DiscogsClient&&) noexcept;
  ~DiscogsClient();

  const std::string& base_url() const { return base_url_; }  // without trailing '/'
  const std::optional<std::string>& token() const { return token_; }
  const std::optional<ResponseCache>& cache() const { return cache_; }
  std::chrono::milliseconds backoff_start() const { return backoff_start_; }
  std::chrono::milliseconds backoff_max() const { return backoff_max_; }
  std::chrono::milliseconds min_interval() const;
  std::uint64_t max_body_bytes() const { return max_body_bytes_; }
  std::chrono::milliseconds time_limit() const { return time_limit_; }

 private:
  DiscogsClient() = default;
  friend DiscogsClient build_client(ClientSettings settings);
  friend std::expected<std::string, DiscogsError> get_with_retries(const DiscogsClient& client,
                                                                   std::string_view address);

  std::string base_url_;
  std::optional<std::string> token_;
  std::optional<ResponseCache> cache_;
  std::chrono::milliseconds backoff_start_{0};
  std::chrono::milliseconds backoff_max_{0};
  std::uint64_t max_body_bytes_ = 0;
  std::chrono::milliseconds time_limit_{0};
  RetryObserver on_retry_wait_;
  RetrySleep retry_sleep_;
  RequestClock clock_;
  std::unique_ptr<detail::ClientShared> shared_;  // the HTTP agent and the locked limiter
};

// Never fails.
DiscogsClient build_client(ClientSettings settings);

// One GET of a full address: paced, retried, size-limited; never touches the cache. The
// token goes only to addresses under the base address. Each wait between two tries is told
// to the settings' observer before it starts.
std::expected<std::string, DiscogsError> get_with_retries(const DiscogsClient& client, std::string_view address);

namespace detail {
// A Retry-After value as whole seconds: white space around, then digits with an optional
// leading '+', within 64 bits. Dates, fractions and signs give nothing.
std::optional<std::uint64_t> parse_retry_after(std::string_view value);
// The text kept of an error body: its first 200 characters, or empty when it is not UTF-8.
// `cut` says the body was cut short at the byte cap, so a character broken by the cut
// does not count against it.
std::string error_body_text(std::string_view body, bool cut);
}  // namespace detail

}  // namespace varnalo::core::discogs
