// The review session behind the review screen: screen actions become edits, plus the
// waveform view, the modes, the status line, playback around the marker and autosave.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/analyze.h"
#include "core/audio/peaks.h"
#include "core/review.h"
#include "core/review/playback.h"
#include "core/saved_cuts.h"

namespace varnalo::core::review {

// What one key means, handed from the screen to the session.
struct ScreenAction {
  enum class Kind {
    NextSide,
    PrevSide,
    Up,    // previous marker; in the side map, cursor up
    Down,  // next marker; in the side map, cursor down
    Move,  // ms: nudge the selected marker
    PrevGap,
    NextGap,
    Add,
    Delete,
    Undo,
    ZoomIn,
    ZoomOut,
    Scroll,  // fraction of the view width; negative scrolls back
    Play,    // from, to: seconds relative to the selected marker
    Escape,  // stop playback; in the side map, close it
    Map,     // open the side map; in it, close it
    Write,   // write the tracks; in the side map, mark a row or swap
    Quit,    // leave without writing; in the side map, close it
    Yes,     // answer yes to the quit question
    None,    // any other key
  };
  Kind kind = Kind::None;
  std::int64_t ms = 0;
  double fraction = 0.0;
  double from = 0.0;
  double to = 0.0;

  static ScreenAction of(Kind kind) { return {kind, 0, 0.0, 0.0, 0.0}; }
  static ScreenAction move(std::int64_t ms) { return {Kind::Move, ms, 0.0, 0.0, 0.0}; }
  static ScreenAction scroll(double fraction) { return {Kind::Scroll, 0, fraction, 0.0, 0.0}; }
  static ScreenAction play(double from, double to) { return {Kind::Play, 0, 0.0, from, to}; }
};

enum class SessionMode {
  Normal,
  ConfirmQuit,    // asking whether to leave although the cuts changed
  SideMap,        // the side-map popup, no row marked
  SideMapMarked,  // the side map with one row marked for swapping
};

// The result of one action.
struct SessionOutcome {
  enum class Kind { Continue, Quit, Write };
  Kind kind = Kind::Continue;
  std::optional<AnalysisReport> report;  // Write: the report to export
  // Quit and Write: present when the cuts could not be saved, with the reason. A leaving
  // review must never claim its cuts are kept when they are not.
  std::optional<std::string> save_error;

  bool cuts_saved() const { return !save_error; }
};

using TimePoint = std::chrono::steady_clock::time_point;

// The monotonic clock the session reads; tests give a fake.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
};
std::unique_ptr<Clock> make_steady_clock();

// Saves the review's sides in the saved-cuts file.
class CutSaver {
 public:
  virtual ~CutSaver() = default;
  // Nothing, or the reason the save failed.
  virtual std::expected<void, std::string> save_cuts(const ReviewState& review) = 0;
};

// (minimum, maximum) of the samples under one waveform column.
using PeakPair = audio::PeakPair;

// Gives waveform peaks of a recording; absent when they cannot be read.
class PeakProvider {
 public:
  virtual ~PeakProvider() = default;
  virtual std::optional<std::vector<PeakPair>> load_peaks(std::size_t recording_index,
                                                          std::uint64_t first_frame,
                                                          std::uint64_t end_frame,
                                                          std::size_t columns) = 0;
};

// The waveform of one recording, as the real peak provider keeps it.
struct PeakSource {
  std::filesystem::path path;
  std::uint64_t window_frames = 0;  // thirty seconds of the recording's frames
};

// Fingerprints every recording now (the error is the first that cannot be read); the
// saver then writes beside the first recording, keeping those fingerprints.
std::expected<std::unique_ptr<CutSaver>, SavedCutsError> make_cut_saver(
    std::uint64_t release_id, std::span<const std::filesystem::path> recordings, const ReviewState& review);

// One source per recording, paired in order with the report's files; each recording's
// peak cache is opened on first use, and one that failed is not tried again.
std::unique_ptr<PeakProvider> make_peak_provider(std::span<const std::filesystem::path> recordings,
                                                 std::span<const AnalyzedFile> files);

// The key and result of the one remembered waveform request.
struct PeakRequest {
  std::size_t recording_index = 0;
  std::uint64_t first_frame = 0;
  std::uint64_t end_frame = 0;
  std::size_t columns = 0;
  bool operator==(const PeakRequest&) const = default;
};

// One remembered waveform result, so redraws of an unchanged view read nothing.
class RememberedPeaks {
 public:
  RememberedPeaks() = default;
  RememberedPeaks(RememberedPeaks&& other) noexcept;
  RememberedPeaks& operator=(RememberedPeaks&& other) noexcept;

  // The remembered answer for the request, or the provider's, which is then remembered.
  std::optional<std::vector<PeakPair>> get(const PeakRequest& request, PeakProvider& provider);

 private:
  std::mutex lock_;  // "peak cache lock"
  std::optional<PeakRequest> key_;
  std::optional<std::vector<PeakPair>> peaks_;
};

struct ReviewSession {
  std::optional<std::uint64_t> view_start;  // present when scrolled: the view is pinned there
  ReviewState review;
  SessionMode mode = SessionMode::Normal;
  std::size_t marked_row = 0;  // SideMapMarked: the side marked for swapping
  std::size_t map_cursor = 0;  // side-map modes: the side under the cursor
  std::string footer;          // the attribution line of the release
  std::optional<std::string> status;
  TimePoint last_change;  // of the sides
  std::unique_ptr<Playback> player;
  std::unique_ptr<CutSaver> saver;
  std::unique_ptr<PeakProvider> peaks;
  mutable RememberedPeaks peak_cache;
  std::uint32_t zoom = 0;  // how often the view width has been halved
  bool dirty = false;      // the sides changed since they were last saved
  // Why the last save failed; cleared by a save that succeeds. Kept apart from `dirty` so a
  // failure is neither retried on every tick nor forgotten when the review ends.
  std::optional<std::string> save_error;
  std::unique_ptr<Clock> clock;
};

// Without a clock the session reads the steady clock.
ReviewSession create_review_session(ReviewState review, std::uint64_t release_id,
                                    std::unique_ptr<Playback> player, std::unique_ptr<CutSaver> saver,
                                    std::unique_ptr<PeakProvider> peaks, std::unique_ptr<Clock> clock = nullptr);

SessionOutcome apply_screen_action(ReviewSession& session, const ScreenAction& action);

// Saves once the sides have been left alone for 500 ms.
void autosave_tick(ReviewSession& session, TimePoint now);
// Saves when the sides changed since the last save; a failure shows in the status line
// and is not retried until the next change.
void save_if_dirty(ReviewSession& session);
// What the screen does on every way out (Ctrl+C included), after giving back the terminal:
// saves pending edits, tries a failed save once more, and records in the outcome whether
// the cuts are saved.
SessionOutcome close_review_session(ReviewSession& session, SessionOutcome outcome);

// The text of the quit question; it says the cuts are saved only when no save has failed.
std::string quit_question(const ReviewSession& session);

struct ViewWindow {
  std::uint64_t first = 0;
  std::uint64_t end = 0;  // exclusive
};
// The frames of the selected side's recording that the waveform shows.
ViewWindow view_window(const ReviewSession& session);
// Peaks for the view, one pair per column; absent for a view wider than ten seconds or an
// unreadable recording.
std::optional<std::vector<PeakPair>> view_peaks(const ReviewSession& session, std::size_t columns);
// Where the sound is, while something plays.
std::optional<PlaybackPosition> playhead(const ReviewSession& session);

}  // namespace varnalo::core::review
