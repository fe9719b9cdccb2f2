// Resuming saved cuts and setting an unused sidecar aside, each case in its own folder.
#include "core/review/resume.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/path_text.h"
#include "core/saved_cuts.h"
#include "tests/core/review/sidecar_fixture.h"
#include "tests/support/review_fixtures.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::review {
namespace {

namespace fs = std::filesystem;
using test::review::frames;
using test::review::recording;
using test::review::SideSpec;
using ::testing::HasSubstr;
using test::review::bak_of;
using test::review::kRelease;
using test::review::Sidecar;

// The rows that have a sidecar each break one thing, so the reason shows which check stopped the
// resuming. No sidecar comes out as Missing even when a fresh start was asked for, as there is
// nothing to ignore.
TEST(ResumeSavedCuts, GivesTheReasonOfTheFirstCheckThatFails) {
  struct Case {
    const char* name;
    // Runs on a new Sidecar before resuming, and may change the saved file or the sides the run
    // expects.
    std::function<void(Sidecar&)> prepare;
    bool fresh;
    std::string want_reason;  // empty: Missing
    // Whether the outcome says that the user asked for the fresh start, as opposed to the saved
    // cuts being unusable.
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
         // The 12 characters are the whole of "version": 1 with its quotes, colon and space. If
         // the writer ever spaces it differently, find gives npos and replace throws, so the row
         // can't pass without having changed the version.
         text.replace(text.find("\"version\": 1"), 12, "\"version\": 2");
         test::write_file(r.sidecar, text);
       },
       false, "unknown version 2", false},
      {"a release that now lists another track",
       [](Sidecar& r) {
         r.save(kRelease);
         // Must come after the save: the file then holds side A with its old cuts, while the
         // release now asks for one more, at 80 s.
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
    // An empty reason stands for the Missing outcome, which carries no text, so the row ends here
    // before the look for Ignored.
    if (c.want_reason.empty()) {
      EXPECT_TRUE(std::holds_alternative<ResumeOutcome::Missing>(out.value));
      continue;
    }
    const auto* ignored = std::get_if<ResumeOutcome::Ignored>(&out.value);
    // Ends the test rather than reading through a null pointer when another outcome came back.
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
    // Reads the broken file again for the expected text. The check is that the reason is passed on
    // word for word, whatever the reader's wording is.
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
    // Only part of the reason is compared: it has to name the recording that changed, here the
    // second one.
    EXPECT_THAT(ignored->reason, HasSubstr("b.wav has changed since they were saved"));
  }
}

TEST(ResumeSavedCuts, ResumesUsableCutsWithTheirSavedFlags) {
  Sidecar run;
  // The callback edits the sides before they are written, so the file differs from a new analysis
  // in the cut's place and in its flags.
  run.save(kRelease, [](std::vector<SideState>& s) {
    s[0].cuts[0].frame = frames(31);
    s[0].cuts[0].edited = true;
    s[0].cuts[0].flagged = true;  // the analysis left it unflagged
    s[1].start_flagged = true;
  });
  const ResumeOutcome out = run.resume();
  const auto* resumed = std::get_if<ResumeOutcome::Resumed>(&out.value);
  ASSERT_NE(resumed, nullptr);
  // The saved cuts also become the starting state, so a resumed review that isn't edited counts as
  // unchanged.
  EXPECT_TRUE(sides_equal(resumed->review.sides, resumed->review.initial_sides));
  EXPECT_EQ(resumed->review.sides[0].cuts[0].frame, frames(31));
  // Cut 0 lies between tracks 0 and 1, so moving it to 31 s moves the start of track 1.
  EXPECT_EQ(resumed->report.sides[0].tracks[1].start_frame, frames(31));
  // The report is built from the saved flags: a flagged cut also marks the track that ends there,
  // and a flagged side start marks the side's first track, as checked on side B below.
  EXPECT_TRUE(resumed->report.sides[0].tracks[0].flagged);
  EXPECT_TRUE(resumed->report.sides[0].cuts[0].flagged);
  EXPECT_TRUE(resumed->report.sides[1].start_flagged);
  EXPECT_TRUE(resumed->report.sides[1].tracks[0].flagged);
}

// A sidecar that can't be looked at: resume_posix_test.cpp.
TEST(SetAsideSavedCuts, MovesTheSidecarToItsBakNameAndSaysSo) {
  {
    Sidecar run;  // no sidecar: nothing moved, no note
    const auto note = set_aside_saved_cuts(run.sidecar, "a fresh start was asked for");
    // Two layers: the outer one tells whether setting aside worked, the inner one whether there is
    // a note to show. With no sidecar the call succeeds and has no note.
    ASSERT_TRUE(note.has_value());
    EXPECT_FALSE(note->has_value());
  }
  {
    Sidecar run;
    run.save(kRelease);
    const fs::path bak = bak_of(run.sidecar);
    test::write_file(bak, "older");
    // Read before the move, so the contents of the .bak file can be compared with what the sidecar
    // held.
    const std::string saved = test::read_file(run.sidecar);
    const auto note = set_aside_saved_cuts(run.sidecar, "a fresh start was asked for");
    ASSERT_TRUE(note.has_value());
    ASSERT_TRUE(note->has_value());
    EXPECT_EQ(**note, "Ignored the saved cuts (a fresh start was asked for); they're kept as " + path_text(bak));
    EXPECT_FALSE(fs::exists(run.sidecar));
    EXPECT_EQ(test::read_file(bak), saved);  // the older one is replaced
  }
  {
    Sidecar run;
    run.save(kRelease);
    const fs::path bak = bak_of(run.sidecar);
    // Makes a folder of the .bak name with another folder inside it. A file can't be renamed over
    // that, so the move has to fail, and the sidecar must then still be in its place.
    fs::create_directories(bak / "in the way");
    const auto note = set_aside_saved_cuts(run.sidecar, "why");
    ASSERT_FALSE(note.has_value());
    EXPECT_TRUE(fs::exists(run.sidecar));
  }
}

}  // namespace
}  // namespace varnalo::core::review
