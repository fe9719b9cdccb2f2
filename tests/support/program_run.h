// Runs a program with an environment of the test's making and captures both of its output
// streams: the program tests' way to start varnalo (tests/cli/binary.h). One
// implementation per platform: program_run_posix.cpp (fork and exec) and
// program_run_windows.cpp (CreateProcessW). What only one platform can do is an option of
// that platform alone, so a test asking for it elsewhere does not compile.
#pragma once

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnalo::test {

struct ProgramRun {
  // The exit code; -1 when killed by a signal, or on Windows ended at the time limit or
  // by end_when.
  int code = -1;
  std::string out;
  std::string err;
};

struct ProgramOptions {
  // Changes to the test's environment: a value sets, nothing unsets. On Windows names are
  // compared ignoring case, as Windows compares them.
  std::map<std::string, std::optional<std::string>> env;
  std::optional<std::filesystem::path> cwd;
  bool close_stdout_early = false;  // the reader of standard output is gone from the start
  std::optional<std::filesystem::path> stdout_file;  // standard output goes there (/dev/full), not captured
#ifdef _WIN32
  // Standard input: a pipe that gives these bytes, then its end.
  std::string input;
  // The program is ended (code -1, a line on err says so) once it has run this long, so a
  // hung one under Wine ends before ctest's timeout leaves its processes behind.
  std::chrono::milliseconds time_limit = std::chrono::minutes(4);
  // Asked every millisecond while the program runs: once it says true, the program is
  // ended there by TerminateProcess, as Task Manager or a power cut would end it (code -1,
  // a line on err says so). A test ends the program at a point of its work this way.
  std::function<bool()> end_when;
#else
  // The open-file limit the program starts with, soft and hard, as `ulimit -Sn`/`-Hn` set
  // it in a shell; the test's own stays as it is.
  std::optional<struct rlimit> open_files;
  // The program may run on this many of the test's processors (its affinity mask), as
  // `taskset` sets it; all of them when absent.
  std::optional<std::size_t> processors;
  // Descriptors (of /dev/null) the program starts with at these numbers besides its
  // standard streams, as a parent that leaves some open hands them on.
  std::vector<int> inherited;
  // The program sees an empty /proc, as in a chroot or some containers: it runs in a mount
  // namespace of its own (of a user namespace of its own where the test is not root).
  // The run's code is kNoNamespace where the system allows neither.
  bool without_proc = false;
#endif
};

#ifndef _WIN32
// The code of a run that could not be given a /proc of its own.
inline constexpr int kNoNamespace = 125;
#endif

// Runs `program` with `args` (after the program's own name) and waits for it to end; on
// POSIX its standard input is /dev/null. A program that can't be started gives code 127
// (126 where the child's set-up failed), with the reason on err on Windows.
ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const ProgramOptions& options = {});

#ifdef _WIN32
// One word of a Windows command line, quoted as the C runtime's parser (and
// CommandLineToArgvW) reads it back.
std::wstring quote_argument(std::wstring_view arg);
#endif

}  // namespace varnalo::test
