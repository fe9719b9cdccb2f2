// The review session: screen actions, the waveform view, modes, playback and autosave.
#include "core/review/session.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "core/base/saturate.h"
#include "core/release_ref.h"

namespace varnalo::core::review {
namespace {

using u64 = std::uint64_t;
// Counted from the latest change of the sides, so a run of quick nudges ends in one save. With
// changes at 0 ms and 300 ms, the first tick at 800 ms or later writes.
constexpr auto kAutosaveDelay = std::chrono::milliseconds(500);
// The waveform is drawn from peaks only up to this many seconds; wider views use the
// analysis's level envelope, which needs no reading.
constexpr double kPeakViewSecs = 10.0;

// A shift by the width of the type or more is undefined; the view is then empty.
u64 shifted(u64 v, std::uint64_t bits) { return bits >= 64 ? 0 : v >> bits; }

class SteadyClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
};

// Holds the record built when the review began and swaps in the current sides on every save, so
// each save rewrites the whole document and not a difference.
class SidecarSaver final : public CutSaver {
 public:
  SidecarSaver(SavedCuts record, std::filesystem::path path) : record_(std::move(record)), path_(std::move(path)) {}

  std::expected<void, std::string> save_cuts(const ReviewState& review) override {
    // The fingerprints and release stay as taken when the review began.
    record_.sides = review.sides;
    auto written = write_saved_cuts(path_, record_);
    // Only the reason is passed on, without the path, because attempt_save puts its own words in
    // front of it for the status line.
    if (!written) return std::unexpected(written.error().reason());
    return {};
  }

