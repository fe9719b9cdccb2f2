// Processors from the affinity mask and the control group's CPU quota, and thread starts
// with the refusal as a value.
#include "core/base/threads.h"

#include <sched.h>

#include <cerrno>
#include <utility>

namespace varnalo::core {
namespace {

std::size_t affinity_processors() {
  // The mask may be wider than cpu_set_t on very large machines: grow until it fits.
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return 0;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const int rc = sched_getaffinity(0, size, set);
    const int count = rc == 0 ? CPU_COUNT_S(size, set) : 0;
    const int err = errno;
    CPU_FREE(set);
    if (rc == 0) return static_cast<std::size_t>(count);
    if (err != EINVAL) return 0;
  }
  return 0;
}

std::optional<std::size_t> system_cpu_quota() { return cgroup_cpu_quota("/"); }

}  // namespace

ThreadCalls& thread_calls() {
  static ThreadCalls calls{affinity_processors, system_cpu_quota, start_thread};
  return calls;
}

}  // namespace varnalo::core
