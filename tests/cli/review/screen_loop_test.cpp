// The review screen's loop on a scripted terminal: outcomes, Control+c, giving the
// terminal back before saving, keys while it is too small, autosave, redraws while
// playing, and terminal errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <deque>

#include "cli/review/restore_hook.h"
#include "cli/review/terminal.h"
#include "cli/review/ui.h"
#include "core/review.h"
#include "tests/support/review_fixtures.h"

namespace varnalo::cli::review {
namespace {

namespace fixture = test::review;

using core::review::SessionOutcome;
using core::review::TimePoint;
using fixture::Journal;

// One answer of the scripted terminal to a poll.
struct Step {
  // A step is used up in a fixed order: `before` runs first, then `error` ends the poll, and
  // `event` is returned last. A step can therefore change the size or the journal and still
  // deliver an event in the same poll.
  std::optional<Event> event;                 // absent: the 30 ms pass without input
  std::function<void(Journal&, Size&)> before;  // runs when the step is reached
  std::optional<std::string> error;           // the poll fails
};

Step press(KeyEvent k) {
  Event e;
  e.type = Event::Type::Key;
  e.key = k;
  return Step{e, {}, {}};
}
Step code(KeyCode c, bool shift = false, bool control = false) {
  return press(KeyEvent{c, 0, shift, control, KeyKind::Press});
}
Step ch(char32_t c, bool control = false) { return press(KeyEvent{KeyCode::Char, c, false, control, KeyKind::Press}); }
Step ctrl_c() { return ch(U'c', /*control=*/true); }
// Same key but with kind Release, to show that the loop acts on the press and not on letting go.
Step release(char32_t c) { return press(KeyEvent{KeyCode::Char, c, false, false, KeyKind::Release}); }
Step wait() { return Step{}; }
// The new size is set inside the poll that returns the Resize event, so size() already gives it
// when the loop handles the event.
Step resize(int w, int h) {
  Event e;
  e.type = Event::Type::Resize;
  return Step{e, [w, h](Journal&, Size& s) { s = {w, h}; }, {}};
}
// Runs `f` in the middle of the loop without input. Having no event, it also counts as a quiet
// poll and moves the clock by 30 ms.
Step then(std::function<void(Journal&, Size&)> f) { return Step{std::nullopt, std::move(f), {}}; }

// Plays a list of steps to the loop and keeps what the loop drew. It logs into the same Journal as
// the session's saves and playback, so one list shows the order of drawing, saving and restoring.
class ScriptedTerminal final : public Terminal {
 public:
  ScriptedTerminal(std::shared_ptr<Journal> j, std::vector<Step> script)
      : j_(std::move(j)), script_(script.begin(), script.end()) {}

  Size size() override { return size_; }
  std::expected<void, std::string> draw(const Frame& frame) override {
    j_->events.emplace_back("draw");
    frames.push_back(frame);
    // The frame is logged and stored before the failure, so a failing draw counts in both `events`
    // and `frames`, and the count compared here starts at 1.
    if (fail_draw_at && frames.size() == *fail_draw_at) return std::unexpected(std::string("draw failed"));
    return {};
  }
  std::expected<std::optional<Event>, std::string> poll_event(std::chrono::milliseconds timeout) override {
    // The clock below moves by this timeout, so the times worked out in the autosave test depend
    // on it being 30 ms.
    EXPECT_EQ(timeout, std::chrono::milliseconds(30));
    // A script that ran out ends the loop, so no test can hang.
    if (script_.empty()) return std::unexpected(std::string("script ended"));
    Step step = std::move(script_.front());
    script_.pop_front();
    if (step.before) step.before(*j_, size_);
    if (step.error) return std::unexpected(*step.error);
    // Time passes in quiet polls alone; keys and resizes take none. Tests can thus count waits to
    // get exact times.
    if (!step.event) j_->now += timeout;
    return step.event;
  }
  std::expected<void, std::string> restore() override {
    j_->events.emplace_back("restore");
    ++restores;
    return {};
  }

