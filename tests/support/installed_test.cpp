// The rule for a missing checker: nothing happens while every program is there; a missing
// one is a skip, and under CI=true a fatal failure, naming each missing program, reported
// at the line that asked.
#include "tests/support/installed.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>

#include "tests/support/env_guard.h"
#include "tests/support/on_path.h"

namespace varnalo::test {
namespace {

using Part = ::testing::TestPartResult;

// Programs every machine of the platform has.
const char* const kThere = programs_always_there()[0];
const char* const kAlsoThere = programs_always_there()[1];
constexpr const char* kMissing = "varnalo-no-such-checker";
constexpr const char* kAlsoMissing = "varnalo-no-such-shell";

// Runs `ask`, keeping what it reports out of this test's own results.
template <class Ask>
void intercept(::testing::TestPartResultArray& reported, Ask ask) {
  const ::testing::ScopedFakeTestPartResultReporter only_here(
      ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &reported);
  ask();
}

TEST(RequirePrograms, SkipsOrFailsUnderCiNamingWhatIsMissing) {
  struct Case {
    std::string name;
    std::optional<std::string> ci;  // the CI variable; nullopt: unset
    std::initializer_list<const char*> programs;
    std::optional<Part::Type> want;  // what is reported; nullopt: nothing
    std::string missing;             // the programs the message names
  };
  const Case cases[] = {
      {"all there", std::nullopt, {kThere}, std::nullopt, ""},
      {"all there under CI", "true", {kThere, kAlsoThere}, std::nullopt, ""},
      {"missing: a skip", std::nullopt, {kThere, kMissing}, Part::kSkip, kMissing},
      {"CI set to 1 is not CI", "1", {kMissing}, Part::kSkip, kMissing},
      {"missing under CI: a failure", "true", {kMissing}, Part::kFatalFailure, kMissing},
      {"every missing one named", "true", {kMissing, kThere, kAlsoMissing}, Part::kFatalFailure,
       std::string(kMissing) + ", " + kAlsoMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvGuard env;
    if (c.ci) env.set("CI", *c.ci);
    else env.unset("CI");
    ::testing::TestPartResultArray reported;
    bool all_there = false;
    intercept(reported, [&] { all_there = require_programs(c.programs); });
    const int asked_at = __LINE__ - 1;
    EXPECT_EQ(all_there, !c.want.has_value());
    ASSERT_EQ(reported.size(), c.want ? 1 : 0);
    if (!c.want) continue;
    const Part& part = reported.GetTestPartResult(0);
    EXPECT_EQ(part.type(), *c.want);
    EXPECT_STREQ(part.file_name(), __FILE__);
    EXPECT_EQ(part.line_number(), asked_at);
    const std::string message = part.message();
    EXPECT_NE(message.find("not installed: " + c.missing + " (run scripts/install-deps --test)"), std::string::npos)
        << message;
    EXPECT_EQ(message.find("with CI=true that is a failure") != std::string::npos, part.fatally_failed()) << message;
  }
}

TEST(RequireInstalled, NamesWhatIsMissingAtTheLineThatAsked) {
  EnvGuard env;
  env.set("CI", "true");
  ::testing::TestPartResultArray reported;
  bool installed = true;
  intercept(reported, [&] { installed = require_installed(false, "libasound2-plugins"); });
  const int asked_at = __LINE__ - 1;
  EXPECT_FALSE(installed);
  ASSERT_EQ(reported.size(), 1);
  const Part& part = reported.GetTestPartResult(0);
  EXPECT_TRUE(part.fatally_failed());
  EXPECT_NE(std::string(part.message()).find("not installed: libasound2-plugins"), std::string::npos)
      << part.message();
  EXPECT_STREQ(part.file_name(), __FILE__);
  EXPECT_EQ(part.line_number(), asked_at);
}

}  // namespace
}  // namespace varnalo::test
