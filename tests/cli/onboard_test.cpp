// The first-run token prompt, driven through its input and output streams.
#include "cli/onboard.h"

#include <filesystem>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/env_guard.h"
#include "tests/support/temp_folder.h"

namespace varnalo::cli {
namespace {

using test::EnvGuard;
using test::read_file;
using test::TempFolder;
using test::write_file;

// Compared as a whole in the tests below. It ends without a newline, as the answer is typed on the
// same line.
const std::string welcome =
    "Welcome to Varnalo!\n"
    "\n"
    "Varnalo looks up your records on Discogs, the music database. For that it needs a\n"
    "Discogs personal access token: a free code that lets Varnalo use your account.\n"
    "\n"
    "  1. Sign in at https://www.discogs.com (an account is free).\n"
    "  2. Open https://www.discogs.com/settings/developers\n"
    "  3. Click \"Generate new token\" and copy the token it shows.\n"
    "\n"
    "Paste the token here and press Enter, or just press Enter to skip for now: ";

// The leading newline puts the message on its own line even when input ends without Enter.
const std::string skipped = "\nSkipped. You can add it any time with:\n  varnalo config set discogs-token <token>\n\n";

class OnboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The shown flag lives outside the fixture, so without this it would carry over from one test
    // to the next.
    detail::reset_onboarding_shown();
    // A token in the environment of whoever runs the tests would suppress the prompt.
    env_.unset("VARNALO_DISCOGS_TOKEN").unset("VARNAL_DISCOGS_TOKEN");
    paths_.config_file = dir_ / "config.toml";
    paths_.cache_dir = dir_ / "cache";
  }
  // Runs the prompt with `input` typed; returns what it printed.
  std::string run(const std::string& input) {
    // Each run gets its own input; state_ and config_ carry over between runs in one test.
    std::istringstream in(input);
    std::ostringstream err;
    onboard_token(state_, config_, paths_, in, err);
    return err.str();
  }
  // The state file sits beside the config file, under a fixed name.
  std::string state_file() const { return read_file(dir_ / "state.toml"); }

  EnvGuard env_;
  TempFolder dir_;
  core::ConfigPaths paths_;
  State state_;
  core::Config config_;
};

TEST_F(OnboardTest, AsksNothingWhenShownBeforeOrATokenIsKnown) {
  state_.token_help_shown = true;
  EXPECT_EQ(run("tok\n"), "");
  EXPECT_FALSE(onboarding_shown());

  // Each reason is undone before the next is tried, so that one alone must silence the prompt.
  state_.token_help_shown = false;
  env_.set("VARNALO_DISCOGS_TOKEN", "env-token");
  EXPECT_EQ(run("tok\n"), "");
  // A known token does not count as having shown the help: the prompt can still appear once that
  // token is gone.
  EXPECT_FALSE(state_.token_help_shown);
  EXPECT_FALSE(onboarding_shown());

  env_.unset("VARNALO_DISCOGS_TOKEN");
  config_.discogs_token = "file-token";
  EXPECT_EQ(run("tok\n"), "");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "state.toml"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "config.toml"));
}

TEST_F(OnboardTest, StoresAPastedTokenTrimmed) {
  config_.discogs_token = "   ";  // a blank hand-edited setting is no token
  // Only the first line is the answer; the blanks and the tab around it are dropped.
  EXPECT_EQ(run("  my-token \t\nnext line\n"), welcome + "Saved. You won't need to do this again.\n\n");
  EXPECT_EQ(config_.discogs_token, "my-token");
  EXPECT_EQ(read_file(dir_ / "config.toml"), "discogs-token = \"my-token\"\n");
  EXPECT_EQ(state_file(), "token-help-shown = true\n");
  EXPECT_TRUE(state_.token_help_shown);
  EXPECT_TRUE(onboarding_shown());
}

TEST_F(OnboardTest, EmptyAnswerOrEndOfInputSkips) {
  // Enter alone, end of input, a Windows line ending, and blanks without any line end.
  for (const std::string input : {"\n", "", "  \r\n", "   "}) {
    SCOPED_TRACE("[" + input + "]");
    detail::reset_onboarding_shown();
    // The run before marked the help as shown; without a new state the next one would print
    // nothing.
    state_ = State{};
    EXPECT_EQ(run(input), welcome + skipped);
    EXPECT_EQ(config_.discogs_token, std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "config.toml"));
    EXPECT_EQ(state_file(), "token-help-shown = true\n");
    EXPECT_TRUE(onboarding_shown());
  }
}

TEST_F(OnboardTest, UnwritableSettingsKeepTheTokenForThisRun) {
  // A directory with a file in it takes the name the save needs for its temporary file, which
  // fails even for a user whom permissions don't stop.
  write_file(dir_ / "config.toml.tmp" / "blocker", "x");
  const std::string out = run("tok\n");
  // The system's own reason follows the prefix and varies, so just the two ends of the output are
  // checked.
  const std::string prefix = welcome + "Could not save the token: could not access " + paths_.config_file.string() + ": ";
  EXPECT_TRUE(out.starts_with(prefix)) << out;
  EXPECT_TRUE(out.ends_with("\n\n")) << out;
  EXPECT_EQ(config_.discogs_token, "tok");
  EXPECT_EQ(state_file(), "token-help-shown = true\n") << "the prompt won't come back";
  EXPECT_TRUE(onboarding_shown());
}

TEST_F(OnboardTest, UnwritableStateIsIgnoredSilently) {
  // A directory in the file's place makes the write fail.
  std::filesystem::create_directory(dir_ / "state.toml");
  EXPECT_EQ(run("\n"), welcome + skipped);
  EXPECT_TRUE(state_.token_help_shown);
  EXPECT_EQ(load_state(paths_.config_file), State{}) << "so the prompt comes back next time";
}

}  // namespace
}  // namespace varnalo::cli