  std::vector<Frame> frames;
  // Number of the draw that fails, counted from 1: 1 is the frame drawn at the start, before any
  // poll.
  std::optional<std::size_t> fail_draw_at;
  int restores = 0;

 private:
  std::shared_ptr<Journal> j_;
  std::deque<Step> script_;
  // The smallest size the screen accepts: the tests below shrink it to 79×24 and 120×23, and both
  // are too small.
  Size size_{80, 24};
};

// Sizes are compared first, so that at() is not asked for a cell outside the smaller frame.
bool same_frame(const Frame& a, const Frame& b) {
  if (a.width() != b.width() || a.height() != b.height()) return false;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      if (!(a.at(x, y) == b.at(x, y))) return false;
    }
  }
  return true;
}

// Two tracks need one cut, placed halfway: 10000 to 110000 gives a cut at 60000. The fixtures use
// 1000 frames a second, so the default side lasts 100 s, which matches two tracks of 50 s.
fixture::FrameSideSpec complete_side(std::uint64_t start = 10000, std::uint64_t end = 110000) {
  fixture::FrameSideSpec s;
  s.start = start;
  s.end = end;
  s.tracks = fixture::numbered_tracks("A", 2, 50.0);
  s.cuts = {(start + end) / 2};
  return s;
}

// Holds one run of the screen. `journal` must stay declared before `session`, because members are
// initialised in that order and the session is built from the journal. The terminal is optional
// because its script is known only when the run starts.
struct ScreenRun {
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  core::review::ReviewSession session;
  std::optional<ScriptedTerminal> terminal;

  explicit ScreenRun(fixture::FrameSideSpec side = complete_side(), fixture::FileSpec file = {})
      : session(fixture::make_session(fixture::make_report({file}, {side}), journal)) {}

  std::expected<SessionOutcome, ScreenError> go(std::vector<Step> script) {
    // The terminal stays in the struct after the run so that its frames can be read. The journal
    // is not cleared, so a second run would add to the same events.
    terminal.emplace(journal, std::move(script));
    return run_review_screen(session, *terminal);
  }

  std::vector<std::string> events_without_draws() const {
    std::vector<std::string> out;
    for (const auto& e : journal->events) {
      if (e != "draw") out.push_back(e);
    }
    return out;
  }
};

