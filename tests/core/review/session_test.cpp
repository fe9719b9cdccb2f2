// The review session with fake playback, saver, peaks and clock.
#include "core/review/session.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/release_ref.h"
#include "tests/support/review_fixtures.h"

namespace varnalo::core::review {
namespace {

using namespace std::chrono_literals;
using test::review::frames;
using test::review::recording;
using test::review::SideSpec;
using K = ScreenAction::Kind;

// What the fakes record and what they are told to answer. The session owns the fakes, so a test
// reaches them only through this shared record: it sets an error or a time here and reads the
// calls back.
struct Log {
  // Recording index, first frame and end frame of each request, including those answered with an
  // error.
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> plays;
  // Returned from play_range as it is; nullopt means that playing worked.
  std::optional<std::string> play_error;
  int stops = 0;
  std::optional<PlaybackPosition> position;

  // A copy of the sides at each attempt to save, failed ones included, so its size counts attempts
  // and not successes.
  std::vector<std::vector<SideState>> saves;
  std::optional<std::string> save_error;

  // Recording index, first frame, end frame and column count of the requests that got past the
  // session's own memory.
  std::vector<std::tuple<std::size_t, std::uint64_t, std::uint64_t, std::size_t>> peak_requests;
  bool peaks_fail = false;

  // Stands still until a test moves it, so no result depends on how fast the test runs.
  TimePoint now{};
};

class FakePlayback final : public Playback {
 public:
  explicit FakePlayback(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  std::optional<std::string> play_range(std::uint64_t recording_index, std::uint64_t first,
                                        std::uint64_t end) override {
    // Recorded before the answer is given, so a refused request is seen too.
    log_->plays.emplace_back(recording_index, first, end);
    return log_->play_error;
  }
  void stop_playback() override { ++log_->stops; }
  std::optional<PlaybackPosition> playback_position() const override { return log_->position; }

 private:
  std::shared_ptr<Log> log_;
};

class FakeSaver final : public CutSaver {
 public:
  explicit FakeSaver(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  std::expected<void, std::string> save_cuts(const ReviewState& review) override {
    // Has to come before the error is returned. The tests on failing saves count these entries to
    // show that nothing was retried.
    log_->saves.push_back(review.sides);
    if (log_->save_error) return std::unexpected(*log_->save_error);
    return {};
  }

 private:
  std::shared_ptr<Log> log_;
};

class FakePeaks final : public PeakProvider {
 public:
  explicit FakePeaks(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  std::optional<std::vector<PeakPair>> load_peaks(std::size_t index, std::uint64_t first, std::uint64_t end,
                                                  std::size_t columns) override {
    log_->peak_requests.emplace_back(index, first, end, columns);
    if (log_->peaks_fail) return std::nullopt;
    // The same pair in each column. The tests look at how many columns come back and at what was
    // asked for, not at the shape.
    return std::vector<PeakPair>(columns, PeakPair{-0.5F, 0.5F});
  }

 private:
  std::shared_ptr<Log> log_;
};

class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  TimePoint now() const override { return log_->now; }

 private:
  std::shared_ptr<Log> log_;
};

// A session with its four fakes sharing one Log. `log` must stay declared above `session`: members
// are initialised in that order, and the fakes built for the session copy the pointer.
struct Fixture {
  std::shared_ptr<Log> log = std::make_shared<Log>();
  ReviewSession session;

  // 4242 is the release id, which shows up again in the footer and nowhere else in the fixture.
  explicit Fixture(ReviewState review)
      : session(create_review_session(std::move(review), 4242, std::make_unique<FakePlayback>(log),
                                      std::make_unique<FakeSaver>(log), std::make_unique<FakePeaks>(log),
                                      std::make_unique<FakeClock>(log))) {}

