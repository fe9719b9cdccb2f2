// The line said on standard error while a Discogs request waits to be tried again, or has
// received nothing for a while.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/discogs/client.h"

namespace varnalo::cli {

// What happened, how long the wait is and which try follows, without a line break:
// "Discogs answered HTTP 503; trying again in 2.4 s (try 2 of 4)…", or for a try still
// running, "Discogs has not answered for 5 s; waiting up to 25 s more (try 1 of 4)…" (or
// "Discogs has sent nothing for 5 s; …" once part of the answer has come).
std::string retry_wait_text(const core::discogs::RetryWait& wait);

// The bytes written for each wait. Waits under a second say nothing. On a terminal a later
// wait of the same request rewrites the line of the one before, so a request's waits take
// one line; elsewhere each wait gets a line of its own.
class RetryWaitLines {
 public:
  // `terminal_columns`: the terminal's width, or nothing when the stream is not a terminal.
  std::string bytes_for(const core::discogs::RetryWait& wait, std::optional<int> terminal_columns);

 private:
  struct Shown {
    std::uint64_t request = 0;
    int rows = 1;  // terminal rows the line took
  };
  std::optional<Shown> last_;
};

// The observer of the run's Discogs client: prints each line to standard error.
core::discogs::RetryObserver print_retry_waits();

}  // namespace varnalo::cli
