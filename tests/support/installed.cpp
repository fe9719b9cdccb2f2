// The one rule for a missing checker: a skip on a developer's machine, a failure in CI.
#include "tests/support/installed.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <source_location>
#include <string>
#include <string_view>

#include "tests/support/on_path.h"

namespace varnalo::test {

namespace {

bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

// What FAIL() and GTEST_SKIP() report, placed at the caller's line instead of this file's.
// A failure is fatal, as FAIL()'s is: a fatal failure or a skip in SetUp spares the body.
void report(::testing::TestPartResult::Type type, const std::string& why, std::source_location where) {
  GTEST_MESSAGE_AT_(where.file_name(), static_cast<int>(where.line()), why.c_str(), type);
}

}  // namespace

bool require_installed(bool installed, std::string_view what, std::source_location where) {
  if (installed) return true;
  const std::string why = "not installed: " + std::string(what) + " (run scripts/install-deps --test)";
  if (in_ci()) {
    report(::testing::TestPartResult::kFatalFailure, why + "; with CI=true that is a failure, not a skip", where);
  } else {
    report(::testing::TestPartResult::kSkip, why, where);
  }
  return false;
}

bool require_programs(std::initializer_list<const char*> programs, std::source_location where) {
  std::string missing;
  for (const char* program : programs) {
    if (on_path(program)) continue;
    if (!missing.empty()) missing += ", ";
    missing += program;
  }
  return missing.empty() || require_installed(false, missing, where);
}

}  // namespace varnalo::test