 private:
  SavedCuts record_;
  std::filesystem::path path_;
};

// The view, playback and peaks all go through this check. A selection past the sides, which
// includes a review with no sides, is a programming error and throws instead of reading out of
// bounds.
const SideState& selected_side(const ReviewSession& session) {
  const ReviewState& r = session.review;
  if (r.selected_side >= r.sides.size()) throw std::logic_error("session selection past the sides");
  return r.sides[r.selected_side];
}

const AnalyzedFile& side_recording(const ReviewSession& session, const SideState& side) {
  const auto& files = session.review.report.files;
  if (side.file_index >= files.size()) throw std::logic_error("session side on a recording past the list");
  return files[side.file_index];
}

// The stretch of the recording around the selected side, and the view's width at the
// current zoom.
struct ViewSpan {
  u64 start = 0;
  u64 end = 0;
  u64 full = 0;  // end - start
  u64 width = 0;
};

// Widens the side by 2% of its length at both ends, within the recording, then halves the width
// once per zoom step. A side from 1,000,000 to 2,000,000 in a longer recording gets a margin of
// 20,000, so the span is 980,000 to 2,020,000, full is 1,040,000, and zoom 2 gives a width of
// 260,000.
ViewSpan view_span(const ReviewSession& session) {
  const SideState& side = selected_side(session);
  const u64 length = side_recording(session, side).info.frames;
  const u64 margin = saturate_frame(static_cast<double>(sat_sub(side.end, side.start)) * 0.02);
  ViewSpan span;
  span.start = sat_sub(side.start, margin);
  // The outer max matters when the side starts past the recording's end: the span is then empty,
  // where end - start would otherwise wrap around to a huge unsigned number.
  span.end = std::max(span.start, std::min(sat_add(side.end, margin), length));
  span.full = span.end - span.start;
  span.width = shifted(span.full, session.zoom);
  return span;
}

// Moves a frame by a signed distance, stopping at the limits of the unsigned type instead of
// wrapping.
u64 offset_frame(u64 frame, std::int64_t delta) {
  if (delta >= 0) return sat_add(frame, static_cast<u64>(delta));
  // Negating the smallest int64 directly would overflow, so one is added before the negation and
  // again after it as unsigned. For -5 this gives 4 + 1 = 5; for the smallest value it gives 2^63.
  return sat_sub(frame, static_cast<u64>(-(delta + 1)) + 1);
}

void show(ReviewSession& session, const ReviewError& error) { session.status = error.message(); }

// A refused edit is not fatal: its message becomes the status line and the session goes on.
void apply_edit(ReviewSession& session, ReviewAction action) {
  auto done = apply_review_action(session.review, action);
  if (!done) show(session, done.error());
}

// Tests the next zoom step before taking it. With 1,040,000 frames at 44,100 Hz the floor is
// 22,050: step 5 gives 32,500 and is allowed, step 6 would give 16,250 and is refused, so the zoom
// stays at 5.
void zoom_in(ReviewSession& session) {
  const ViewSpan span = view_span(session);
  const std::uint32_t rate = side_recording(session, selected_side(session)).info.sample_rate;
  const u64 half_second = saturate_frame(static_cast<double>(rate) * 0.5);
  // Never narrower than half a second, and never shifted by the type's width.
  if (session.zoom + 1 < 64 && shifted(span.full, session.zoom + 1) >= half_second) ++session.zoom;
}

// Both times are in seconds relative to the selected marker, so a negative from starts before it.
// The end is capped at the recording's length. The player hands back a text only when it could not
// play, and that text goes to the status line.
void play(ReviewSession& session, double from, double to) {
  const SideState& side = selected_side(session);
  const AnalyzedFile& file = side_recording(session, side);
  const auto rate = static_cast<double>(file.info.sample_rate);
  const auto m = static_cast<double>(selected_frame(session.review));
  const u64 first = saturate_frame(m + from * rate);
  const u64 end = std::min(saturate_frame(m + to * rate), file.info.frames);
  if (auto failed = session.player->play_range(side.file_index, first, end))
    session.status = fmt::format("no sound: {}", *failed);
}

// Looks at the same three kinds of flag that write() clears. A new kind of flag has to be added in
// both places, or write() could skip its undo step.
bool any_flag(const ReviewState& review) {
  return std::any_of(review.sides.begin(), review.sides.end(), [](const SideState& s) {
    return s.mapping_flagged || s.start_flagged ||
           std::any_of(s.cuts.begin(), s.cuts.end(), [](const CutState& c) { return c.flagged; });
  });
}

// Works on a copy, so that a report that cannot be built leaves the session's review, flags
// included, as it was. The default outcome returned then is Continue, which keeps the screen open
// with the error in the status line.
SessionOutcome write(ReviewSession& session) {
  ReviewState copy = session.review;
  if (any_flag(copy)) {
    // Has to come before the loop, so that the undo step is taken while the flags are still set.
    push_undo(copy);
    for (SideState& side : copy.sides) {
      side.mapping_flagged = false;
      side.start_flagged = false;
      for (CutState& cut : side.cuts) cut.flagged = false;
    }
  }
  auto report = review_to_report(copy, /*clear_flags=*/true);
  if (!report) {
    show(session, report.error());
    return {};
  }
  session.review = std::move(copy);
  session.player->stop_playback();
  SessionOutcome out;
  out.kind = SessionOutcome::Kind::Write;
  out.report = std::move(*report);
  return out;
}

SessionOutcome quit() {
  SessionOutcome out;
  out.kind = SessionOutcome::Kind::Quit;
  return out;
}

// Handles a key while no popup or question is open. Only Write and an unneeded quit question
// return early with an outcome that ends the session; the other cases fall through to Continue.
SessionOutcome normal_mode(ReviewSession& session, const ScreenAction& action) {
  using K = ScreenAction::Kind;
  using A = ReviewAction::Kind;
  switch (action.kind) {
    case K::NextSide:
      apply_edit(session, ReviewAction::of(A::NextSide));
      break;
    case K::PrevSide:
      apply_edit(session, ReviewAction::of(A::PrevSide));
      break;
    case K::Up:
      apply_edit(session, ReviewAction::of(A::PrevMarker));
      break;
    case K::Down:
      apply_edit(session, ReviewAction::of(A::NextMarker));
      break;
    case K::Move:
      apply_edit(session, ReviewAction::nudge(action.ms));
      break;
    case K::PrevGap:
      apply_edit(session, ReviewAction::of(A::SnapPrevGap));
      break;
    case K::NextGap:
      apply_edit(session, ReviewAction::of(A::SnapNextGap));
      break;
    case K::Add:
      apply_edit(session, ReviewAction::of(A::AddCut));
      break;
    case K::Delete:
      apply_edit(session, ReviewAction::of(A::DeleteCut));
      break;
    case K::Undo:
      apply_edit(session, ReviewAction::of(A::Undo));
      break;
    case K::ZoomIn:
      zoom_in(session);
      break;
    case K::ZoomOut:
      if (session.zoom > 0) --session.zoom;
      break;
    case K::Scroll: {
      // Starts from the clamped view and not from the stored view_start, so scrolling against an
      // edge builds up no hidden distance to scroll back. A fraction of 0.5 at a width of 260,000
      // moves by 130,000 frames.
      const ViewWindow view = view_window(session);
      const double shift = action.fraction * static_cast<double>(view_span(session).width);
      session.view_start = offset_frame(view.first, saturate_i64(shift));
      break;
    }
    case K::Play:
      play(session, action.from, action.to);
      break;
    case K::Escape:
      session.player->stop_playback();
      break;
    case K::Map:
      session.mode = SessionMode::SideMap;
      session.map_cursor = session.review.selected_side;
      break;
    case K::Write:
      return write(session);
    case K::Quit:
      // The question is asked only when the sides differ from those the review began with; edits
      // that were all undone let the user leave at once.
      if (sides_equal(session.review.sides, session.review.initial_sides)) return quit();
      session.mode = SessionMode::ConfirmQuit;
      break;
    case K::Yes:
    case K::None:
      break;
  }
  return {};
}

// Serves both side-map modes. Keys that edit cuts, zoom or play do nothing here, and Quit closes
// the popup instead of leaving the review.
void side_map_mode(ReviewSession& session, const ScreenAction& action) {
  using K = ScreenAction::Kind;
  switch (action.kind) {
    case K::Up:
      if (session.map_cursor > 0) --session.map_cursor;
      return;
    case K::Down:
      // Adding to the cursor instead of subtracting from the size keeps the test right for an
      // empty list, where size() - 1 would wrap.
      if (session.map_cursor + 1 < session.review.sides.size()) ++session.map_cursor;
      return;
    case K::Escape:
    case K::Map:
    case K::Quit:
      // Leaving the side map means the user has checked the order.
      (void)apply_review_action(session.review, ReviewAction::of(ReviewAction::Kind::ClearMapFlags));
      session.mode = SessionMode::Normal;
      return;
    case K::Write:
      // The first press marks the row under the cursor. A second press on the same row takes the
      // mark away, and on another row swaps the two: mark row 0, go down to row 2, press again,
      // and sides 0 and 2 change places. The mark is dropped even when the swap is refused.
      if (session.mode == SessionMode::SideMap) {
        session.mode = SessionMode::SideMapMarked;
        session.marked_row = session.map_cursor;
      } else if (session.map_cursor == session.marked_row) {
        session.mode = SessionMode::SideMap;
      } else {
        apply_edit(session, ReviewAction::swap_sides(session.marked_row, session.map_cursor));
        session.mode = SessionMode::SideMap;
      }
      return;
    case K::NextSide:
    case K::PrevSide:
    case K::Move:
    case K::PrevGap:
    case K::NextGap:
    case K::Add:
    case K::Delete:
    case K::Undo:
    case K::ZoomIn:
    case K::ZoomOut:
    case K::Scroll:
    case K::Play:
    case K::Yes:
    case K::None:
      return;
  }
}

// The failure is kept twice: status is wiped by the next action, while save_error stays until a
// save succeeds, for the quit question and the final outcome.
void attempt_save(ReviewSession& session) {
  auto saved = session.saver->save_cuts(session.review);
  if (saved) {
    session.save_error.reset();
    return;
  }
  session.save_error = saved.error();
  session.status = fmt::format("couldn't save the cuts: {}", saved.error());
}

}  // namespace

