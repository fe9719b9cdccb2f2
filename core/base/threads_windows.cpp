// Processors from the process's affinity and the CPU rate cap of its job object (what a
// container's CPU limit sets on Windows), and thread starts with the refusal as a value.
#include "core/base/threads.h"

#include <windows.h>

#include <bit>
#include <cstdint>
#include <utility>

namespace varnalo::core {
namespace {

std::size_t active_processors() { return GetActiveProcessorCount(ALL_PROCESSOR_GROUPS); }

std::size_t affinity_processors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<std::size_t>(std::popcount(static_cast<std::uint64_t>(process)));
  }
  // A process whose threads run in more than one processor group has no single mask (both
  // come back 0): it may use them all.
  return active_processors();
}

// The rate is in cycles per 10,000 of all the machine's processors together.
std::optional<std::size_t> rate_processors(std::uint64_t rate) {
  if (rate == 0) return std::nullopt;
  const std::uint64_t all = active_processors();
  const std::uint64_t share = rate * all;
  return static_cast<std::size_t>(share / 10'000 + (share % 10'000 != 0 ? 1 : 0));
}

std::optional<std::size_t> job_cpu_quota() {
  JOBOBJECT_CPU_RATE_CONTROL_INFORMATION info{};
  // Of the job this process is in; a process in none gets a failure or no flags.
  if (!QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation, &info, sizeof info, nullptr)) {
    return std::nullopt;
  }
  if ((info.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_ENABLE) == 0) return std::nullopt;
  // A weight shares the processors with other jobs and caps nothing; with a minimum and a
  // maximum rate, the maximum is the union's upper half.
  constexpr DWORD kMinMaxRate = 0x10;
  if ((info.ControlFlags & kMinMaxRate) != 0) return rate_processors(info.CpuRate >> 16);
  if ((info.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP) != 0) return rate_processors(info.CpuRate);
  return std::nullopt;
}

}  // namespace

ThreadCalls& thread_calls() {
  static ThreadCalls calls{affinity_processors, job_cpu_quota, start_thread};
  return calls;
}

}  // namespace varnalo::core
