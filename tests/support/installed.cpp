// The one rule for a missing checker: a skip on a developer's machine, a failure in CI.
#include "tests/support/installed.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace varnalo::test {

namespace {

bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

// The lookup sh does before running it, so PATH decides as it does for the test's commands.
bool on_path(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// Void, as the gtest macros return: a fatal failure or a skip in SetUp spares the body.
void fail(const std::string& why) { FAIL() << why << "; with CI=true that is a failure, not a skip"; }
void skip(const std::string& why) { GTEST_SKIP() << why; }

}  // namespace

bool require_installed(bool installed, std::string_view what) {
  if (installed) return true;
  const std::string why = "not installed: " + std::string(what) + " (run scripts/install-deps --test)";
  if (in_ci()) {
    fail(why);
  } else {
    skip(why);
  }
  return false;
}

bool require_programs(std::initializer_list<const char*> programs) {
  std::string missing;
  for (const char* program : programs) {
    if (on_path(program)) continue;
    if (!missing.empty()) missing += ", ";
    missing += program;
  }
  return missing.empty() || require_installed(false, missing);
}

}  // namespace varnalo::test
