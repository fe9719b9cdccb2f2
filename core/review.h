// The editable review of a release's cuts: sides, markers, edits, undo, and the way back
// to an analysis report for the export. No input or output of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/analyze.h"
#include "core/saved_cuts.h"
#include "core/split/cuts.h"

namespace varnalo::core {

// The selected marker of a side.
struct Marker {
  enum class Kind { Start, Cut, End };
  Kind kind = Kind::Start;
  std::size_t index = 0;  // Cut only: into the side's cuts

  static Marker start() { return {Kind::Start, 0}; }
  static Marker cut(std::size_t i) { return {Kind::Cut, i}; }
  static Marker end() { return {Kind::End, 0}; }
  bool operator==(const Marker&) const = default;
};

// What one undo restores.
struct UndoStep {
  Marker selection;
  std::vector<SideState> sides;
  std::vector<std::optional<HiddenAudio>> side_extras;
  std::size_t selected_side = 0;
};

struct ReviewState {
  Marker selection;
  std::vector<SideState> sides;  // one per report side, in the report's order
  // The hidden audio after each side's last track; it belongs to the side's place in its
  // recording and moves with it when sides are swapped.
  std::vector<std::optional<HiddenAudio>> side_extras;
  std::size_t selected_side = 0;
  AnalysisReport report;  // the report the review began from; never changed
  // Per side index (not per recording): the listed length of each track, seconds.
  std::vector<std::vector<std::optional<double>>> listed_durations;
  std::vector<SideState> initial_sides;  // as the review began, to tell whether anything changed
  std::vector<UndoStep> undo;            // no depth limit
  split::CutSettings settings;
};

// One edit.
struct ReviewAction {
  enum class Kind {
    NextSide,
    PrevSide,
    NextMarker,
    PrevMarker,
    Nudge,  // ms
    SnapPrevGap,
    SnapNextGap,
    AddCutAt,  // frame
    AddCut,
    DeleteCut,
    SwapSides,  // side_a (the marked row), side_b (the row under the cursor)
    ClearMapFlags,
    Undo,
  };
  Kind kind = Kind::NextSide;
  std::int64_t ms = 0;
  std::uint64_t frame = 0;
  std::size_t side_a = 0;
  std::size_t side_b = 0;

  static ReviewAction of(Kind kind) { return {kind, 0, 0, 0, 0}; }
  static ReviewAction nudge(std::int64_t ms) { return {Kind::Nudge, ms, 0, 0, 0}; }
  static ReviewAction add_cut_at(std::uint64_t frame) { return {Kind::AddCutAt, 0, frame, 0, 0}; }
  static ReviewAction swap_sides(std::size_t a, std::size_t b) { return {Kind::SwapSides, 0, 0, a, b}; }
};

// Why an action or the report was refused; the state is left as it was.
struct ReviewError {
  enum class Kind {
    TooManyCuts,  // side_label, count
    TooFewCuts,   // side_label, count
    NoGap,
    GapPastNeighbour,
    SelectCutFirst,
    NoRoom,
    NothingToSwap,
    NothingToUndo,
  };
  Kind kind = Kind::NoGap;
  std::string side_label;  // "side A", or "the recording" for an unnamed side
  std::uint64_t count = 0;

  // "side A needs 2 more cuts", "no detected gap there", ...
  std::string message() const;
};

// "side {}" with the name, or "the recording" when it is empty.
std::string side_label(const std::string& name);

// Takes the report over. A report without sides, or a side without tracks, is a broken
// invariant.
ReviewState review_from_analysis(AnalysisReport report, const split::CutSettings& settings);

// Rebuilds a review from saved sides, which are outside input: every index and frame is
// checked against the report before it is used. Else the reason they don't fit.
std::expected<ReviewState, std::string> restore_review(AnalysisReport report,
                                                       const split::CutSettings& settings,
                                                       std::vector<SideState> saved);

// An error leaves the state exactly as it was.
std::expected<void, ReviewError> apply_review_action(ReviewState& state, const ReviewAction& action);

// The report for the export: TooManyCuts or TooFewCuts for the first side without exactly
// one cut fewer than its tracks. With `clear_flags` every flag of the report is false.
std::expected<AnalysisReport, ReviewError> review_to_report(const ReviewState& state,
                                                            bool clear_flags);

// The frame of the selected marker.
std::uint64_t selected_frame(const ReviewState& state);
// Moves the selected marker; the caller keeps the frame within marker_bounds. Pushes an
// undo step unless the marker already lies there.
void set_selected_frame(ReviewState& state, std::uint64_t frame);

struct MarkerBounds {
  std::uint64_t lowest = 0;
  std::uint64_t highest = 0;  // may lie below lowest: the marker cannot move
};
// The frames a marker of the selected side may take.
MarkerBounds marker_bounds(const ReviewState& state, Marker marker);

void push_undo(ReviewState& state);

// Same length and equal field by field (confidences as numbers).
bool sides_equal(std::span<const SideState> a, std::span<const SideState> b);

}  // namespace varnalo::core
