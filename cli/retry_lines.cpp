// Lines for the waits between two tries of a Discogs request.
#include "cli/retry_lines.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "cli/fatal.h"
#include "cli/standard_streams.h"
#include "core/base/text.h"

namespace varnalo::cli {
namespace {

using core::discogs::RetryReason;
using core::discogs::RetryWait;

// A shorter wait passes before anyone would wonder what the program is doing.
constexpr std::chrono::milliseconds kSaidFrom{1000};

// Whole seconds, a part of one counting as one.
std::int64_t seconds_up(std::chrono::milliseconds d) { return (d.count() + 999) / 1000; }

// Seconds to a tenth, a part of one counting as one, so the line never promises less than
// the wait: "2 s", "2.4 s".
std::string wait_seconds(std::chrono::milliseconds d) {
  const std::int64_t tenths = (std::max<std::int64_t>(d.count(), 0) + 99) / 100;
  if (tenths % 10 == 0) return fmt::format("{}", tenths / 10);
  return fmt::format("{}.{}", tenths / 10, tenths % 10);
}

std::string what_happened(const RetryWait& wait) {
  switch (wait.reason) {
    case RetryReason::ConnectionFailed:
      return "The connection to Discogs failed";
    case RetryReason::TimedOut:
      return fmt::format("Discogs did not answer within {} s", seconds_up(wait.time_limit));
    case RetryReason::RateLimited:
      return fmt::format("Discogs asks to slow down (HTTP {})", wait.status);
    case RetryReason::ServerError:
      return fmt::format("Discogs answered HTTP {}", wait.status);
    case RetryReason::NoAnswerYet:
      // It has been silent for at least the whole seconds said.
      return fmt::format("Discogs has {} for {} s", wait.answer_begun ? "sent nothing" : "not answered",
                         wait.silent_for.count() / 1000);
  }
  return "Discogs could not answer";
}

}  // namespace

std::string retry_wait_text(const RetryWait& wait) {
  if (wait.reason == RetryReason::NoAnswerYet) {
    return fmt::format("{}; waiting up to {} s more (try {} of {})\u2026", what_happened(wait), wait_seconds(wait.wait),
                       wait.next_try, wait.tries);
  }
  return fmt::format("{}; trying again in {} s (try {} of {})\u2026", what_happened(wait), wait_seconds(wait.wait),
                     wait.next_try, wait.tries);
}

std::string RetryWaitLines::bytes_for(const RetryWait& wait, std::optional<int> terminal_columns) {
  if (wait.wait < kSaidFrom) return {};
  const std::string text = retry_wait_text(wait);
  if (!terminal_columns) return text + "\n";
  std::string out;
  // Up to the start of the request's last line and clear from there: nothing else is
  // printed while one request waits, so that line is the one above.
  if (last_ && last_->request == wait.request) out = fmt::format("\x1b[{}A\r\x1b[J", last_->rows);
  const auto columns = static_cast<std::size_t>(std::max(*terminal_columns, 1));
  const std::size_t width = core::code_point_count(text);
  last_ = Shown{wait.request, static_cast<int>(width == 0 ? 1 : (width + columns - 1) / columns)};
  return out + text + "\n";
}

core::discogs::RetryObserver print_retry_waits() {
  struct State {
    std::mutex lock;
    RetryWaitLines lines;
  };
  auto state = std::make_shared<State>();
  return [state](const RetryWait& wait) {
    std::lock_guard guard(state->lock);
    const std::string bytes = state->lines.bytes_for(wait, terminal_columns(StandardStream::Error));
    if (!bytes.empty()) write_stream(stderr, bytes);
  };
}

}  // namespace varnalo::cli
