// Where a terminal view registers how to give the terminal back, so that the handler of
// a broken invariant can do it before it prints and ends the process.
#pragma once

#include <cstdint>
#include <functional>

namespace varnalo::cli::review {

// Keeps `restore` registered for its lifetime. Create it right after taking over the
// terminal, on the thread that owns it; `restore` must be safe to call more than once.
class RestoreHook {
 public:
  explicit RestoreHook(std::function<void()> restore);
  ~RestoreHook();
  RestoreHook(const RestoreHook&) = delete;
  RestoreHook& operator=(const RestoreHook&) = delete;

 private:
  std::uint64_t id_;
};

// Runs every registered hook once, the latest first, and forgets them; a hook that throws
// is passed over. Called by the handler of a broken invariant.
void run_restore_hooks() noexcept;

}  // namespace varnalo::cli::review