TEST(RunReviewScreen, OutcomesAndWhatHappensOnTheWayOut) {
  using K = SessionOutcome::Kind;
  struct Case {
    const char* name;
    std::vector<Step> script;
    K want;
    std::vector<std::string> events;  // without draws
  };
  // The order of "save" and "restore" is what tells the ways out apart: y saves first, Control+c
  // gives the terminal back first. In the Enter case, Space plays 3000 frames either side of the
  // side's start at 10000, hence 7000 to 13000, and nothing was edited, so there is no save.
  const Case cases[] = {
      {"q before any change leaves at once", {ch(U'q')}, K::Quit, {"restore"}},
      {"q after an edit asks; y leaves having saved",
       {code(KeyCode::Right), ch(U'q'), ch(U'y')},
       K::Quit,
       {"save", "restore"}},
      {"any other answer to the question stays",
       {code(KeyCode::Right), ch(U'q'), ch(U'n'), ch(U'q'), ch(U'y')},
       K::Quit,
       {"save", "restore"}},
      {"Control+c gives the terminal back, then saves",
       {code(KeyCode::Right), ctrl_c()},
       K::Quit,
       {"restore", "save"}},
      {"Control+c in the side map", {ch(U'm'), code(KeyCode::Down), ctrl_c()}, K::Quit, {"restore"}},
      {"Control+c in the quit question",
       {code(KeyCode::Left), ch(U'q'), ctrl_c()},
       K::Quit,
       {"restore", "save"}},
      {"Control+c while the screen is too small", {code(KeyCode::Right), resize(60, 20), ctrl_c()}, K::Quit,
       {"restore", "save"}},
      {"Enter on complete sides writes", {ch(U' '), code(KeyCode::Enter)}, K::Write,
       {"play 0 7000 13000", "stop", "restore"}},
      {"plain c, upper-case Q and releases do nothing",
       {ch(U'c'), ch(U'Q'), release(U'q'), ch(U'q')},
       K::Quit,
       {"restore"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh run for each case, so the journal starts empty and the session has no earlier edits.
    ScreenRun run;
    auto got = run.go(c.script);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->kind, c.want);
    EXPECT_EQ(got->report.has_value(), c.want == K::Write);
    EXPECT_EQ(run.events_without_draws(), c.events);
  }
}

TEST(RunReviewScreen, DrawsOnceAtTheStartAndAfterEveryEventButNotWhenIdle) {
  ScreenRun run;
  // The two waits after the edit add up to 60 ms, well short of the autosave's 500 ms, so no save
  // can cause a draw here.
  auto got = run.go({wait(), wait(), code(KeyCode::Right), release(U'x'), resize(100, 30), wait(), wait(), ch(U'q'),
                     ch(U'y')});
  ASSERT_TRUE(got);
  // Start, Right, the release, the resize, q (the question); y leaves without drawing.
  EXPECT_EQ(run.terminal->frames.size(), 5U);
  EXPECT_EQ(run.terminal->frames[3].width(), 100);
  // Messages stand on the second row from the bottom: row 28 of 30 here, row 22 of 24 in the tests
  // at the normal size.
  EXPECT_NE(run.terminal->frames[4].row_text(28).find("Quit without writing tracks?"), std::string::npos);
}

TEST(RunReviewScreen, KeysDoNothingWhileTheScreenIsTooSmallAndItComesBackAsItWas) {
  ScreenRun run;
  // A copy taken before the run, since the session is edited in place.
  const auto sides = run.session.review.sides;
  // Every kind of key: moves, gaps, add, delete, undo, zoom, scroll, play, map, write, y.
  auto got = run.go({resize(79, 24), code(KeyCode::Right, false, /*control=*/true), code(KeyCode::Down),
                     code(KeyCode::Tab), ch(U']'), ch(U'a'), ch(U'd'), ch(U'u'), ch(U'+'), ch(U'>'), ch(U' '),
                     ch(U'm'), ch(U'y'), code(KeyCode::Enter), resize(80, 24), ch(U'q')});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->kind, SessionOutcome::Kind::Quit);
  // Nothing played, nothing changed, so nothing was saved; q left at once.
  EXPECT_EQ(run.events_without_draws(), std::vector<std::string>{"restore"});
  EXPECT_TRUE(core::sides_equal(run.session.review.sides, sides));
  const auto& frames = run.terminal->frames;
  ASSERT_GE(frames.size(), 3U);
  EXPECT_NE(frames[1].row_text(12).find("Terminal too small: Varnalo needs 80×24, this is 79×24"), std::string::npos);
  // The last frame but one belongs to Enter, the final key sent while small; none of the keys
  // before it changed the line.
  EXPECT_EQ(frames[frames.size() - 2].row_text(12), frames[1].row_text(12));
  // The last frame comes from growing back, as q draws nothing. Its equality with the first shows
  // that selection, zoom and map did not change unseen.
  EXPECT_TRUE(same_frame(frames.back(), frames[0]));
}