  SessionOutcome act(ScreenAction a) { return apply_screen_action(session, a); }
  SessionOutcome act(K kind) { return act(ScreenAction::of(kind)); }
  // Passes the Log's time by hand. FakeClock gives the session the same value, so the time of an
  // edit and the time of a tick are on one scale.
  void tick() { autosave_tick(session, log->now); }
};

// A 100 s side from 10 s into a 300 s recording, cuts at 40 s and 70 s; a second side on
// another recording. Side A's first cut is flagged and both sides' mappings are doubted.
ReviewState two_recordings() {
  // Times are in seconds and frames at 44100 Hz. The gap from 50 s to 51 s on the first recording
  // is the one that the NextGap test jumps to from the cut at 40 s.
  AnalysisReport r = test::review::report(
      {recording(300, {{50, 51, 30}}, 44100, "a.wav"), recording(200, {{80, 81, 30}}, 44100, "b.wav")},
      {SideSpec{"A", 0, 10, 110, {40, 70}, {true, false}}, SideSpec{"B", 1, 20, 180, {100}}});
  // Set by hand after the report is built; the write and side map tests need flags on both sides
  // to show that they are all cleared.
  r.sides[0].mapping_flagged = true;
  r.sides[1].mapping_flagged = true;
  r.sides[1].start_flagged = true;
  return review_from_analysis(std::move(r), {});
}

// Both sides lie on recording 0, which is the case where swapping two sides has nothing to
// exchange.
ReviewState one_recording() {
  return test::review::review({recording(300)}, {SideSpec{"A", 0, 10, 110, {40, 70}}, SideSpec{"B", 0, 120, 290, {}}});
}

TEST(ReviewSession, StartsInNormalModeWithTheReleaseFooter) {
  Fixture f(two_recordings());
  EXPECT_EQ(f.session.footer, attribution_line(4242));
  EXPECT_EQ(f.session.mode, SessionMode::Normal);
  EXPECT_EQ(f.session.zoom, 0U);
  EXPECT_FALSE(f.session.view_start.has_value());
  EXPECT_FALSE(f.session.status.has_value());
  EXPECT_FALSE(f.session.dirty);
}

// view_start holds a place the user scrolled to; without it the view is worked out from the
// marker. Playing, stopping and scrolling leave it alone, other keys drop it, even one with no
// action of its own.
TEST(ReviewSession, EveryKeyClearsTheStatusAndMostMakeTheViewFollowTheMarker) {
  struct Case {
    ScreenAction action;
    bool keeps_view;
  };
  const Case cases[] = {
      {ScreenAction::of(K::None), false},    {ScreenAction::of(K::Up), false},
      {ScreenAction::of(K::ZoomIn), false},  {ScreenAction::of(K::Yes), false},
      {ScreenAction::play(-1, 1), true},     {ScreenAction::of(K::Escape), true},
      {ScreenAction::scroll(0.0), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.action.kind));
    Fixture f(two_recordings());
    // Both are set before the key, so that clearing the one and keeping the other can be told
    // apart from never having had them.
    f.session.view_start = frames(30);
    f.session.status = "old news";
    f.act(c.action);
    EXPECT_FALSE(f.session.status.has_value());
    EXPECT_EQ(f.session.view_start.has_value(), c.keeps_view);
  }
}

// The view's width is the span shifted right by the zoom level. 104 s are 4586400 frames: level 7
// shows 35831 of them, while level 8 would show 17915, which is under half a second, so the zoom
// stops at 7.
TEST(ReviewSession, ZoomHalvesTheViewDownToHalfASecond) {
  Fixture f(two_recordings());
  // Margin 2 s each side: the span is 8 s to 112 s, 104 s.
  const std::uint64_t span = frames(104);
  ViewWindow v = view_window(f.session);
  EXPECT_EQ(v.first, frames(8));
  EXPECT_EQ(v.end, frames(112));

  std::vector<bool> has_peaks;
  for (int i = 0; i < 10; ++i) {
    // Asked before zooming in, so entry i belongs to level i, up to level 7. The first levels are
    // wider than ten seconds and give nothing.
    has_peaks.push_back(view_peaks(f.session, 160).has_value());
    f.act(K::ZoomIn);
    v = view_window(f.session);
    EXPECT_EQ(v.end - v.first, span >> f.session.zoom);
  }
  EXPECT_EQ(f.session.zoom, 7U);  // another halving would show less than 22 050 frames
  // 104, 52, 26, 13 s give no peaks; 6.5 s and narrower do.
  EXPECT_EQ(has_peaks, (std::vector<bool>{false, false, false, false, true, true, true, true, true, true}));

  // Two more than are needed to get back from level 7, which shows that zooming out stops at 0 and
  // doesn't wrap round.
  for (int i = 0; i < 9; ++i) f.act(K::ZoomOut);
  EXPECT_EQ(f.session.zoom, 0U);
}

TEST(ReviewSession, ZoomStopsBelowTheWidthOfTheFrameType) {
  // A recording that claims a rate of 1 Hz would let the view halve for ever.
  Fixture f(test::review::review({recording(2e12, {}, 1)}, {SideSpec{"A", 0, 0, 1.8e12, {9e11}, {}, std::nullopt}}));
  // At this rate the half-second limit is less than one frame and never stops the halving.
  // Shifting a 64-bit number by 64 or more is undefined in C++, so the level needs its own bound.
  for (int i = 0; i < 100; ++i) f.act(K::ZoomIn);
  EXPECT_LT(f.session.zoom, 64U);
  const ViewWindow v = view_window(f.session);
  EXPECT_LE(v.first, v.end);
}

TEST(ReviewSession, TheViewCentresTheMarkerAndScrollsWithinTheSpan) {
  Fixture f(two_recordings());
  for (int i = 0; i < 3; ++i) f.act(K::ZoomIn);  // 13 s wide
  // The same shift the session uses, 573300 frames, so the expected places below are exact and not
  // rounded from seconds.
  const std::uint64_t width = frames(104) >> 3;
  f.act(K::Down);  // the cut at 40 s
  ViewWindow v = view_window(f.session);
  // 40 s less half of 13 s puts the left edge at 33.5 s, with the cut in the middle.
  EXPECT_EQ(v.first, frames(40) - width / 2);

  f.act(K::Up);  // the start, 10 s: the view stops at the span's start
  // Centred on 10 s the view would begin at 3.5 s, outside the span, so it is moved to 8 s and the
  // marker is no longer in the middle.
  EXPECT_EQ(view_window(f.session).first, frames(8));
  f.act(ScreenAction::scroll(-0.5));
  EXPECT_EQ(view_window(f.session).first, frames(8));
  f.act(ScreenAction::scroll(0.5));
  // The scroll amount is a fraction of the view's width: 0.5 moves it by half, 286650 frames.
  EXPECT_EQ(view_window(f.session).first, frames(8) + (width + 1) / 2);
  // Must leave the view where it is. Turning a NaN into a frame number is undefined, so it has to
  // be caught before the conversion.
  f.act(ScreenAction::scroll(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_EQ(view_window(f.session).first, frames(8) + (width + 1) / 2);
  // Far more than a 64-bit frame number can hold, so the amount has to be limited before it is
  // converted, not after.
  f.act(ScreenAction::scroll(1e300));
  EXPECT_EQ(view_window(f.session).end, frames(112));  // clamped to the span's end
}

// The last answer is kept together with what was asked: recording, range and columns. A change in
// one of these asks the provider again, and a repeat doesn't.
TEST(ReviewSession, RemembersTheLastWaveformAnswer) {
  Fixture f(two_recordings());
  // Four halvings bring 104 s down to 6.5 s, narrow enough for the provider to be asked at all.
  for (int i = 0; i < 4; ++i) f.act(K::ZoomIn);
  ASSERT_TRUE(view_peaks(f.session, 160).has_value());
  // Same view and same columns, so this one is answered from memory and the request count stays at
  // 1.
  ASSERT_TRUE(view_peaks(f.session, 160).has_value());
  EXPECT_EQ(f.log->peak_requests.size(), 1U);
  const ViewWindow v = view_window(f.session);
  EXPECT_EQ(f.log->peak_requests[0], std::make_tuple(std::size_t{0}, v.first, v.end, std::size_t{160}));

  EXPECT_EQ(view_peaks(f.session, 80)->size(), 80U);  // another column count asks again
  EXPECT_EQ(f.log->peak_requests.size(), 2U);

  f.log->peaks_fail = true;
  // The zoom level is kept when the side changes: 166.4 s at level 4 is 10.4 s, still too wide,
  // and the next step makes it 5.2 s.
  f.act(K::NextSide);  // side B on the other recording: a 166.4 s span
  f.act(K::ZoomIn);    // 5.2 s
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(view_peaks(f.session, 80).has_value());
  EXPECT_EQ(f.log->peak_requests.size(), 3U);  // an absent answer is remembered too
  EXPECT_EQ(std::get<0>(f.log->peak_requests[2]), 1U);

  f.act(K::ZoomOut);  // 10.4 s: wider than ten seconds, nothing is read
  EXPECT_FALSE(view_peaks(f.session, 80).has_value());
  EXPECT_EQ(f.log->peak_requests.size(), 3U);
}

// The range is the marker plus the two offsets in seconds, limited to the recording and not to the
// side. From 1 s, offsets of -3 and 3 give 0 to 4 s; from 299.5 s, -1 and 3 give 298.5 to 300 s.
TEST(ReviewSession, PlaysAroundTheMarkerWithinTheRecording) {
  struct Case {
    const char* name;
    double side_start;
    double side_end;
    bool at_end;  // the end marker is selected, else the start
    double from;
    double to;
    // In frames of the recording, after limiting.
    std::uint64_t want_first;
    std::uint64_t want_end;
  };
  const Case cases[] = {
      {"around the marker", 10, 297, false, -1, 2, frames(9), frames(12)},
      {"before the recording's start", 1, 297, false, -3, 3, 0, frames(4)},
      {"past the recording's end", 290, 299.5, true, -1, 3, frames(298.5), frames(300)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The side under test is on the second recording, so an index of 1 in the request can't come
    // about by default. Its being 300 s long, not 10 s, shows that the right length is used as the
    // limit.
    Fixture f(test::review::review({recording(10), recording(300)},
                                   {SideSpec{"A", 0, 1, 9, {}}, SideSpec{"B", 1, c.side_start, c.side_end, {}}}));
    f.act(K::NextSide);
    // Side B has no cuts, so one step down from the start marker reaches the end marker.
    if (c.at_end) f.act(K::Down);
    f.act(ScreenAction::play(c.from, c.to));
    ASSERT_EQ(f.log->plays.size(), 1U);
    EXPECT_EQ(f.log->plays[0], std::make_tuple(std::uint64_t{1}, c.want_first, c.want_end));
    EXPECT_FALSE(f.session.status.has_value());
  }

  Fixture f(two_recordings());
  f.log->play_error = "the player has stopped";
  f.act(ScreenAction::play(-1, 1));
  // The player's own reason is shown after a fixed opening, and the session carries on.
  EXPECT_EQ(f.session.status, "no sound: the player has stopped");
  f.act(K::Escape);
  // In normal mode Escape stops the sound; it doesn't leave the review.
  EXPECT_EQ(f.log->stops, 1);
  f.log->position = PlaybackPosition{0, 1234};
  ASSERT_TRUE(playhead(f.session).has_value());
  EXPECT_EQ(playhead(f.session)->frame, 1234U);
}

TEST(ReviewSession, EditsGoThroughTheReviewAndShowTheirErrors) {
  Fixture f(two_recordings());
  // A new session has the side's start selected, and that can't be deleted. The refusal arrives as
  // a status text.
  f.act(K::Delete);
  EXPECT_EQ(f.session.status, "select a cut first");
  f.act(K::Down);
  f.act(ScreenAction::move(10));
  // Moves are in milliseconds: 10 ms at 44100 Hz are 441 frames.
  EXPECT_EQ(f.session.review.sides[0].cuts[0].frame, frames(40) + 441);
  EXPECT_TRUE(f.session.dirty);
  f.act(K::NextGap);  // the gap at 50–51 s
  // The cut lands on the end of the gap, where the next track begins, and not on its start or
  // middle.
  EXPECT_EQ(f.session.review.sides[0].cuts[0].frame, frames(51));
  // The move and the jump are separate steps, so it takes two undos to get back to 40 s, and a
  // third finds nothing left.
  f.act(K::Undo);
  f.act(K::Undo);
  EXPECT_EQ(f.session.review.sides[0].cuts[0].frame, frames(40));
  f.act(K::Undo);
  EXPECT_EQ(f.session.status, "nothing to undo");
}

// The question depends on whether the sides differ from those at the start, not on whether a key
// was ever used to edit.
TEST(ReviewSession, QuitAsksOnlyWhenTheSidesChanged) {
  {
    Fixture f(two_recordings());
    EXPECT_EQ(f.act(K::Quit).kind, SessionOutcome::Kind::Quit);
    EXPECT_TRUE(f.log->saves.empty());  // nothing changed, nothing written
  }
  {
    Fixture f(two_recordings());
    f.act(K::Down);
    f.act(ScreenAction::move(100));
    // The sides are back where they began, so quitting doesn't ask, although edits were made in
    // between.
    f.act(K::Undo);
    const SessionOutcome out = f.act(K::Quit);
    EXPECT_EQ(out.kind, SessionOutcome::Kind::Quit);
    EXPECT_TRUE(out.cuts_saved());
  }
  {
    Fixture f(two_recordings());
    f.act(K::Down);
    f.act(ScreenAction::move(100));
    EXPECT_EQ(f.act(K::Quit).kind, SessionOutcome::Kind::Continue);
    EXPECT_EQ(f.session.mode, SessionMode::ConfirmQuit);
    EXPECT_EQ(quit_question(f.session), "Quit without writing tracks? Your cuts are saved. (y/n)");
    // Any other key returns to normal without acting.
    EXPECT_EQ(f.act(ScreenAction::move(100)).kind, SessionOutcome::Kind::Continue);
    EXPECT_EQ(f.session.mode, SessionMode::Normal);
    EXPECT_EQ(f.session.review.sides[0].cuts[0].frame, frames(40) + 4410);
    f.act(K::Quit);
    const SessionOutcome out = f.act(K::Yes);
    EXPECT_EQ(out.kind, SessionOutcome::Kind::Quit);
    // The clock never moved and no tick ran, so autosaving can't be what wrote this entry.
    ASSERT_EQ(f.log->saves.size(), 1U);  // pending edits are saved on the way out
    EXPECT_EQ(f.log->saves[0][0].cuts[0].frame, frames(40) + 4410);
  }
}

// The check for missing cuts comes before anything is changed. A refused write must therefore
// leave the flags, the undo list and the playback as they were, so the user can go on from the
// same place.
TEST(ReviewSession, WriteRefusesIncompleteSidesAndKeepsEverything) {
  Fixture f(two_recordings());
  f.act(K::NextSide);
  f.act(K::Down);
  f.act(K::Delete);  // side B one cut short
  // Deleting the cut already made an undo step, so the size is compared with this value and not
  // with 0.
  const std::size_t undo = f.session.review.undo.size();
  const SessionOutcome out = f.act(K::Write);
  EXPECT_EQ(out.kind, SessionOutcome::Kind::Continue);
  EXPECT_EQ(f.session.status, "side B needs 1 more cut");
  EXPECT_EQ(f.session.review.undo.size(), undo);
  EXPECT_TRUE(f.session.review.sides[0].cuts[0].flagged);
  EXPECT_TRUE(f.session.review.sides[1].start_flagged);
  EXPECT_EQ(f.log->stops, 0);
}

// Writing accepts all doubts at once: the flags are cleared, the cuts are saved, and the report
// handed out is built from the cleared state.
TEST(ReviewSession, WriteClearsEveryFlagStopsPlaybackAndSavesFirst) {
  Fixture f(two_recordings());
  const SessionOutcome out = f.act(K::Write);
  ASSERT_EQ(out.kind, SessionOutcome::Kind::Write);
  ASSERT_TRUE(out.report.has_value());
  EXPECT_TRUE(out.cuts_saved());
  for (const SideReport& side : out.report->sides) {
    EXPECT_FALSE(side.mapping_flagged);
    EXPECT_FALSE(side.start_flagged);
    // Track flags follow from the flags of cuts and side starts, so one that is still set here
    // means the report was made too early.
    for (const TrackReport& t : side.tracks) EXPECT_FALSE(t.flagged);
  }
  EXPECT_EQ(f.log->stops, 1);
  ASSERT_EQ(f.log->saves.size(), 1U);
  // The saved copy already has the flags cleared, so the clearing comes before the save. Otherwise
  // a resumed review would bring back doubts that were settled.
  EXPECT_FALSE(f.log->saves[0][0].cuts[0].flagged);
  EXPECT_FALSE(f.log->saves[0][1].start_flagged);
  // The clearing is one undo step of the review.
  EXPECT_EQ(f.session.review.undo.size(), 1U);
}

// Keys mean something else in the side map: Up and Down move the row cursor, and Write marks a
// row, or swaps once another row is marked.
TEST(ReviewSession, TheSideMapMarksSwapsAndClearsTheMappingFlags) {
  Fixture f(two_recordings());
  f.act(K::NextSide);
  f.act(K::Map);
  EXPECT_EQ(f.session.mode, SessionMode::SideMap);
  // The map opens on the side that was being reviewed, here the second.
  EXPECT_EQ(f.session.map_cursor, 1U);
  f.act(K::Down);
  EXPECT_EQ(f.session.map_cursor, 1U);  // not beyond the last side
  f.act(K::Up);
  // The second Up at row 0 has no effect; the cursor is unsigned and must not wrap below 0.
  f.act(K::Up);
  EXPECT_EQ(f.session.map_cursor, 0U);
  f.act(ScreenAction::move(100));  // nothing in the side map
  EXPECT_EQ(f.session.review.undo.size(), 0U);

  f.act(K::Write);
  EXPECT_EQ(f.session.mode, SessionMode::SideMapMarked);
  EXPECT_EQ(f.session.marked_row, 0U);
  f.act(K::Write);  // the same row again unmarks it
  EXPECT_EQ(f.session.mode, SessionMode::SideMap);

  f.act(K::Write);
  f.act(K::Down);
  f.act(K::Write);  // swaps side 0 and side 1
  EXPECT_EQ(f.session.mode, SessionMode::SideMap);
  EXPECT_EQ(f.session.map_cursor, 1U);
  // The swap exchanges which recording each side is on. The sides keep their places in the list,
  // and the cursor stays on the second row.
  EXPECT_EQ(f.session.review.sides[0].file_index, 1U);
  EXPECT_EQ(f.session.review.sides[1].file_index, 0U);
  EXPECT_TRUE(f.session.dirty);

  f.act(K::Escape);
  EXPECT_EQ(f.session.mode, SessionMode::Normal);
  EXPECT_EQ(f.log->stops, 0);  // Escape in the side map only closes it
}

// Closing the map, by Quit as well as by Map, accepts the mapping. The flags of both sides are
// cleared in one undo step, and no step is made if none was set.
TEST(ReviewSession, LeavingTheSideMapClearsMappingFlagsOrReportsNothingToSwap) {
  {
    Fixture f(two_recordings());
    f.act(K::Map);
    f.act(K::Quit);  // closes the map, does not quit
    EXPECT_EQ(f.session.mode, SessionMode::Normal);
    EXPECT_FALSE(f.session.review.sides[0].mapping_flagged);
    EXPECT_FALSE(f.session.review.sides[1].mapping_flagged);
    EXPECT_EQ(f.session.review.undo.size(), 1U);
  }
  {
    Fixture f(one_recording());
    f.act(K::Map);
    f.act(K::Write);
    f.act(K::Down);
    f.act(K::Write);
    // Marking works as usual; only the swap itself is refused. The mark is dropped, which takes
    // the map back to its unmarked mode.
    EXPECT_EQ(f.session.status, "one recording holds every side, so there is nothing to swap");
    EXPECT_EQ(f.session.mode, SessionMode::SideMap);
    f.act(K::Map);
    EXPECT_EQ(f.session.mode, SessionMode::Normal);
    EXPECT_TRUE(f.session.review.undo.empty());  // no flag was set
  }
}

// Each edit restarts the 500 ms wait, so steady editing for two seconds doesn't save in between.
TEST(ReviewSession, AutosavesOnce500msAfterTheLastEdit) {
  Fixture f(two_recordings());
  f.act(K::Down);
  const TimePoint t0 = f.log->now;
  // Edits every 100 ms for two seconds, the screen ticking every 30 ms.
  for (auto t = 0ms; t <= 4000ms; t += 10ms) {
    f.log->now = t0 + t;
    // Runs at 0, 100, up to 2000 ms, which makes 21 edits. The last one makes the save due at 2500
    // ms.
    if (t <= 2000ms && t.count() % 100 == 0) f.act(ScreenAction::move(1));
    if (t.count() % 30 == 0) f.tick();
    // 2490 is a multiple of 30, so a tick has just run, 10 ms too soon. The next one, at 2520 ms,
    // is the one that saves.
    if (t == 2490ms) EXPECT_TRUE(f.log->saves.empty());
  }
  ASSERT_EQ(f.log->saves.size(), 1U);
  // Each 1 ms move is rounded to 44 frames by itself, giving 924 frames in all, while a single
  // move of 21 ms would be 926.
  EXPECT_EQ(f.log->saves[0][0].cuts[0].frame, frames(40) + 21 * 44);
  EXPECT_FALSE(f.session.dirty);
}

// A failed save is tried again only after a new edit or when the screen closes, not on each tick,
// so a full disk isn't hit over and over.
TEST(ReviewSession, AFailedSaveIsShownOnceAndNeverClaimedAsSaved) {
  Fixture f(two_recordings());
  f.log->save_error = "no space left on device";
  f.act(K::Down);
  f.act(ScreenAction::move(10));
  f.log->now += 600ms;
  f.tick();
  EXPECT_EQ(f.session.status, "couldn't save the cuts: no space left on device");
  // These ticks cover another 600 ms, longer than the wait for a save, so a retry on a timer would
  // show up in the count.
  for (int i = 0; i < 20; ++i) {
    f.log->now += 30ms;
    f.tick();
  }
  EXPECT_EQ(f.log->saves.size(), 1U);  // not retried until the next change
  // Kept apart from the status, which the next key clears, because the quit question and the
  // outcome still need the reason.
  EXPECT_EQ(f.session.save_error, "no space left on device");

  // The quit question and the outcome say so.
  f.act(K::Quit);
  EXPECT_EQ(quit_question(f.session),
            "Quit without writing tracks? Your cuts could not be saved: no space left on device. (y/n)");
  SessionOutcome out = f.act(K::Yes);
  ASSERT_EQ(out.kind, SessionOutcome::Kind::Quit);
  // Quitting goes ahead in spite of the failure, and the outcome tells the caller that the cuts
  // are not on disk.
  EXPECT_FALSE(out.cuts_saved());
  EXPECT_EQ(out.save_error, "no space left on device");

  // Closing the screen tries once more; a success there makes the outcome true.
  f.log->save_error.reset();
  // Takes the outcome reached so far and returns it brought up to date. The caller must use the
  // returned one, as the old one still carries the error.
  out = close_review_session(f.session, out);
  EXPECT_TRUE(out.cuts_saved());
  EXPECT_EQ(f.log->saves.size(), 2U);
  out = close_review_session(f.session, out);
  EXPECT_EQ(f.log->saves.size(), 2U);  // nothing pending: no further write
}

TEST(ReviewSession, ANewEditAfterAFailedSaveSavesAgain) {
  Fixture f(two_recordings());
  f.log->save_error = "disk full";
  f.act(K::Down);
  f.act(ScreenAction::move(10));
  // Exactly 500 ms after the edit is already enough; the wait need not be exceeded.
  f.log->now += 500ms;
  f.tick();
  f.log->save_error.reset();
  f.act(ScreenAction::move(10));
  f.log->now += 500ms;
  f.tick();
  EXPECT_EQ(f.log->saves.size(), 2U);
  // A successful save removes the earlier error, and the question below goes back to saying that
  // the cuts are saved.
  EXPECT_FALSE(f.session.save_error.has_value());
  EXPECT_EQ(quit_question(f.session), "Quit without writing tracks? Your cuts are saved. (y/n)");
  // Ctrl+C on the screen: close with Quit.
  f.act(ScreenAction::move(10));
  // No key led to this outcome, so it is made by hand and says nothing yet about saving. Closing
  // has to fill that in.
  SessionOutcome out;
  out.kind = SessionOutcome::Kind::Quit;
  out = close_review_session(f.session, out);
  EXPECT_TRUE(out.cuts_saved());
  // The last edit had no tick after it, so this third save comes from closing alone.
  EXPECT_EQ(f.log->saves.size(), 3U);
}

}  // namespace
}  // namespace varnalo::core::review