// A mutex cannot be moved, so the new object starts with a lock of its own and takes over just the
// key and the peaks.
RememberedPeaks::RememberedPeaks(RememberedPeaks&& other) noexcept
    : key_(std::move(other.key_)), peaks_(std::move(other.peaks_)) {}

RememberedPeaks& RememberedPeaks::operator=(RememberedPeaks&& other) noexcept {
  if (this != &other) {
    // Taking both locks in one step avoids a deadlock when two threads assign in opposite
    // directions. The self-assignment test above is needed because locking the same mutex twice is
    // undefined.
    const std::scoped_lock both(lock_, other.lock_);
    key_ = std::move(other.key_);
    peaks_ = std::move(other.peaks_);
  }
  return *this;
}

// The lock is held while the provider loads, so a second caller with the same request waits and
// then gets the remembered answer instead of loading again.
std::optional<std::vector<PeakPair>> RememberedPeaks::get(const PeakRequest& request, PeakProvider& provider) {
  const std::lock_guard guard(lock_);
  // A remembered absent answer counts too: an unreadable view is not asked for again.
  if (key_ == request) return peaks_;
  peaks_ = provider.load_peaks(request.recording_index, request.first_frame, request.end_frame, request.columns);
  // Set after the load, so that a provider that throws leaves the old key with its old peaks.
  key_ = request;
  return peaks_;
}

std::unique_ptr<Clock> make_steady_clock() { return std::make_unique<SteadyClock>(); }

std::expected<std::unique_ptr<CutSaver>, SavedCutsError> make_cut_saver(
    std::uint64_t release_id, std::span<const std::filesystem::path> recordings, const ReviewState& review) {
  if (recordings.empty()) throw std::logic_error("cut saver without recordings");
  auto record = new_saved_cuts(release_id, recordings, review.sides);
  if (!record) return std::unexpected(std::move(record.error()));
  return std::make_unique<SidecarSaver>(std::move(*record), saved_cuts_path(recordings.front()));
}

