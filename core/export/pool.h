// The export's worker pool: min(processors, jobs) scoped threads take job indices from a
// shared counter; the first failure stops further jobs and the lowest failed index wins.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <expected>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/export/records.h"
#include "core/progress.h"

namespace varnalo::core::export_::detail {

inline size_t pool_threads(size_t jobs) {
  size_t processors = std::thread::hardware_concurrency();
  if (processors == 0) processors = 1;
  return std::min(processors, jobs);
}

// Runs job(i) for i in [0, count) and gives the results ordered by index, or the failure
// of the lowest failed index. A job that throws (a broken invariant) stops the pool, and
// its exception is thrown again here once every worker has ended.
template <typename Result, typename Job>
std::expected<std::vector<std::pair<size_t, Result>>, ExportError> run_pool(size_t count,
                                                                           ProgressSink& sink,
                                                                           Job&& job) {
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex results_lock;
  std::vector<std::pair<size_t, Result>> results;
  std::mutex errors_lock;
  std::vector<std::pair<size_t, ExportError>> errors;
  std::exception_ptr thrown;  // guarded by errors_lock

  auto worker = [&] {
    for (;;) {
      size_t i = next.fetch_add(1);
      if (i >= count || stop.load()) return;
      try {
        std::expected<Result, ExportError> outcome =
            sink.cancelled() ? std::expected<Result, ExportError>(
                                   std::unexpected(ExportError::cancelled()))
                             : job(i);
        if (outcome) {
          std::lock_guard lock(results_lock);
          results.emplace_back(i, std::move(*outcome));
        } else {
          stop.store(true);
          std::lock_guard lock(errors_lock);
          errors.emplace_back(i, std::move(outcome.error()));
        }
      } catch (...) {
        stop.store(true);
        std::lock_guard lock(errors_lock);
        if (!thrown) thrown = std::current_exception();
        return;
      }
    }
  };
  {
    std::vector<std::jthread> threads;
    const size_t n = pool_threads(count);
    threads.reserve(n);
    for (size_t t = 0; t < n; ++t) threads.emplace_back(worker);
  }
  if (thrown) std::rethrow_exception(thrown);
  if (!errors.empty()) {
    auto lowest = std::min_element(errors.begin(), errors.end(),
                                   [](const auto& a, const auto& b) { return a.first < b.first; });
    return std::unexpected(std::move(lowest->second));
  }
  std::sort(results.begin(), results.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return results;
}

}  // namespace varnalo::core::export_::detail
