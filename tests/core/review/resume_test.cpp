// Resuming saved cuts and setting an unused sidecar aside, each case in its own folder.
#include "core/review/resume.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/sys_calls_posix.h"
#include "core/saved_cuts.h"
#include "tests/support/review_fixtures.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::review {
namespace {

namespace fs = std::filesystem;
using test::review::frames;
using test::review::recording;
using test::review::SideSpec;
using ::testing::HasSubstr;

constexpr std::uint64_t kRelease = 456;

// Two recordings on disk, the run's report for them, and the sidecar's path.
struct Sidecar {
  test::TempFolder folder;
  std::vector<fs::path> paths;
  fs::path sidecar;
  std::vector<SideSpec> specs = {SideSpec{"A", 0, 5, 95, {30, 60}, {false, true}}, SideSpec{"B", 1, 5, 95, {50}}};

  Sidecar() {
    paths = {folder / "a.wav", folder / "b.wav"};
    test::write_file(paths[0], std::string(1000, 'a'));
    test::write_file(paths[1], std::string(2000, 'b'));
    sidecar = saved_cuts_path(paths[0]);
  }

  AnalysisReport report() const {
    return test::review::report({recording(100, {}, 44100, paths[0].string()),
                                 recording(100, {}, 44100, paths[1].string())},
                                specs);
  }

  // Saves the sides a review of the report would start with, after `edit`.
  void save(std::uint64_t release, const std::function<void(std::vector<SideState>&)>& edit = {}) const {
    std::vector<SideState> sides = review_from_analysis(report(), {}).sides;
    if (edit) edit(sides);
    auto saved = new_saved_cuts(release, paths, sides);
    ASSERT_TRUE(saved.has_value());
    ASSERT_TRUE(write_saved_cuts(sidecar, *saved).has_value());
  }