// The three services are required and a missing one throws; only the clock has a default.
ReviewSession create_review_session(ReviewState review, std::uint64_t release_id, std::unique_ptr<Playback> player,
                                    std::unique_ptr<CutSaver> saver, std::unique_ptr<PeakProvider> peaks,
                                    std::unique_ptr<Clock> clock) {
  if (!player || !saver || !peaks) throw std::logic_error("review session without its services");
  if (!clock) clock = make_steady_clock();
  ReviewSession session;
  session.review = std::move(review);
  session.footer = attribution_line(release_id);
  // Must read the clock before it is moved into the session further down.
  session.last_change = clock->now();
  session.player = std::move(player);
  session.saver = std::move(saver);
  session.peaks = std::move(peaks);
  session.clock = std::move(clock);
  return session;
}

SessionOutcome apply_screen_action(ReviewSession& session, const ScreenAction& action) {
  using K = ScreenAction::Kind;
  session.status.reset();
  // Scrolling pins the view, and playing or stopping sound leaves it pinned. Every other key, even
  // one that does nothing else, lets the view follow the selected marker again.
  if (action.kind != K::Scroll && action.kind != K::Play && action.kind != K::Escape) session.view_start.reset();
  // Comparing the sides before and after catches a change from any handler, undo and side swaps
  // included, so no handler has to set dirty itself.
  const std::vector<SideState> before = session.review.sides;

  SessionOutcome outcome;
  switch (session.mode) {
    case SessionMode::Normal:
      outcome = normal_mode(session, action);
      break;
    case SessionMode::ConfirmQuit:
      // Any answer closes the question; keys other than Yes are used up here and not carried out
      // as actions.
      session.mode = SessionMode::Normal;
      if (action.kind == K::Yes) outcome = quit();
      break;
    case SessionMode::SideMap:
    case SessionMode::SideMapMarked:
      side_map_mode(session, action);
      break;
  }

  if (!sides_equal(before, session.review.sides)) {
    session.dirty = true;
    session.last_change = session.clock->now();
  }
  // Quit and Write do not wait for the autosave delay: pending changes are saved now, so that the
  // outcome can report whether that worked.
  if (outcome.kind != SessionOutcome::Kind::Continue) {
    save_if_dirty(session);
    outcome.save_error = session.save_error;
  }
  return outcome;
}

void autosave_tick(ReviewSession& session, TimePoint now) {
  if (session.dirty && now - session.last_change >= kAutosaveDelay) save_if_dirty(session);
}

void save_if_dirty(ReviewSession& session) {
  if (!session.dirty) return;
  // Cleared before the attempt, whatever its result; autosave_tick would otherwise try again on
  // every tick after a failure.
  session.dirty = false;
  attempt_save(session);
}

// Unlike save_if_dirty, this also tries again when nothing changed but the last save failed, since
// the cause may have gone by now.
SessionOutcome close_review_session(ReviewSession& session, SessionOutcome outcome) {
  if (session.dirty || session.save_error) {
    session.dirty = false;
    attempt_save(session);
  }
  outcome.save_error = session.save_error;
  return outcome;
}

std::string quit_question(const ReviewSession& session) {
  if (session.save_error)
    return fmt::format("Quit without writing tracks? Your cuts could not be saved: {}. (y/n)", *session.save_error);
  return "Quit without writing tracks? Your cuts are saved. (y/n)";
}

// Centres the view on the selected marker unless it is pinned, then keeps it inside the span. For
// the span 980,000 to 2,020,000 and a width of 260,000, a marker at 1,000,000 asks for 870,000 and
// gets 980,000 to 1,240,000. The upper bound cannot fall below the lower one, as the width is at
// most the full span.
ViewWindow view_window(const ReviewSession& session) {
  const ViewSpan span = view_span(session);
  const u64 wanted = session.view_start ? *session.view_start : sat_sub(selected_frame(session.review), span.width / 2);
  const u64 first = std::clamp(wanted, span.start, span.end - span.width);
  return {first, first + span.width};
}

std::optional<std::vector<PeakPair>> view_peaks(const ReviewSession& session, std::size_t columns) {
  const SideState& side = selected_side(session);
  const std::uint32_t rate = side_recording(session, side).info.sample_rate;
  // At 44,100 Hz the limit is 441,000 frames: a width of 520,000 gives nothing, one of 260,000
  // goes on to the peaks, and exactly ten seconds still counts as narrow enough.
  if (static_cast<double>(view_span(session).width) > static_cast<double>(rate) * kPeakViewSecs) return std::nullopt;
  const ViewWindow view = view_window(session);
  const PeakRequest request{static_cast<std::size_t>(side.file_index), view.first, view.end, columns};
  return session.peak_cache.get(request, *session.peaks);
}

std::optional<PlaybackPosition> playhead(const ReviewSession& session) { return session.player->playback_position(); }

}  // namespace varnalo::core::review
