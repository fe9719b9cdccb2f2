// The processor count, and all-or-nothing starts of a group of worker threads.
#include "core/base/threads.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "core/base/sync.h"

namespace varnalo::core {

std::size_t processors_available() {
  std::size_t n = thread_calls().processors();
  // A quota spreads its run time over every processor of the mask: workers past what it
  // allows only take turns, each holding its buffers meanwhile.
  if (const auto quota = thread_calls().cpu_quota()) n = n == 0 ? *quota : std::min(n, *quota);
  return n == 0 ? 1 : n;
}

std::expected<void, std::error_code> run_on_threads(std::size_t n,
                                                    const std::function<void()>& body) {
  Mutex lock;
  ConditionVariable released;
  bool go = false;
  bool abort = false;
  std::optional<std::error_code> refused;
  {
    std::vector<std::jthread> threads;
    threads.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      auto thread = thread_calls().start([&] {
        {
          std::unique_lock guard(lock);
          released.wait(guard, [&] { return go || abort; });
          if (abort) return;
        }
        body();
      });
      if (!thread) {
        refused = thread.error();
        break;
      }
      threads.push_back(std::move(*thread));
    }
    {
      std::lock_guard guard(lock);
      if (refused) {
        abort = true;
      } else {
        go = true;
      }
    }
    released.notify_all();
  }  // all joined
  if (refused) return std::unexpected(*refused);
  return {};
}

std::expected<std::jthread, std::error_code> start_thread(std::function<void()> body) {
  try {
    return std::jthread(std::move(body));
  } catch (const std::system_error& e) {
    return std::unexpected(e.code());
  }
}

std::string thread_start_message(std::error_code error) {
  return "cannot start a worker thread: " + error.message();
}

}  // namespace varnalo::core
