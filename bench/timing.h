// Timing helpers the benchmarks share: the wall time of a piece of work, the best of runs,
// and a shell command that ends the benchmark when it fails.
#pragma once

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace varnalo::bench {

inline double seconds_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best of `runs` runs: the one least disturbed by the rest of the machine.
inline double best_of(int runs, const std::function<void()>& work) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) best = std::min(best, seconds_of(work));
  return best;
}

[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "failed: %s\n", what.c_str());
  std::exit(1);
}

// Runs a command; an exit status of `also_fine` passes too (`cmp` answers 1 for files that differ).
inline void shell(const std::string& command, int also_fine = 0) {
  const int status = std::system(command.c_str());
  if (status != 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == also_fine)) fail(command);
}

inline std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

}  // namespace varnalo::bench