  ResumeOutcome resume(bool fresh = false) const {
    return resume_saved_cuts(sidecar, kRelease, paths, report(), {}, fresh);
  }
};

TEST(ResumeSavedCuts, GivesTheReasonOfTheFirstCheckThatFails) {
  struct Case {
    const char* name;
    std::function<void(Sidecar&)> prepare;
    bool fresh;
    std::string want_reason;  // empty: Missing
    bool want_fresh;
  };
  const Case cases[] = {
      {"no sidecar", [](Sidecar&) {}, false, "", false},
      {"fresh without a sidecar", [](Sidecar&) {}, true, "", false},
      {"fresh with a sidecar", [](Sidecar& r) { r.save(kRelease); }, true, "a fresh start was asked for", true},
      {"another release", [](Sidecar& r) { r.save(123); }, false, "they were made for Discogs release 123", false},
      {"unknown version",
       [](Sidecar& r) {
         r.save(kRelease);
         std::string text = test::read_file(r.sidecar);
         text.replace(text.find("\"version\": 1"), 12, "\"version\": 2");
         test::write_file(r.sidecar, text);
       },
       false, "unknown version 2", false},
      {"a release that now lists another track",
       [](Sidecar& r) {
         r.save(kRelease);
         r.specs[0].cuts.push_back(80);
       },
       false, "side A doesn't fit the recordings", false},
      {"a cut deleted on side B",
       [](Sidecar& r) { r.save(kRelease, [](std::vector<SideState>& s) { s[1].cuts.clear(); }); }, false,
       "side B needs 1 more cut", false},
      {"saved sides on a missing recording",
       [](Sidecar& r) { r.save(kRelease, [](std::vector<SideState>& s) { s[1].file_index = 9; }); }, false,
       "side B is on a recording that isn't given", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sidecar run;
    c.prepare(run);
    const ResumeOutcome out = run.resume(c.fresh);
    if (c.want_reason.empty()) {
      EXPECT_TRUE(std::holds_alternative<ResumeOutcome::Missing>(out.value));
      continue;
    }
    const auto* ignored = std::get_if<ResumeOutcome::Ignored>(&out.value);
    ASSERT_NE(ignored, nullptr);
    EXPECT_EQ(ignored->reason, c.want_reason);
    EXPECT_EQ(ignored->fresh, c.want_fresh);
    EXPECT_TRUE(fs::exists(run.sidecar));  // resuming never moves or rewrites the file
  }
}

TEST(ResumeSavedCuts, PassesOnTheReadersAndTheFingerprintsReasons) {
  {
    Sidecar run;
    test::write_file(run.sidecar, "{ not json");
    const ResumeOutcome out = run.resume();
    const auto* ignored = std::get_if<ResumeOutcome::Ignored>(&out.value);
    ASSERT_NE(ignored, nullptr);
    EXPECT_EQ(ignored->reason, read_saved_cuts(run.sidecar).error().message());
    EXPECT_FALSE(ignored->fresh);
  }
  {
    Sidecar run;
    run.save(kRelease);
    test::write_file(run.paths[1], std::string(2001, 'b'));  // same name, another size
    const ResumeOutcome out = run.resume();
    const auto* ignored = std::get_if<ResumeOutcome::Ignored>(&out.value);
    ASSERT_NE(ignored, nullptr);
    EXPECT_THAT(ignored->reason, HasSubstr("b.wav has changed since they were saved"));
  }
}

TEST(ResumeSavedCuts, ResumesUsableCutsWithTheirSavedFlags) {
  Sidecar run;
  run.save(kRelease, [](std::vector<SideState>& s) {
    s[0].cuts[0].frame = frames(31);
    s[0].cuts[0].edited = true;
    s[0].cuts[0].flagged = true;  // the analysis left it unflagged
    s[1].start_flagged = true;
  });
  const ResumeOutcome out = run.resume();
  const auto* resumed = std::get_if<ResumeOutcome::Resumed>(&out.value);
  ASSERT_NE(resumed, nullptr);
  EXPECT_TRUE(sides_equal(resumed->review.sides, resumed->review.initial_sides));
  EXPECT_EQ(resumed->review.sides[0].cuts[0].frame, frames(31));
  EXPECT_EQ(resumed->report.sides[0].tracks[1].start_frame, frames(31));
  EXPECT_TRUE(resumed->report.sides[0].tracks[0].flagged);
  EXPECT_TRUE(resumed->report.sides[0].cuts[0].flagged);
  EXPECT_TRUE(resumed->report.sides[1].start_flagged);
  EXPECT_TRUE(resumed->report.sides[1].tracks[0].flagged);
}

TEST(SetAsideSavedCuts, MovesTheSidecarToItsBakNameAndSaysSo) {
  {
    Sidecar run;  // no sidecar: nothing moved, no note
    const auto note = set_aside_saved_cuts(run.sidecar, "a fresh start was asked for");
    ASSERT_TRUE(note.has_value());
    EXPECT_FALSE(note->has_value());
  }
  {
    Sidecar run;
    run.save(kRelease);
    const fs::path bak = run.sidecar.string() + ".bak";
    test::write_file(bak, "older");
    const std::string saved = test::read_file(run.sidecar);
    const auto note = set_aside_saved_cuts(run.sidecar, "a fresh start was asked for");
    ASSERT_TRUE(note.has_value());
    ASSERT_TRUE(note->has_value());
    EXPECT_EQ(**note, "Ignored the saved cuts (a fresh start was asked for); they're kept as " + bak.string());
    EXPECT_FALSE(fs::exists(run.sidecar));
    EXPECT_EQ(test::read_file(bak), saved);  // the older one is replaced
  }
  {
    Sidecar run;
    run.save(kRelease);
    const fs::path bak = run.sidecar.string() + ".bak";
    fs::create_directories(bak / "in the way");
    const auto note = set_aside_saved_cuts(run.sidecar, "why");
    ASSERT_FALSE(note.has_value());
    EXPECT_TRUE(fs::exists(run.sidecar));
  }
}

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
    const fs::path bak = run.sidecar.string() + ".bak";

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
