// Setting aside saved cuts where the system is POSIX: a sidecar whose look-ups fail through
// the system-call seam.
#include "core/review/resume.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "core/base/sys_calls_posix.h"
#include "core/saved_cuts.h"
#include "tests/core/review/sidecar_fixture.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::review {
namespace {

namespace fs = std::filesystem;
using test::review::bak_of;
using test::review::kRelease;
using test::review::Sidecar;

// The sidecar's look-ups through the seam: `g_look_fails` more of them fail with g_look_err
// (-1: all), by stat (links followed, as resuming asks) or lstat (as setting aside asks).
std::string g_looked_at;
int g_look_err = 0;
int g_look_fails = 0;
template <int (*Real)(const char*, struct stat*)>
int failing_look(const char* path, struct stat* st) {
  if (g_looked_at == path && g_look_fails != 0) {
    if (g_look_fails > 0) --g_look_fails;
    errno = g_look_err;
    return -1;
  }
  return Real(path, st);
}

// A sidecar that can't be looked at is not taken for none: it is set aside, or the setting
// aside stops with the path and the reason, and the review's save never replaces the
// saved cuts.
TEST(SetAsideSavedCuts, ASidecarThatCantBeLookedAtIsNeverSavedOver) {
  struct Case {
    const char* name;
    std::uint64_t saved_release;  // kRelease: resumed unless fresh
    bool fresh;
    bool stat_fails, lstat_fails;
    int err;
    int fails;            // how many looks fail, -1: every one
    bool want_stop;       // else set aside
    bool at_folder;       // the error names the folder, not the sidecar
    const char* reason;
  };
  const Case cases[] = {
      {"fresh, a failing disk", kRelease, true, true, true, EIO, -1, true, false, "input/output error"},
      {"another release, a folder that may not be searched", 123, false, true, true, EACCES, -1, true, true,
       "permission denied"},
      {"fresh, the look before the move fails", kRelease, true, false, true, EIO, -1, true, false,
       "input/output error"},
      {"fresh, the first look fails once", kRelease, true, true, false, EIO, 1, false, false, ""},
      {"another release, the first look fails once", 123, false, true, false, EMFILE, 1, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sidecar run;
    run.save(c.saved_release);
    const std::string saved = test::read_file(run.sidecar);
    const fs::path bak = bak_of(run.sidecar);

    std::optional<std::string> stopped;
    {
      ScopedSysCalls restore;
      g_looked_at = run.sidecar.string();
      g_look_err = c.err;
      g_look_fails = c.fails;
      if (c.stat_fails) sys_calls().stat = failing_look<::stat>;
      if (c.lstat_fails) sys_calls().lstat = failing_look<::lstat>;
      // What a run does with the outcome: set an ignored sidecar aside, stop where that fails.
      const ResumeOutcome out = run.resume(c.fresh);
      const auto* ignored = std::get_if<ResumeOutcome::Ignored>(&out.value);
      EXPECT_NE(ignored, nullptr) << "taken for no sidecar";
      if (ignored != nullptr) {
        const auto note = set_aside_saved_cuts(run.sidecar, ignored->reason);
        if (!note) stopped = note.error().message();
        else EXPECT_TRUE(note->has_value()) << "not set aside";
      }
    }
    if (!stopped) {
      // The review saves its cuts.
      auto edited = new_saved_cuts(kRelease, run.paths, {});
      ASSERT_TRUE(edited.has_value());
      ASSERT_TRUE(write_saved_cuts(run.sidecar, *edited).has_value());
    }

    EXPECT_EQ(stopped.has_value(), c.want_stop);
    if (c.want_stop) {
      const fs::path at_fault = c.at_folder ? run.sidecar.parent_path() : run.sidecar;
      EXPECT_EQ(stopped.value_or(""), "could not look at " + at_fault.string() + ": " + c.reason);
      EXPECT_EQ(test::read_file(run.sidecar), saved) << "the saved cuts stay where they are";
      EXPECT_FALSE(fs::exists(bak));
    } else {
      ASSERT_TRUE(fs::exists(bak));
      EXPECT_EQ(test::read_file(bak), saved) << "the saved cuts are kept aside";
    }
  }
}

}  // namespace
}  // namespace varnalo::core::review
