// The export's worker pool: result order, lowest failing index, stop, cancel, and a
// worker's broken invariant raised on the calling thread.
#include "core/export/pool.h"

#include <array>
#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace varnalo::core::export_::detail {
namespace {

class CancelledSink : public ProgressSink {
 public:
  void report(ProgressEvent) override {}
  bool cancelled() override { return true; }
};

TEST(WorkerPool, ResultsComeBackInIndexOrder) {
  SilentProgress sink;
  auto r = run_pool<size_t>(200, sink, [](size_t i) -> std::expected<size_t, ExportError> {
    return i * 10;
  });
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 200u);
  for (size_t i = 0; i < r->size(); ++i) {
    EXPECT_EQ((*r)[i].first, i);
    EXPECT_EQ((*r)[i].second, i * 10);
  }
}

TEST(WorkerPool, LowestFailingIndexWinsAndLaterJobsStop) {
  SilentProgress sink;
  std::array<std::atomic<bool>, 1000> ran{};
  auto r = run_pool<int>(1000, sink, [&](size_t i) -> std::expected<int, ExportError> {
    ran[i] = true;
    if (i == 3 || i == 5) return std::unexpected(ExportError::encode("/t/" + std::to_string(i), "bad"));
    return 0;
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().path, "/t/3");
  // Indices are taken in order, so every job below the failure has run.
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(ran[i].load()) << i;
}

// A worker that has taken an index and only then sees another job's failure still runs its
// job: its failure, at a lower index, is the one that wins.
TEST(WorkerPool, AJobTakenBeforeAFailureIsSeenIsRun) {
  SilentProgress sink;
  std::array<std::atomic<bool>, 2> ran{};
  job_taken_hook() = [](size_t i, const std::atomic<bool>& stop) {
    if (i != 0) return;
    // Held until the job at index 1, run by the other worker, has stopped the pool.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!stop.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  };
  auto r = run_pool_on<int>(2, 2, sink, [&](size_t i, RunQueue&) -> std::expected<int, ExportError> {
    ran[i] = true;
    return std::unexpected(ExportError::encode("/t/" + std::to_string(i), "bad"));
  });
  job_taken_hook() = nullptr;
  EXPECT_TRUE(ran[0].load());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().path, "/t/0");
}

TEST(WorkerPool, NoJobsRunWhenCancelledOrEmpty) {
  CancelledSink cancelled;
  std::atomic<int> ran{0};
  auto job = [&](size_t) -> std::expected<int, ExportError> {
    ++ran;
    return 0;
  };
  auto r = run_pool<int>(8, cancelled, job);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ExportError::Kind::Cancelled);
  SilentProgress silent;
  auto empty = run_pool<int>(0, silent, job);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(ran.load(), 0);
}

TEST(WorkerPool, ABrokenInvariantInAWorkerIsRaisedOnTheCaller) {
  SilentProgress sink;
  auto call = [&] {
    (void)run_pool<int>(16, sink, [](size_t i) -> std::expected<int, ExportError> {
      if (i == 7) throw std::logic_error("invariant");
      return 0;
    });
  };
  EXPECT_THROW(call(), std::logic_error);
}

}  // namespace
}  // namespace varnalo::core::export_::detail
