// Processors and worker threads: the platform's answers behind a table of calls that
// tests swap, so a refused thread start can be shown without exhausting the machine.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace varnalo::core {

struct ThreadCalls {
  // Processors this process may run on (its affinity mask, so taskset and container
  // limits count); 0 when that can't be read.
  std::size_t (*processors)();
  // Processors the CPU quota of its control group allows (on Windows the CPU rate cap of
  // its job object); nothing when it has none.
  std::optional<std::size_t> (*cpu_quota)();
  // Starts a thread running body; the system's refusal comes back as its error.
  std::expected<std::jthread, std::error_code> (*start)(std::function<void()> body);
};

// The calls in use; the defaults are the real ones.
ThreadCalls& thread_calls();

// Starts body on a thread of its own, the system's refusal as a value: what
// thread_calls().start does outside the tests.
std::expected<std::jthread, std::error_code> start_thread(std::function<void()> body);

// Restores the real calls when it goes out of scope (tests).
class ScopedThreadCalls {
 public:
  ScopedThreadCalls() : saved_(thread_calls()) {}
  ScopedThreadCalls(const ScopedThreadCalls&) = delete;
  ScopedThreadCalls& operator=(const ScopedThreadCalls&) = delete;
  ~ScopedThreadCalls() { thread_calls() = saved_; }

 private:
  ThreadCalls saved_;
};

// Processors available to the process: the affinity mask's, or fewer when a CPU quota
// allows fewer; at least 1.
std::size_t processors_available();

// The processors that the CPU quota of this process's control group allows, rounded up
// (a quota of 1.5 processors allows 2): the smallest quota of its group and the groups
// above it, from cgroup v2's cpu.max or v1's cpu.cfs_quota_us and cpu.cfs_period_us. The
// files are read under `root` ("/" for the system's: proc/self/cgroup names the group,
// sys/fs/cgroup holds the groups). Nothing when no quota is set or nothing can be read.
std::optional<std::size_t> cgroup_cpu_quota(const std::filesystem::path& root);

// Runs body on n threads started through thread_calls() and returns once all have
// ended. Either every thread runs body or none does: when a start is refused, the
// threads already started end without running it, and the refusal is returned.
std::expected<void, std::error_code> run_on_threads(std::size_t n,
                                                    const std::function<void()>& body);

// "cannot start a worker thread: {the system's reason}"
std::string thread_start_message(std::error_code error);

}  // namespace varnalo::core
