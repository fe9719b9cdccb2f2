// The export's worker pool. Whole jobs are taken from a shared counter; the first failure
// stops further jobs and the lowest failed index wins. A job may cut its work into tasks
// (the runs of frames of one track) that any worker runs, so whole jobs and their runs
// share one budget of threads: never more busy threads than processors.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "core/base/progress.h"
#include "core/base/sync.h"
#include "core/base/threads.h"
#include "core/export/records.h"

namespace varnalo::core::export_::detail {

// Tasks handed out by the jobs of one pool. A job that waits for its tasks runs queued
// ones meanwhile (its own or another job's), so waiting never idles a processor and no
// job can starve for want of a free worker. Without workers the tasks simply run on the
// thread that waits for them.
class RunQueue {
 public:
  // The task must not throw: the job's own state carries its outcome. An urgent task goes
  // before the others (one that ends a job's oldest work and frees its memory).
  void submit(std::function<void()> task, bool urgent = false) {
    {
      std::lock_guard guard(lock_);
      if (urgent) {
        tasks_.push_front(std::move(task));
      } else {
        tasks_.push_back(std::move(task));
      }
    }
    changed_.notify_one();
  }

  // Runs queued tasks until done() holds; sleeps when there is nothing to run. done()
  // is read under the queue's lock, after every task ends and every wake().
  void help_until(const std::function<bool()>& done) {
    std::unique_lock guard(lock_);
    for (;;) {
      if (done()) return;
      if (!tasks_.empty()) {
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        guard.unlock();
        task();
        guard.lock();
        changed_.notify_all();
        continue;
      }
      changed_.wait(guard);
    }
  }

  // Tells the waiters that something they wait for may have changed.
  void wake() {
    { std::lock_guard guard(lock_); }
    changed_.notify_all();
  }

  // Jobs of the pool now running, which share its budget of tasks on their way: as jobs
  // end, the last ones may hand out more at a time.
  size_t running_jobs() const { return running_.load(); }
  void job_started() { running_.fetch_add(1); }
  void job_ended() { running_.fetch_sub(1); }

 private:
  std::atomic<size_t> running_{0};
  Mutex lock_;
  ConditionVariable changed_;
  std::deque<std::function<void()>> tasks_;
};

// Threads for `jobs` whole jobs: one per available processor, fewer when there are fewer
// jobs and the jobs hand out no tasks.
inline size_t pool_threads(size_t jobs, bool with_tasks) {
  if (jobs == 0) return 0;
  const size_t processors = processors_available();
  return with_tasks ? processors : std::min(processors, jobs);
}

// Called by a worker with the index it has just taken and the pool's stop flag, before it
// runs that job; empty in the program. Tests set it to hold a worker there until another
// job has failed.
using JobTakenHook = std::function<void(size_t, const std::atomic<bool>& stop)>;
inline JobTakenHook& job_taken_hook() {
  static JobTakenHook hook;
  return hook;
}

// Runs job(i, queue) for i in [0, count) on `threads` workers and gives the results
// ordered by index, or the failure of the lowest failed index. A job that throws (a
// broken invariant) stops the pool, and its exception is thrown again here once every
// worker has ended. A thread that cannot be started fails the pool before any job runs.
template <typename Result, typename Job>
std::expected<std::vector<std::pair<size_t, Result>>, ExportError> run_pool_on(
    size_t count, size_t threads, ProgressSink& sink, Job&& job) {
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::atomic<size_t> active{0};  // jobs taken and not yet ended
  RunQueue queue;
  Mutex results_lock;
  std::vector<std::pair<size_t, Result>> results;
  Mutex errors_lock;
  std::vector<std::pair<size_t, ExportError>> errors;
  std::exception_ptr thrown;  // guarded by errors_lock

  // Runs one job; false once there is none left to take. A job taken is run: the indices
  // below a failure were all taken before it, so all of them run.
  auto take_job = [&]() -> bool {
    active.fetch_add(1);
    const size_t i = stop.load() ? count : next.fetch_add(1);
    if (i < count && job_taken_hook()) job_taken_hook()(i, stop);
    if (i >= count) {
      active.fetch_sub(1);
      queue.wake();
      return false;
    }
    queue.job_started();
    try {
      std::expected<Result, ExportError> outcome =
          sink.cancelled()
              ? std::expected<Result, ExportError>(std::unexpected(ExportError::cancelled()))
              : job(i, queue);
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
    }
    queue.job_ended();
    active.fetch_sub(1);
    queue.wake();
    return true;
  };
  auto worker = [&] {
    while (take_job()) {
    }
    // No job left to take: help the jobs still running until they have all ended.
    queue.help_until([&] { return active.load() == 0; });
  };
  if (auto started = run_on_threads(threads, worker); !started) {
    return std::unexpected(ExportError::thread(started.error()));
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

// Whole jobs only, job(i): min(processors, count) workers.
template <typename Result, typename Job>
std::expected<std::vector<std::pair<size_t, Result>>, ExportError> run_pool(size_t count,
                                                                           ProgressSink& sink,
                                                                           Job&& job) {
  return run_pool_on<Result>(count, pool_threads(count, /*with_tasks=*/false), sink,
                             [&](size_t i, RunQueue&) { return job(i); });
}

}  // namespace varnalo::core::export_::detail
