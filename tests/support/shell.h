// Runs a command line through sh (cmd.exe on Windows) for tests that check programs from outside.
#pragma once

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <array>
#include <cstdio>
#include <string>

namespace varnalo::test {

struct ShellRun {
  int status = -1;  // the exit code, -1 when the command did not exit normally
  std::string out;  // standard output and standard error
};

// A test that runs a checker this way asks for it first with require_programs
// (tests/support/installed.h), so a missing one is a skip, or a failure in CI.
inline ShellRun run_shell(const std::string& command) {
  ShellRun r;
#ifdef _WIN32
  // Through cmd.exe; the code _pclose gives is the exit code itself.
  FILE* pipe = ::_popen((command + " 2>&1").c_str(), "rb");
#else
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
#endif
  if (pipe == nullptr) return r;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) r.out.append(buffer.data(), n);
#ifdef _WIN32
  r.status = ::_pclose(pipe);
#else
  const int status = ::pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  return r;
}

}  // namespace varnalo::test