TEST(RunReviewScreen, QLeavesWhileTheScreenIsTooSmallWhateverTheMode) {
  using K = SessionOutcome::Kind;
  struct Case {
    const char* name;
    std::vector<Step> script;
    std::vector<std::string> events;  // without draws
  };
  // In the last case the order of events proves that y was ignored: leaving through y would give
  // "save" before "restore", while q on a small screen gives "restore" first.
  const Case cases[] = {
      {"without a change", {resize(79, 24), ch(U'q')}, {"restore"}},
      // The question can't be seen: q leaves without it, and the cuts are saved.
      {"after an edit", {code(KeyCode::Right), resize(120, 23), ch(U'q')}, {"restore", "save"}},
      {"in the side map", {ch(U'm'), resize(79, 24), ch(U'q')}, {"restore"}},
      {"in the quit question, where y does nothing",
       {code(KeyCode::Right), ch(U'q'), resize(79, 24), ch(U'y'), ch(U'q')},
       {"restore", "save"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenRun run;
    auto got = run.go(c.script);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->kind, K::Quit);
    EXPECT_EQ(run.events_without_draws(), c.events);
  }
}

TEST(RunReviewScreen, TheQuitQuestionComesBackWhenTheScreenGrows) {
  ScreenRun run;
  auto got = run.go({code(KeyCode::Right), ch(U'q'), resize(79, 24), ch(U'y'), code(KeyCode::Enter),
                     resize(80, 24), ch(U'n'), ctrl_c()});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->kind, SessionOutcome::Kind::Quit);
  const auto& frames = run.terminal->frames;
  // Start, Right, q, the shrink, y, Enter, the growth, n.
  ASSERT_EQ(frames.size(), 8U);
  EXPECT_NE(frames[2].row_text(22).find("Quit without writing tracks?"), std::string::npos);
  // Frame 6 is drawn on growing back and frame 2 is the question as first asked, so neither y nor
  // Enter answered it in between.
  EXPECT_TRUE(same_frame(frames[6], frames[2]));
  EXPECT_EQ(frames[7].row_text(22), std::string(80, ' '));
}

TEST(RunReviewScreen, AutosaveHalfASecondAfterTheLastChangeAndAFailureShowsAtOnce) {
  std::vector<Step> script{code(KeyCode::Right)};
  // 40 waits make 1200 ms. The save falls due at the 17th, leaving 23 waits, or 690 ms, in which a
  // second autosave half a second later would show up.
  for (int i = 0; i < 40; ++i) script.push_back(wait());
  script.push_back(ctrl_c());

  ScreenRun run;
  run.journal->save_error = "disk full";
  auto got = run.go(script);
  // A failed save is not an error of the screen: the run still ends with an outcome.
  ASSERT_TRUE(got);
  // The edit came at 0 ms; polls are 30 ms, so the first tick at or past 500 ms saves.
  ASSERT_FALSE(run.journal->save_times.empty());
  // 16 polls reach 480 ms, which is too early; the 17th reaches 510 ms.
  EXPECT_EQ(run.journal->save_times[0] - TimePoint{}, std::chrono::milliseconds(510));
  const auto& ev = run.journal->events;
  const auto save = std::find(ev.begin(), ev.end(), "save");
  ASSERT_NE(save, ev.end());
  // Start and the edit drew; then the failed autosave drew once more, unasked.
  EXPECT_EQ(std::vector<std::string>(ev.begin(), save), (std::vector<std::string>{"draw", "draw"}));
  EXPECT_EQ(run.terminal->frames.size(), 3U);
  // The two blanks at the end of the 36 characters check that the message stops after the error
  // text.
  EXPECT_EQ(run.terminal->frames[2].row_text(22).substr(0, 36), " couldn't save the cuts: disk full  ");
  EXPECT_EQ(run.journal->saves, 2);  // the autosave and the last try on the way out
}

TEST(RunReviewScreen, RedrawsWhilePlayingAndOnceMoreWhenPlaybackEnds) {
  ScreenRun run;
  auto got = run.go({ch(U' '), wait(), wait(), then([](Journal& j, Size&) { j.position.reset(); }), wait(), wait(),
                     ctrl_c()});
  ASSERT_TRUE(got);
  const auto& frames = run.terminal->frames;
  // Start, the play key, two quiet polls while playing, one after it ended.
  ASSERT_EQ(frames.size(), 5U);
  // 21 counts bytes, not columns: the dot takes two bytes in UTF-8, so the notice is 20 columns
  // wide.
  EXPECT_EQ(frames[3].row_text(22).substr(0, 21), " Playing · Esc stops");
  EXPECT_EQ(frames[4].row_text(22), std::string(80, ' '));
}

