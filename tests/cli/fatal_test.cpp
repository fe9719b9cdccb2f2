// A broken invariant ends the run with exit code 101 after the terminal is given back;
// an error prints as one line.
#include "cli/fatal.h"

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "cli/entry.h"
#include "cli/review/restore_hook.h"

namespace varnalo::cli {
namespace {

[[noreturn]] void break_invariant(const char* what) { throw std::logic_error(what); }

TEST(BrokenInvariant, OnTheMainThreadEndsWith101AfterTheRestoreHook) {
  EXPECT_EXIT(
      {
        install_fatal_handlers();
        review::RestoreHook hook([] { std::fputs("terminal given back\n", stderr); });
        // Escaping a noexcept function, as an exception escaping main would.
        []() noexcept { break_invariant("a release list where none can be"); }();
      },
      ::testing::ExitedWithCode(101),
      "terminal given back\n.*internal error: a release list where none can be");
}

TEST(BrokenInvariant, InAThreadEndsWith101Too) {
  EXPECT_EXIT(
      {
        install_fatal_handlers();
        std::jthread worker([] { throw std::runtime_error("worker broke"); });
      },
      ::testing::ExitedWithCode(101), "internal error: worker broke");
}

TEST(BrokenInvariant, AHookLeftBehindIsNotRun) {
  EXPECT_EXIT(
      {
        install_fatal_handlers();
        { review::RestoreHook gone([] { std::fputs("stale hook\n", stderr); }); }
        std::terminate();
      },
      ::testing::ExitedWithCode(101), "^varnalo: internal error");
}

TEST(ErrorLine, JoinsTheContextsAndCausesOnOneLine) {
  ErrorChain e("the innermost message");
  e.context("inner context").context("outer context");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(print_error_line(e), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "error: outer context: inner context: the innermost message\n");
}

}  // namespace
}  // namespace varnalo::cli
