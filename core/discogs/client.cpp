// Pacing, retries, back-off and the outcome of every status for Discogs requests.
#include "core/discogs/client.h"

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "core/base/text.h"
#include "core/base/version.h"
#include "core/discogs/http.h"
#include "core/discogs/utf8.h"

namespace varnalo::core::discogs {

namespace detail {

struct ClientShared {
  ClientShared(std::string agent_name, std::chrono::milliseconds time_limit, std::chrono::milliseconds interval)
      : agent(std::move(agent_name), time_limit) {
    limiter.min_interval = interval;
  }
  HttpAgent agent;
  std::mutex limiter_lock;
  RateLimiter limiter;
  std::atomic<std::uint64_t> requests{0};  // numbers the requests for their retry waits
};

}  // namespace detail

namespace {

using std::chrono::milliseconds;

// An error body is cut to 200 characters; 4 bytes per character hold them all.
constexpr std::uint64_t kErrorBodyBytes = kErrorBodyChars * 4;

milliseconds doubled(milliseconds d) {
  if (d.count() > milliseconds::max().count() / 2) return milliseconds::max();
  return d * 2;
}

// The smaller of `seconds` and `cap`, without overflowing.
milliseconds capped_seconds(std::uint64_t seconds, milliseconds cap) {
  const auto cap_ms = static_cast<std::uint64_t>(std::max<milliseconds::rep>(cap.count(), 0));
  if (seconds > cap_ms / 1000) return cap;
  return std::min(cap, milliseconds(static_cast<milliseconds::rep>(seconds * 1000)));
}

void lock_or_die(std::mutex& m) {
  try {
    m.lock();
  } catch (const std::system_error&) {
    throw std::logic_error("rate limiter lock");
  }
}

void sleep_thread(milliseconds d) { std::this_thread::sleep_for(d); }
std::chrono::steady_clock::time_point steady_now() { return std::chrono::steady_clock::now(); }

// How long from now the pacing holds back the next request, in whole milliseconds.
milliseconds pacing_left(detail::ClientShared& shared, const RequestClock& now) {
  lock_or_die(shared.limiter_lock);
  std::lock_guard lock(shared.limiter_lock, std::adopt_lock);
  const RateLimiter& limiter = shared.limiter;
  if (!limiter.last) return milliseconds(0);
  const auto left = *limiter.last + limiter.min_interval - now();
  return left > left.zero() ? std::chrono::floor<milliseconds>(left) : milliseconds(0);
}

}  // namespace

std::string user_agent() {
  return std::string("Varnalo/").append(program_version).append(" +").append(kProductWebAddress);
}

void pace_request(RateLimiter& limiter, const RequestClock& now, const RetrySleep& sleep) {
  if (limiter.last) {
    const auto elapsed = now() - *limiter.last;
    if (elapsed < limiter.min_interval) sleep(std::chrono::ceil<milliseconds>(limiter.min_interval - elapsed));
  }
  limiter.last = now();
}

void pace_request(RateLimiter& limiter) { pace_request(limiter, steady_now, sleep_thread); }

DiscogsClient::DiscogsClient(DiscogsClient&&) noexcept = default;
DiscogsClient& DiscogsClient::operator=(DiscogsClient&&) noexcept = default;
DiscogsClient::~DiscogsClient() = default;

milliseconds DiscogsClient::min_interval() const { return shared_->limiter.min_interval; }

DiscogsClient build_client(ClientSettings settings) {
  const milliseconds interval =
      settings.min_interval ? *settings.min_interval : (settings.token ? kIntervalWithToken : kIntervalWithoutToken);
  DiscogsClient client;
  client.shared_ = std::make_unique<detail::ClientShared>(user_agent(), settings.time_limit, interval);
  std::string base = std::move(settings.base_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  client.base_url_ = std::move(base);
  client.token_ = std::move(settings.token);
  client.cache_ = std::move(settings.cache);
  client.backoff_start_ = settings.backoff_start;
  client.backoff_max_ = settings.backoff_max;
  client.max_body_bytes_ = settings.max_body_bytes;
  client.time_limit_ = settings.time_limit;
  client.on_retry_wait_ = std::move(settings.on_retry_wait);
  client.retry_sleep_ = settings.retry_sleep ? std::move(settings.retry_sleep) : RetrySleep(sleep_thread);
  client.clock_ = settings.clock ? std::move(settings.clock) : RequestClock(steady_now);
  return client;
}

namespace detail {

std::optional<std::uint64_t> parse_retry_after(std::string_view value) {
  value = trim(value);
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

std::string error_body_text(std::string_view body, bool cut) {
  if (const auto fault = core::check_utf8(body)) {
    // A character split by the byte cap is not a fault of the body; drop its start.
    if (!(cut && !fault->error_len)) return {};
    body = body.substr(0, fault->valid_up_to);
  }
  return std::string(first_chars(body, kErrorBodyChars));
}

}  // namespace detail

std::expected<std::string, DiscogsError> get_with_retries(const DiscogsClient& client, std::string_view address) {
  const std::string& base = client.base_url_;
  const bool send_token = client.token_ && address.size() > base.size() && address.starts_with(base) &&
                          address[base.size()] == '/';
  detail::HttpRequest request;
  request.url = address;
  if (send_token) request.authorization = "Discogs token=" + *client.token_;
  const std::uint64_t max_body = client.max_body_bytes_;
  request.body_cap = [max_body](std::uint16_t status) -> std::uint64_t {
    if (status == 429) return 0;  // its body is never read
    if (status >= 400) return kErrorBodyBytes;
    return max_body;
  };

  detail::ClientShared& shared = *client.shared_;
  const std::uint64_t request_number = shared.requests.fetch_add(1, std::memory_order_relaxed);
  const unsigned tries = kMaxRetries + 1;
  milliseconds backoff = client.backoff_start_;
  DiscogsError last_error;
  for (unsigned attempt = 0;; ++attempt) {
    lock_or_die(shared.limiter_lock);
    {
      std::lock_guard lock(shared.limiter_lock, std::adopt_lock);
      pace_request(shared.limiter, client.clock_, client.retry_sleep_);
    }

    // A try that has received nothing for a while says so, once: before the first byte of
    // the answer or after any later one. The silence runs from the last time the count grew,
    // also by a byte of a line not yet ended.
    const auto try_start = client.clock_();
    auto quiet_since = try_start;
    std::uint64_t received_before = 0;
    bool no_answer_told = false;
    if (client.on_retry_wait_) {
      request.on_progress = [&](const detail::HttpProgress& progress) {
        if (no_answer_told) return;
        const auto now = client.clock_();
        if (progress.received != received_before) {
          received_before = progress.received;
          quiet_since = now;
          return;
        }
        const auto silent = std::chrono::floor<milliseconds>(now - quiet_since);
        if (silent < kNoAnswerToldAfter) return;
        no_answer_told = true;
        RetryWait notice;
        notice.request = request_number;
        notice.reason = RetryReason::NoAnswerYet;
        notice.time_limit = client.time_limit_;
        notice.silent_for = silent;
        notice.answer_begun = progress.answer > 0;
        // The time limit counts from the start of the try, not from the last byte.
        notice.wait = std::max(client.time_limit_ - std::chrono::floor<milliseconds>(now - try_start), milliseconds(0));
        notice.next_try = attempt + 1;
        notice.tries = tries;
        client.on_retry_wait_(notice);
      };
    }

    milliseconds wait = backoff;
    RetryWait told;
    auto sent = shared.agent.get(request);
    if (!sent) {
      told.reason = sent.error().timed_out ? RetryReason::TimedOut : RetryReason::ConnectionFailed;
      last_error = DiscogsError::network(std::move(sent.error().text));
    } else {
      detail::HttpResponse& response = *sent;
      const std::uint16_t status = response.status;
      if (status == 429) {
        told.reason = RetryReason::RateLimited;
        told.status = status;
        last_error = DiscogsError::rate_limited();
        if (response.retry_after) {
          if (const auto secs = detail::parse_retry_after(*response.retry_after)) {
            wait = capped_seconds(*secs, client.backoff_max_);
          }
        }
      } else if (status == 401) {
        return std::unexpected(DiscogsError::unauthorized());
      } else if (status == 404) {
        std::string_view path = address;
        if (path.starts_with(base)) path.remove_prefix(base.size());
        return std::unexpected(DiscogsError::not_found(std::string(path)));
      } else if (status >= 400) {
        // An unreadable body counts as empty; the status rule still applies.
        std::string body = response.read_error ? std::string() : detail::error_body_text(response.body, response.over_cap);
        auto error = DiscogsError::http(status, std::move(body));
        if (status < 500) return std::unexpected(std::move(error));
        told.reason = RetryReason::ServerError;
        told.status = status;
        last_error = std::move(error);
      } else if (response.over_cap) {
        return std::unexpected(DiscogsError::too_large(max_body));
      } else if (!response.read_error) {
        return std::move(response.body);
      } else if (response.timed_out) {
        // The time limit ran out in the middle of the body: a timeout like any other.
        told.reason = RetryReason::TimedOut;
        last_error = DiscogsError::network(std::move(*response.read_error));
      } else {
        return std::unexpected(DiscogsError::network(std::move(*response.read_error)));
      }
    }

    if (attempt == kMaxRetries) return std::unexpected(std::move(last_error));
    told.request = request_number;
    told.time_limit = client.time_limit_;
    // What the user waits for is the next try: the back-off, or the pacing where it is longer.
    told.wait = std::max(std::min(wait, client.backoff_max_), pacing_left(shared, client.clock_));
    told.next_try = attempt + 2;
    told.tries = tries;
    if (client.on_retry_wait_) client.on_retry_wait_(told);
    client.retry_sleep_(told.wait);
    backoff = doubled(backoff);
  }
}

}  // namespace varnalo::core::discogs