TEST(RunReviewScreen, AsksForPeaksOncePerView) {
  // A 5 s side: its view is short enough for peaks.
  fixture::FileSpec file;
  file.frames = 10000;
  ScreenRun run(complete_side(1000, 6000), file);
  run.journal->peak_pair = core::review::PeakPair{-0.25F, 0.25F};
  auto got = run.go({resize(80, 24), code(KeyCode::Up), wait(), ch(U'+'), release(U'+'), ch(U'+'), ctrl_c()});
  ASSERT_TRUE(got);
  // Start, resize, Up, the first +, its release and the second + each draw; the wait and Control+c
  // do not. Three of these six show a new view.
  EXPECT_EQ(run.terminal->frames.size(), 6U);
  // The first view, then one per zoom step; redraws of a view read nothing.
  EXPECT_EQ(run.journal->peak_requests, 3);
}

TEST(RunReviewScreen, TerminalErrorsEndTheScreenAfterGivingItBackAndSaving) {
  struct Case {
    const char* name;
    std::vector<Step> script;
    std::optional<std::size_t> fail_draw_at;
    std::string want;
    std::vector<std::string> events;
  };
  // Draws are kept in these lists, and the failing one is among them. The first case has no "save"
  // because nothing was edited before the failure.
  const Case cases[] = {
      {"the first draw", {}, 1, "draw failed", {"draw", "restore"}},
      {"a later draw", {code(KeyCode::Right)}, 2, "draw failed", {"draw", "draw", "restore", "save"}},
      {"polling", {code(KeyCode::Right), Step{std::nullopt, {}, "input failed"}}, std::nullopt, "input failed",
       {"draw", "draw", "restore", "save"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenRun run;
    // Built here instead of through go(), because `fail_draw_at` must be set before the loop makes
    // its first draw.
    run.terminal.emplace(run.journal, c.script);
    run.terminal->fail_draw_at = c.fail_draw_at;
    auto got = run_review_screen(run.session, *run.terminal);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.want);
    EXPECT_EQ(run.journal->events, c.events);
  }
}

TEST(RunReviewScreen, ABrokenInvariantGivesTheTerminalBackThroughTheHook) {
  ScreenRun run;
  auto got = run.go({then([](Journal& j, Size&) {
                       j.events.emplace_back("handler");
                       run_restore_hooks();
                     }),
                     ctrl_c()});
  ASSERT_TRUE(got);
  // The first "restore" comes from the hook, the second from the loop's usual way out, so a
  // terminal must accept being restored twice.
  EXPECT_EQ(run.events_without_draws(), (std::vector<std::string>{"handler", "restore", "restore"}));
  // Once the screen has returned its hook is gone.
  run_restore_hooks();
  EXPECT_EQ(run.terminal->restores, 2);
}

TEST(RunReviewScreen, ABrokenInvariantThatIsCaughtStillGivesTheTerminalBack) {
  struct BrokenPeaks final : core::review::PeakProvider {
    std::optional<std::vector<core::review::PeakPair>> load_peaks(std::size_t, std::uint64_t, std::uint64_t,
                                                                  std::size_t) override {
      throw std::logic_error("peak slot past the sources");
    }
  };
  fixture::FileSpec file;
  file.frames = 10000;  // a short side, so the first frame asks for peaks
  ScreenRun run(complete_side(1000, 6000), file);
  // Swapped in after the session is built, replacing the provider that the fixture gave it.
  run.session.peaks = std::make_unique<BrokenPeaks>();
  run.terminal.emplace(run.journal, std::vector<Step>{ctrl_c()});
  EXPECT_THROW((void)run_review_screen(run.session, *run.terminal), std::logic_error);
  // There is no "draw" in the list: the exception comes while the first frame is being made,
  // before the terminal gets it, and Control+c is not reached.
  EXPECT_EQ(run.journal->events, std::vector<std::string>{"restore"});
}

}  // namespace
}  // namespace varnalo::cli::review
