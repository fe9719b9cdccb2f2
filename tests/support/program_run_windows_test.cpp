// The Windows program runner against a real child (this test program, started as the echo
// child of test_main_windows.cpp): what the child's own command-line parser reads back,
// the environment it sees, its standard input, its exit code and the time limit. The child
// has no console: a console host Wine starts for one can outlive a child ended early, and
// it holds the test's standard error, and so ctest, as long as it runs.
#include "tests/support/program_run.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/env_guard.h"

namespace varnalo::test {
namespace {

std::filesystem::path this_program() {
  wchar_t path[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::filesystem::path(std::wstring(path, n));
}

TEST(ProgramRun, TheChildReadsBackEveryArgumentAsGiven) {
  // Each one a rule of the parser: spaces and tabs split unless quoted, a quote ends a
  // quoted part unless escaped, backslashes count only before a quote.
  const std::vector<std::string> args = {
      "plain",
      "two words",
      "",
      "tab\there",
      "a \"quoted\" word",
      "\"",
      "ends in a backslash\\",
      "ends in two\\\\",
      "C:\\Program Files\\varnalo\\",
      "backslashes\\\\\\\"before a quote",
      "back\\slash inside",
      "--out=Ordner mit Ümlaut/ΟΔΟΣ",
  };
  std::vector<std::string> with_flag = {"--varnalo-echo-child"};
  with_flag.insert(with_flag.end(), args.begin(), args.end());
  const ProgramRun run = run_program(this_program(), with_flag);
  ASSERT_EQ(run.code, 3) << run.err;
  std::string want;
  for (const std::string& a : args) want += "[" + a + "]\n";
  EXPECT_EQ(run.out.substr(0, run.out.find("env")), want);
}

TEST(ProgramRun, TheChildGetsTheEnvironmentChangesAndTheInput) {
  struct Case {
    std::string name;
    std::string change;  // the name as the options spell it
    bool set;            // set to "värde", or unset
    std::string want;
  };
  const Case cases[] = {
      {"set", "VARNALO_ECHO", true, "env=värde\n"},
      {"set, spelt in another case", "varnalo_echo", true, "env=värde\n"},
      {"unset, spelt in another case", "Varnalo_Echo", false, "env unset\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvGuard env;
    env.set("VARNALO_ECHO", "the test's own");
    ProgramOptions options;
    if (c.set) {
      options.env[c.change] = "värde";
    } else {
      options.env[c.change] = std::nullopt;
    }
    options.input = "first line\nsecond\r\n";
    const ProgramRun run = run_program(this_program(), {"--varnalo-echo-child"}, options);
    ASSERT_EQ(run.code, 3) << run.err;
    EXPECT_EQ(run.out, c.want + "no console\nin=first line\nsecond\r\n");
  }
}

TEST(ProgramRun, AHungProgramEndsAtTheTimeLimit) {
  ProgramOptions options;
  options.time_limit = std::chrono::milliseconds(500);
  const auto started = std::chrono::steady_clock::now();
  const ProgramRun run = run_program(this_program(), {"--varnalo-hang-child"}, options);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_EQ(run.code, -1);
  EXPECT_NE(run.err.find("ended after 500 ms"), std::string::npos) << run.err;
}

// end_when is asked while the program runs, and ends it as soon as it says so; a program
// that ends by itself first is never ended.
TEST(ProgramRun, EndWhenEndsTheProgramAtTheFirstYes) {
  int asked = 0;
  ProgramOptions options;
  options.end_when = [&] { return ++asked == 20; };
  const ProgramRun hung = run_program(this_program(), {"--varnalo-hang-child"}, options);
  EXPECT_EQ(hung.code, -1);
  EXPECT_EQ(asked, 20);
  EXPECT_NE(hung.err.find("ended where the test asked"), std::string::npos) << hung.err;

  options.end_when = [] { return false; };
  const ProgramRun echo = run_program(this_program(), {"--varnalo-echo-child"}, options);
  EXPECT_EQ(echo.code, 3) << echo.err;
  EXPECT_EQ(echo.err, "");
}

TEST(ProgramRun, AProgramThatCannotStartSaysWhy) {
  const ProgramRun run = run_program(this_program().parent_path() / "no-such-program.exe", {});
  EXPECT_EQ(run.code, 127);
  EXPECT_NE(run.err.find("CreateProcessW: "), std::string::npos) << run.err;
}

}  // namespace
}  // namespace varnalo::test
