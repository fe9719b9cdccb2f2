// The lines said while a Discogs request waits to be tried again: their text, the waits too
// short to mention, and the rewriting of one request's line on a terminal.
#include "cli/retry_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnalo::cli {
namespace {

using namespace std::chrono_literals;
using core::discogs::RetryReason;
using core::discogs::RetryWait;

// The request number defaults to 7, so waits built without one belong to the same request; a test
// of separate requests must pass another. The wanted texts below rely on the fixed 30 s limit and
// 4 tries.
RetryWait wait_of(RetryReason reason, std::uint16_t status, std::chrono::milliseconds wait, unsigned next_try,
                  std::uint64_t request = 7) {
  RetryWait w;
  w.request = request;
  w.reason = reason;
  w.status = status;
  w.time_limit = 30'000ms;
  w.wait = wait;
  w.next_try = next_try;
  w.tries = 4;
  return w;
}

// A try still running that has had no answer for `silent`, with `left` of its time limit.
RetryWait no_answer_yet(std::chrono::milliseconds silent, std::chrono::milliseconds left) {
  // For a try still running, wait holds what is left of its time limit, not a pause, and next_try
  // is the running try itself, here 1. Status is 0 because no answer has come.
  RetryWait w = wait_of(RetryReason::NoAnswerYet, 0, left, 1);
  w.silent_for = silent;
  return w;
}

// The same, after part of the answer had come.
RetryWait stalled_after_part(std::chrono::milliseconds silent, std::chrono::milliseconds left) {
  RetryWait w = no_answer_yet(silent, left);
  // This flag alone turns "has not answered" into "has sent nothing" in the text.
  w.answer_begun = true;
  return w;
}

TEST(RetryWaitText, SaysWhatHappenedHowLongAndWhichTry) {
  struct Case {
    const char* name;
    RetryWait wait;
    std::string want;
  };
  // The two times round in opposite directions. A wait goes up to the next tenth of a second, so
  // 1501 ms reads 1.6 s and 2999 ms reads 3 s; a silence is cut to whole seconds, so 5900 ms reads
  // 5 s.
  const Case cases[] = {
      {"server error", wait_of(RetryReason::ServerError, 503, 2000ms, 2),
       "Discogs answered HTTP 503; trying again in 2 s (try 2 of 4)\u2026"},
      {"rate limited", wait_of(RetryReason::RateLimited, 429, 60'000ms, 3),
       "Discogs asks to slow down (HTTP 429); trying again in 60 s (try 3 of 4)\u2026"},
      {"timed out", wait_of(RetryReason::TimedOut, 0, 8000ms, 4),
       "Discogs did not answer within 30 s; trying again in 8 s (try 4 of 4)\u2026"},
      {"no connection", wait_of(RetryReason::ConnectionFailed, 0, 4000ms, 3),
       "The connection to Discogs failed; trying again in 4 s (try 3 of 4)\u2026"},
      {"a wait with the pacing in it, to a tenth", wait_of(RetryReason::ServerError, 503, 2400ms, 2),
       "Discogs answered HTTP 503; trying again in 2.4 s (try 2 of 4)\u2026"},
      {"a part of a tenth counts as one", wait_of(RetryReason::ServerError, 500, 1501ms, 2),
       "Discogs answered HTTP 500; trying again in 1.6 s (try 2 of 4)\u2026"},
      {"a part of a tenth of a whole second", wait_of(RetryReason::RateLimited, 429, 2999ms, 2),
       "Discogs asks to slow down (HTTP 429); trying again in 3 s (try 2 of 4)\u2026"},
      {"no answer yet", no_answer_yet(5000ms, 25'000ms),
       "Discogs has not answered for 5 s; waiting up to 25 s more (try 1 of 4)\u2026"},
      {"no answer yet, told late", no_answer_yet(5900ms, 24'100ms),
       "Discogs has not answered for 5 s; waiting up to 24.1 s more (try 1 of 4)\u2026"},
      {"nothing more after part of the answer", stalled_after_part(5000ms, 22'000ms),
       "Discogs has sent nothing for 5 s; waiting up to 22 s more (try 1 of 4)\u2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(retry_wait_text(c.wait), c.want);
  }
}

TEST(RetryWaitLines, OneLineEachOffATerminalOneLinePerRequestOnIt) {
  const RetryWait first = wait_of(RetryReason::ServerError, 503, 2000ms, 2);
  const RetryWait second = wait_of(RetryReason::ServerError, 503, 4000ms, 3);
  const RetryWait other_request = wait_of(RetryReason::ServerError, 503, 2000ms, 2, 8);
  const RetryWait short_wait = wait_of(RetryReason::RateLimited, 429, 999ms, 2, 9);
  // With the text taken from retry_wait_text, this test checks just the line ends, the cursor
  // codes and which waits say nothing.
  const std::string line1 = retry_wait_text(first) + "\n";
  const std::string line2 = retry_wait_text(second) + "\n";
  const std::string line3 = retry_wait_text(other_request) + "\n";

  // No width stands for output that is not a terminal, where a second wait of the same request is
  // a new line.
  RetryWaitLines piped;
  EXPECT_EQ(piped.bytes_for(first, std::nullopt), line1);
  EXPECT_EQ(piped.bytes_for(second, std::nullopt), line2);
  EXPECT_EQ(piped.bytes_for(short_wait, std::nullopt), "") << "under a second says nothing";

  RetryWaitLines terminal;
  EXPECT_EQ(terminal.bytes_for(first, 80), line1);
  // Up one row, back to the first column, then clear to the end of the screen. The object has to
  // remember the request and the height of its last line between calls for this.
  EXPECT_EQ(terminal.bytes_for(second, 80), "\x1b[1A\r\x1b[J" + line2) << "the request's line is rewritten";
  EXPECT_EQ(terminal.bytes_for(other_request, 80), line3) << "another request's wait keeps the line above";
  EXPECT_EQ(terminal.bytes_for(short_wait, 80), "");

  // A try with no answer yet, then the wait after it: one line on a terminal.
  const RetryWait silent = no_answer_yet(5000ms, 25'000ms);
  const RetryWait after_it = wait_of(RetryReason::TimedOut, 0, 2000ms, 2);
  // Both waits carry the default request 7, so the second replaces the first although their
  // reasons differ.
  RetryWaitLines same_line;
  EXPECT_EQ(same_line.bytes_for(silent, 80), retry_wait_text(silent) + "\n");
  EXPECT_EQ(same_line.bytes_for(after_it, 80), "\x1b[1A\r\x1b[J" + retry_wait_text(after_it) + "\n");
  EXPECT_EQ(RetryWaitLines().bytes_for(no_answer_yet(29'100ms, 900ms), 80), "") << "under a second left says nothing";

  // A line that wraps on a narrow terminal is cleared from its first row.
  RetryWaitLines narrow;
  EXPECT_EQ(narrow.bytes_for(first, 20), line1);
  // The first text is 60 columns, which fills exactly 3 rows of 20, and its newline leaves the
  // cursor on the row below, hence 3 up. Columns count here, not bytes: the ellipsis is three
  // bytes in UTF-8, and 62 bytes would give 4 rows.
  EXPECT_EQ(narrow.bytes_for(second, 20), "\x1b[3A\r\x1b[J" + line2);
}

}  // namespace
}  // namespace varnalo::cli
