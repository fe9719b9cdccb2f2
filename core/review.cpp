// The review state: building it, its edits with undo, and the report it gives back.
#include "core/review.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "core/base/saturate.h"

namespace varnalo::core {
namespace {

using u64 = std::uint64_t;
// __int128 is not standard C++; __extension__ keeps pedantic builds from warning about it. nudge
// needs the width to add a signed step to an unsigned 64-bit frame.
__extension__ typedef __int128 Int128;

// Rounds to the nearest frame rather than truncating: 1.5 s at 44100 Hz is frame 66150.
u64 seconds_to_frame(double secs, std::uint32_t rate) {
  return saturate_frame(std::round(secs * static_cast<double>(rate)));
}

// Seconds of a frame, rounded to 1 ms, as the report shows times.
double frame_seconds_ms(u64 frame, std::uint32_t rate) {
  // Frame 100000 at 44100 Hz is 2.26757 s and becomes 2.268. The exact frames stay in the report
  // beside these values.
  return std::round(static_cast<double>(frame) / static_cast<double>(rate) * 1000.0) / 1000.0;
}

// Thrown when the state breaks its own rules, such as an index out of range. Edits the user may
// try but that cannot be done return a ReviewError instead.
[[noreturn]] void broken(const char* what) { throw std::logic_error(what); }

// The reference points into state.report, which the edits leave alone, so it stays valid while
// sides and cuts change.
const AnalyzedFile& recording_of(const ReviewState& state, const SideState& side) {
  if (side.file_index >= state.report.files.size()) broken("review side on a recording past the list");
  return state.report.files[side.file_index];
}

// The reference points into state.sides and goes stale once undo replaces that vector.
SideState& selected(ReviewState& state) {
  if (state.selected_side >= state.sides.size()) broken("review selection past the sides");
  return state.sides[state.selected_side];
}
const SideState& selected(const ReviewState& state) {
  if (state.selected_side >= state.sides.size()) broken("review selection past the sides");
  return state.sides[state.selected_side];
}

// Call this only for a marker of kind Cut; it turns the marker into an index that can be used on
// side.cuts.
std::size_t checked_cut(const SideState& side, const Marker& marker) {
  if (marker.index >= side.cuts.size()) broken("review selection past the cuts");
  return marker.index;
}

// The least distance between two markers: a second, or the side's length divided by
// `parts` when that is less. Never below one frame, so no two markers can coincide.
u64 spacing(const SideState& side, std::uint32_t rate, u64 parts) {
  // A side of 88200 frames in three parts gives 29400, less than a second at 44100 Hz, so that is
  // the spacing. At 441000 frames the share is 147000 and the full second applies.
  const u64 share = sat_sub(side.end, side.start) / parts;
  return std::max<u64>(1, std::min<u64>(rate, share));
}
// A side with n cuts has n + 1 stretches. Sharing its length among them leaves room for all
// markers at this distance, even on a very short side.
u64 moving_spacing(const SideState& side, std::uint32_t rate) {
  return spacing(side, rate, static_cast<u64>(side.cuts.size()) + 1);
}
// Counts the cut about to be added as well, so n cuts give n + 2 stretches.
u64 adding_spacing(const SideState& side, std::uint32_t rate) {
  return spacing(side, rate, static_cast<u64>(side.cuts.size()) + 2);
}

// Where a cut placed at a gap lands: cut_lead before its end, never before its start.
u64 gap_candidate(const audio::Gap& gap, double cut_lead, std::uint32_t rate) {
  // With a lead of 0.5 s, a gap from 10 s to 12 s gives 11.5 s, while one from 10 s to 10.3 s
  // gives its start, 10 s.
  return seconds_to_frame(std::max(gap.start, gap.end - cut_lead), rate);
}

// Leaves the side label and count empty, as only the messages about too many or too few cuts use
// them.
ReviewError simple(ReviewError::Kind kind) { return ReviewError{kind, {}, 0}; }

// Steps from the start through the cuts to the end marker and stays there; unlike the sides,
// markers do not wrap around.
void next_marker(ReviewState& state) {
  const SideState& side = selected(state);
  Marker& m = state.selection;
  switch (m.kind) {
    case Marker::Kind::Start:
      m = side.cuts.empty() ? Marker::end() : Marker::cut(0);
      return;
    case Marker::Kind::Cut:
      m = checked_cut(side, m) + 1 < side.cuts.size() ? Marker::cut(m.index + 1) : Marker::end();
      return;
    case Marker::Kind::End:
      return;
  }
}

void prev_marker(ReviewState& state) {
  const SideState& side = selected(state);
  Marker& m = state.selection;
  switch (m.kind) {
    case Marker::Kind::Start:
      return;
    case Marker::Kind::Cut:
      m = checked_cut(side, m) == 0 ? Marker::start() : Marker::cut(m.index - 1);
      return;
    case Marker::Kind::End:
      // Going back from the end lands on the last cut, or on the start when there are none.
      m = side.cuts.empty() ? Marker::start() : Marker::cut(side.cuts.size() - 1);
      return;
  }
}

std::expected<void, ReviewError> nudge(ReviewState& state, std::int64_t ms) {
  const MarkerBounds b = marker_bounds(state, state.selection);
  // The neighbours leave no permitted place, so the marker stays and the call still succeeds.
  // std::clamp must not be given a low bound above the high one.
  if (b.lowest > b.highest) return {};
  const std::uint32_t rate = recording_of(state, selected(state)).info.sample_rate;
  // Exact: |ms × rate| stays far below 2^127.
  const Int128 delta = static_cast<Int128>(ms) * rate / 1000;
  // The sum is signed, so a step back past frame 0 goes negative and is clamped instead of
  // wrapping. At 44100 Hz a step of -10 ms is -441 frames; fractions of a frame are cut off
  // towards zero.
  const Int128 wanted = static_cast<Int128>(selected_frame(state)) + delta;
  const Int128 clamped = std::clamp<Int128>(wanted, b.lowest, b.highest);
  // The bounds are 64-bit frames, so the clamped value fits. A marker already at its bound does
  // not move and adds no undo step.
  set_selected_frame(state, static_cast<u64>(clamped));
  return {};
}

std::expected<void, ReviewError> snap(ReviewState& state, bool previous) {
  if (state.selection.kind != Marker::Kind::Cut) return std::unexpected(simple(ReviewError::Kind::SelectCutFirst));
  const SideState& side = selected(state);
  const AnalyzedFile& file = recording_of(state, side);
  const u64 cut = side.cuts[checked_cut(side, state.selection)].frame;
  std::optional<u64> best;
  for (const audio::Gap& gap : file.gaps) {
    const u64 c = gap_candidate(gap, state.settings.cut_lead, file.info.sample_rate);
    // A cut must lie strictly inside its side, so gaps that would put it on or past an edge are
    // passed over.
    if (c <= side.start || c >= side.end) continue;
    // Strictly before or after the cut, so that repeating the action goes on to the next gap
    // instead of finding the current one again.
    if (previous ? c >= cut : c <= cut) continue;
    if (!best || (previous ? c > *best : c < *best)) best = c;
  }
  if (!best) return std::unexpected(simple(ReviewError::Kind::NoGap));
  const MarkerBounds b = marker_bounds(state, state.selection);
  // Only the nearest gap is considered. If it breaks the spacing to a neighbour the snap is
  // refused, not moved to the bound, because a cut there would not sit at a gap.
  if (*best < b.lowest || *best > b.highest) return std::unexpected(simple(ReviewError::Kind::GapPastNeighbour));
  set_selected_frame(state, *best);
  return {};
}

std::expected<void, ReviewError> add_cut_at(ReviewState& state, u64 f) {
  SideState& side = selected(state);
  const u64 s = adding_spacing(side, recording_of(state, side).info.sample_rate);
  // The binary search relies on the cuts being in increasing frame order. The new cut goes in at
  // the place found, which keeps that order.
  const auto at = std::lower_bound(side.cuts.begin(), side.cuts.end(), f,
                                   [](const CutState& c, u64 frame) { return c.frame < frame; });
  const auto k = static_cast<std::size_t>(at - side.cuts.begin());
  // The neighbours are the cuts on either side of the insertion place, or the side's own edges
  // where there is no cut.
  const u64 left = k == 0 ? side.start : side.cuts[k - 1].frame;
  const u64 right = k == side.cuts.size() ? side.end : side.cuts[k].frame;
  // The new cut must keep the spacing to both neighbours. With neighbours at 0 and 100000 and a
  // spacing of 25000, frames 25000 to 75000 are accepted. This comes before push_undo, so a
  // refusal leaves no undo step.
  if (f < sat_add(left, s) || sat_add(f, s) > right) return std::unexpected(simple(ReviewError::Kind::NoRoom));
  push_undo(state);
  SideState& edited = selected(state);
  // A cut placed by hand has full confidence, no flag, and is marked as edited.
  edited.cuts.insert(edited.cuts.begin() + static_cast<std::ptrdiff_t>(k), CutState{f, 1.0, false, true});
  state.selection = Marker::cut(k);
  return {};
}

// How much a gap is worth as a cut: its length weighted by its depth (20 dB is full).
double gap_weight(const audio::Gap& gap) {
  // A score of 10 gives 0.5, so a gap of 2 s weighs as much as a 1 s gap with a score of 20 or
  // more.
  const double strength = static_cast<double>(gap.score) / 20.0;
  const double w = !(strength > 0.0) ? 0.0 : std::min(1.0, strength);  // NaN counts as 0
  return (gap.end - gap.start) * w;
}

// Searches the stretch beside the selected marker for the best unused gap and falls back to the
// middle of that stretch. The insertion itself is left to add_cut_at.
std::expected<void, ReviewError> add_cut(ReviewState& state) {
  const SideState& side = selected(state);
  const AnalyzedFile& file = recording_of(state, side);
  const std::uint32_t rate = file.info.sample_rate;
  u64 lo = side.start;
  u64 hi = side.end;
  // Without cuts the stretch is the whole side, whichever marker is selected.
  if (!side.cuts.empty()) {
    switch (state.selection.kind) {
      case Marker::Kind::Start:
        hi = side.cuts.front().frame;
        break;
      case Marker::Kind::Cut: {
        // A selected cut means the stretch after it, up to the next cut or the end of the side.
        const std::size_t i = checked_cut(side, state.selection);
        lo = side.cuts[i].frame;
        hi = i + 1 < side.cuts.size() ? side.cuts[i + 1].frame : side.end;
        break;
      }
      case Marker::Kind::End:
        // Nothing follows the end marker, so it stands for the stretch after the last cut.
        lo = side.cuts.back().frame;
        break;
    }
  }
  const u64 s = adding_spacing(side, rate);
  // A gap that already holds an edge of the side or a cut is used up; without this test the same
  // gap could receive a second cut.
  const auto holds_marker = [&](u64 from, u64 to) {
    if (side.start >= from && side.start <= to) return true;
    if (side.end >= from && side.end <= to) return true;
    return std::any_of(side.cuts.begin(), side.cuts.end(),
                       [&](const CutState& c) { return c.frame >= from && c.frame <= to; });
  };
  std::optional<u64> chosen;
  double best_weight = 0.0;
  for (const audio::Gap& gap : file.gaps) {
    // The start is rounded down and the end up, so a marker within a fraction of a frame of the
    // gap still counts as inside it.
    const u64 from = saturate_frame(std::trunc(gap.start * static_cast<double>(rate)));
    const u64 to = saturate_frame(std::ceil(gap.end * static_cast<double>(rate)));
    if (holds_marker(from, to)) continue;
    const u64 c = gap_candidate(gap, state.settings.cut_lead, rate);
    // The same spacing rule as in add_cut_at, applied here so that a gap too near a marker does
    // not win over a usable one.
    if (c < sat_add(lo, s) || sat_add(c, s) > hi) continue;
    const double w = gap_weight(gap);
    // The first usable gap is taken whatever its weight, even 0. strong_order is a total order, so
    // the comparison has a defined result for every double.
    const auto order = chosen ? std::strong_order(w, best_weight) : std::strong_ordering::greater;
    // Heavier wins; on equal weight the earlier frame, and on equal frames the later gap.
    if (order > 0 || (order == 0 && c <= *chosen)) {
      chosen = c;
      best_weight = w;
    }
  }
  if (!chosen) {
    // Halving the distance rather than the sum avoids overflow. With lo 1000 and hi 5000 the
    // middle is 3000.
    const u64 mid = lo + sat_sub(hi, lo) / 2;
    if (mid < sat_add(lo, s) || sat_add(mid, s) > hi) return std::unexpected(simple(ReviewError::Kind::NoRoom));
    chosen = mid;
  }
  return add_cut_at(state, *chosen);
}

std::expected<void, ReviewError> delete_cut(ReviewState& state) {
  if (state.selection.kind != Marker::Kind::Cut) return std::unexpected(simple(ReviewError::Kind::SelectCutFirst));
  // Checked before push_undo, so an index out of range throws without leaving an undo step.
  const std::size_t i = checked_cut(selected(state), state.selection);
  push_undo(state);
  SideState& side = selected(state);
  side.cuts.erase(side.cuts.begin() + static_cast<std::ptrdiff_t>(i));
  // The cut that moves into the freed place is selected. After deleting the last of three cuts
  // that is cut 1, and after deleting the only one it is the end marker.
  state.selection = side.cuts.empty() ? Marker::end() : Marker::cut(std::min(i, side.cuts.size() - 1));
  return {};
}

// Proposes the cuts of a side afresh on its (new) stretch of its recording.
void place_side_cuts(ReviewState& state, std::size_t index) {
  // The caller must already have set the side's recording, start and end, as the proposal is made
  // from them. The previous cuts, including those edited by hand, are dropped.
  SideState& side = state.sides[index];
  const AnalyzedFile& file = recording_of(state, side);
  const auto rate = static_cast<double>(file.info.sample_rate);
  const split::CutPlacement placed =
      split::place_cuts(static_cast<double>(side.start) / rate, static_cast<double>(side.end) / rate,
                        file.gaps, state.listed_durations.at(index), state.settings);
  side.cuts.clear();
  for (const split::Cut& cut : placed.cuts) {
    // Rounding a position to a frame could pass the end of the recording, so the frame is capped
    // at its length.
    const u64 frame = std::min(seconds_to_frame(cut.position, file.info.sample_rate), file.info.frames);
    side.cuts.push_back(CutState{frame, cut.confidence, cut.flagged, false});
  }
}

std::expected<void, ReviewError> swap_sides(ReviewState& state, std::size_t a, std::size_t b) {
  if (state.report.files.size() < 2) return std::unexpected(simple(ReviewError::Kind::NothingToSwap));
  // An unknown side or a side swapped with itself changes nothing, counts as success and adds no
  // undo step.
  if (a >= state.sides.size() || b >= state.sides.size() || a == b) return {};
  push_undo(state);
  SideState& x = state.sides[a];
  SideState& y = state.sides[b];
  // Only the place on the recordings changes hands. The names, track counts and listed durations
  // stay with their sides.
  std::swap(x.file_index, y.file_index);
  std::swap(x.start, y.start);
  std::swap(x.end, y.end);
  std::swap(x.start_flagged, y.start_flagged);
  // The hidden audio belongs to the recording's stretch, so it moves along with it; side_extras
  // runs parallel to sides.
  std::swap(state.side_extras.at(a), state.side_extras.at(b));
  // The old cuts are frames of the other recording. Both sides must have been exchanged in full
  // before new cuts are proposed.
  place_side_cuts(state, a);
  place_side_cuts(state, b);
  // The flag is cleared on all sides, not only on the two that were swapped.
  for (SideState& side : state.sides) side.mapping_flagged = false;
  // A selected cut may no longer exist among the new cuts, whereas the start marker always does.
  state.selection = Marker::start();
  return {};
}

void clear_map_flags(ReviewState& state) {
  const bool any = std::any_of(state.sides.begin(), state.sides.end(),
                               [](const SideState& s) { return s.mapping_flagged; });
  // Without a flag there is nothing to change, and an undo step would seem to do nothing when
  // taken back.
  if (!any) return;
  push_undo(state);
  for (SideState& side : state.sides) side.mapping_flagged = false;
}

std::expected<void, ReviewError> undo(ReviewState& state) {
  if (state.undo.empty()) return std::unexpected(simple(ReviewError::Kind::NothingToUndo));
  // The step is moved out before pop_back destroys it. It is then gone for good, so an undo cannot
  // itself be undone.
  UndoStep step = std::move(state.undo.back());
  state.undo.pop_back();
  // Selection, sides, extras and selected side go back together, because the indices of the
  // selection only fit the cuts they were saved with.
  state.selection = step.selection;
  state.sides = std::move(step.sides);
  state.side_extras = std::move(step.side_extras);
  state.selected_side = step.selected_side;
  return {};
}

// Equal frames fail too, so no track can have zero length. Without cuts this only tests that the
// start lies before the end.
bool markers_increase(const SideState& side) {
  u64 previous = side.start;
  for (const CutState& cut : side.cuts) {
    if (cut.frame <= previous) return false;
    previous = cut.frame;
  }
  return previous < side.end;
}

// The first failure of the saved sides against the report, as the reason text.
std::optional<std::string> saved_sides_misfit(const AnalysisReport& report, const std::vector<SideState>& saved) {
  if (saved.size() != report.sides.size())
    return fmt::format("they have {} sides, the release {}", saved.size(), report.sides.size());
  for (std::size_t i = 0; i < saved.size(); ++i) {
    const SideState& side = saved[i];
    const SideReport& want = report.sides[i];
    const std::string label = side_label(want.side);
    // This comes first because the index is used on report.files just below.
    if (side.file_index >= report.files.size()) return fmt::format("{} is on a recording that isn't given", label);
    const AnalyzedFile& file = report.files[side.file_index];
    // Increasing markers and an end within the recording together place every cut inside it. The
    // number of cuts is not compared here, as a review may be saved with too many or too few;
    // review_to_report checks that.
    if (side.name != want.side || side.track_count != want.tracks.size() || side.end > file.info.frames ||
        !markers_increase(side))
      return fmt::format("{} doesn't fit the recordings", label);
  }
  for (std::size_t r = 0; r < report.files.size(); ++r) {
    const SideState* previous = nullptr;
    for (const SideState& side : saved) {
      if (side.file_index != r) continue;
      // Compares each side with the one before it on the same recording, so they must be listed in
      // playing order. One side may start at the very frame where the other ends.
      if (previous != nullptr && side.start < previous->end) return std::string("their sides overlap");
      previous = &side;
    }
    if (previous == nullptr) return std::string("they leave a recording unused");
  }
  return std::nullopt;
}

// The hidden audio of the report side that lies where a saved side lies.
std::optional<HiddenAudio> extra_for(const AnalysisReport& report, const SideState& side) {
  // Saved sides may have been swapped onto other recordings. A report side of the same name on
  // this recording is preferred; otherwise the first one there supplies the hidden audio.
  const SideReport* first_on_recording = nullptr;
  for (const SideReport& r : report.sides) {
    if (r.file_index != side.file_index) continue;
    if (r.side == side.name) return r.hidden;
    if (first_on_recording == nullptr) first_on_recording = &r;
  }
  return first_on_recording != nullptr ? first_on_recording->hidden : std::nullopt;
}

// One edge of a track: the side's start, a cut, or the side's end. Neighbouring tracks share the
// edge between them.
struct Boundary {
  u64 frame = 0;
  double confidence = 1.0;
  bool flagged = false;
};

}  // namespace

std::string ReviewError::message() const {
  const auto cuts = [this] { return count == 1 ? "cut" : "cuts"; };
  switch (kind) {
    case Kind::TooManyCuts:
      // The two messages about the number of cuts are the only ones that use side_label and count,
      // which review_to_report fills in.
      return fmt::format("{} has {} {} too many", side_label, count, cuts());
    case Kind::TooFewCuts:
      return fmt::format("{} needs {} more {}", side_label, count, cuts());
    case Kind::NoGap:
      return "no detected gap there";
    case Kind::GapPastNeighbour:
      return "that gap is past the neighbouring marker";
    case Kind::SelectCutFirst:
      return "select a cut first";
    case Kind::NoRoom:
      return "no room for a cut there";
    case Kind::NothingToSwap:
      return "one recording holds every side, so there is nothing to swap";
    case Kind::NothingToUndo:
      return "nothing to undo";
  }
  return "unknown review error";
}

// A release that names no sides has an empty side name, and the messages then speak of the
// recording.
std::string side_label(const std::string& name) {
  return name.empty() ? std::string("the recording") : fmt::format("side {}", name);
}

ReviewState review_from_analysis(AnalysisReport report, const split::CutSettings& settings) {
  if (report.sides.empty()) broken("review of a report without sides");
  ReviewState state;
  for (const SideReport& r : report.sides) {
    // This also guards the tracks.size() - 1 below, which would wrap for a side without tracks.
    if (r.tracks.empty()) broken("review of a side without tracks");
    SideState side;
    side.name = r.side;
    side.file_index = r.file_index;
    side.start = r.start_frame;
    side.end = r.end_frame;
    side.track_count = r.tracks.size();
    side.mapping_flagged = r.mapping_flagged;
    side.start_flagged = r.start_flagged;
    // The cut frames are the tracks' start frames; the proposals give confidence and flag.
    const std::size_t n = std::min(r.cuts.size(), r.tracks.size() - 1);
    // Cut k separates track k from track k + 1, so it takes the start frame of track k + 1. Three
    // tracks give two cuts, at the starts of the second and third.
    for (std::size_t k = 0; k < n; ++k)
      side.cuts.push_back(CutState{r.tracks[k + 1].start_frame, r.cuts[k].confidence, r.cuts[k].flagged, false});
    state.sides.push_back(std::move(side));
    state.side_extras.push_back(r.hidden);
    std::vector<std::optional<double>> durations;
    for (const TrackReport& t : r.tracks) durations.push_back(t.expected_length);
    // sides, side_extras and listed_durations are filled in step and share one index;
    // place_side_cuts and swap_sides depend on that.
    state.listed_durations.push_back(std::move(durations));
  }
  // A copy of the starting sides that the edits never touch, so the current sides can be compared
  // with it.
  state.initial_sides = state.sides;
  state.selection = Marker::start();
  state.selected_side = 0;
  // Moved only now, because the loop above still reads the report's sides.
  state.report = std::move(report);
  state.settings = settings;
  return state;
}

std::expected<ReviewState, std::string> restore_review(AnalysisReport report, const split::CutSettings& settings,
                                                       std::vector<SideState> saved) {
  // The check has shown that there are as many saved sides as report sides and that their
  // recordings exist, which the indexing below relies on.
  if (std::optional<std::string> why = saved_sides_misfit(report, saved)) return std::unexpected(std::move(*why));
  ReviewState state = review_from_analysis(std::move(report), settings);
  // review_from_analysis ordered the extras by the report's own sides, so they are looked up again
  // by where each saved side lies. This reads saved and must come before it is moved away.
  for (std::size_t i = 0; i < saved.size(); ++i) state.side_extras[i] = extra_for(state.report, saved[i]);
  state.initial_sides = saved;
  state.sides = std::move(saved);
  state.selection = Marker::start();
  state.selected_side = 0;
  return state;
}

std::expected<void, ReviewError> apply_review_action(ReviewState& state, const ReviewAction& action) {
  const std::size_t count = state.sides.size();
  // The side steps below divide by this count.
  if (count == 0) broken("review without sides");
  switch (action.kind) {
    case ReviewAction::Kind::NextSide:
      state.selected_side = (state.selected_side + 1) % count;
      // A selected cut index belongs to the side being left and may not exist on the next one.
      state.selection = Marker::start();
      return {};
    case ReviewAction::Kind::PrevSide:
      // Adding count - 1 steps back without going below zero: from side 0 of 4 it gives 3.
      state.selected_side = (state.selected_side + count - 1) % count;
      state.selection = Marker::start();
      return {};
    case ReviewAction::Kind::NextMarker:
      next_marker(state);
      return {};
    case ReviewAction::Kind::PrevMarker:
      prev_marker(state);
      return {};
    case ReviewAction::Kind::Nudge:
      return nudge(state, action.ms);
    case ReviewAction::Kind::SnapPrevGap:
      return snap(state, /*previous=*/true);
    case ReviewAction::Kind::SnapNextGap:
      return snap(state, /*previous=*/false);
    case ReviewAction::Kind::AddCutAt:
      return add_cut_at(state, action.frame);
    case ReviewAction::Kind::AddCut:
      return add_cut(state);
    case ReviewAction::Kind::DeleteCut:
      return delete_cut(state);
    case ReviewAction::Kind::SwapSides:
      return swap_sides(state, action.side_a, action.side_b);
    case ReviewAction::Kind::ClearMapFlags:
      clear_map_flags(state);
      return {};
    case ReviewAction::Kind::Undo:
      return undo(state);
  }
  return {};
}

std::expected<AnalysisReport, ReviewError> review_to_report(const ReviewState& state, bool clear_flags) {
  // All sides are checked before anything is built, so the first one with a wrong number of cuts
  // refuses the whole report.
  for (const SideState& side : state.sides) {
    // A side of five tracks needs four cuts.
    const u64 expected = sat_sub(side.track_count, 1);
    const u64 have = side.cuts.size();
    if (have > expected)
      return std::unexpected(ReviewError{ReviewError::Kind::TooManyCuts, side_label(side.name), have - expected});
    if (have < expected)
      return std::unexpected(ReviewError{ReviewError::Kind::TooFewCuts, side_label(side.name), expected - have});
  }
  const auto keep = [clear_flags](bool flag) { return flag && !clear_flags; };
  // Works on a copy, so the review can go on with its flags and frames unchanged.
  AnalysisReport out = state.report;
  const std::size_t n = std::min({state.sides.size(), out.sides.size(), state.side_extras.size()});
  for (std::size_t i = 0; i < n; ++i) {
    const SideState& side = state.sides[i];
    const std::uint32_t rate = recording_of(state, side).info.sample_rate;
    const auto secs = [rate](u64 frame) { return frame_seconds_ms(frame, rate); };
    SideReport& r = out.sides[i];

    std::vector<Boundary> bounds;
    // The side's edges have confidence 1, so they never lower that of the first or last track.
    bounds.push_back(Boundary{side.start, 1.0, keep(side.start_flagged)});
    for (const CutState& cut : side.cuts) bounds.push_back(Boundary{cut.frame, cut.confidence, keep(cut.flagged)});
    bounds.push_back(Boundary{side.end, 1.0, false});

    // n + 1 edges enclose n tracks; track j runs from edge j to edge j + 1.
    const std::size_t tracks = std::min(r.tracks.size(), bounds.size() - 1);
    for (std::size_t j = 0; j < tracks; ++j) {
      TrackReport& t = r.tracks[j];
      t.start_frame = bounds[j].frame;
      t.end_frame = bounds[j + 1].frame;
      t.start = secs(t.start_frame);
      t.end = secs(t.end_frame);
      // A track is only as certain as its weaker edge: 0.9 and 0.4 give 0.4.
      t.confidence = std::round(std::min(bounds[j].confidence, bounds[j + 1].confidence) * 1000.0) / 1000.0;
      // A flagged cut marks the tracks on both sides of it.
      t.flagged = bounds[j].flagged || bounds[j + 1].flagged;
    }
    r.cuts.clear();
    for (const CutState& cut : side.cuts) r.cuts.push_back(split::Cut{secs(cut.frame), cut.confidence, keep(cut.flagged)});

    r.file_index = static_cast<std::size_t>(side.file_index);
    r.start_frame = side.start;
    r.end_frame = side.end;
    r.start = secs(side.start);
    r.end = secs(side.end);
    r.mapping_flagged = keep(side.mapping_flagged);
    r.start_flagged = keep(side.start_flagged);
    if (r.expected_duration) {
      // Taken from the exact frames, not from the rounded times, so rounding happens only once.
      const double length = static_cast<double>(side.end - side.start) / static_cast<double>(rate);
      r.length_diff = std::round((length - *r.expected_duration) * 1000.0) / 1000.0;
    } else {
      r.length_diff.reset();
    }
    const std::optional<HiddenAudio>& extra = state.side_extras[i];
    // The hidden audio always begins where the side now ends. Once the end has been moved to or
    // past the end of the hidden audio, none is left to report.
    if (extra && side.end < extra->end_frame) {
      HiddenAudio hidden = *extra;
      hidden.start_frame = side.end;
      hidden.start = secs(side.end);
      r.hidden = hidden;
    } else {
      r.hidden.reset();
    }
  }
  // Done last, because the notes are drawn from the finished sides.
  out.warnings = analysis_notes(out.sides, out.missing_sides);
  return out;
}

std::uint64_t selected_frame(const ReviewState& state) {
  const SideState& side = selected(state);
  switch (state.selection.kind) {
    case Marker::Kind::Start:
      return side.start;
    case Marker::Kind::Cut:
      return side.cuts[checked_cut(side, state.selection)].frame;
    case Marker::Kind::End:
      return side.end;
  }
  return side.start;
}

void set_selected_frame(ReviewState& state, std::uint64_t frame) {
  // Setting the same frame is no edit: it adds no undo step and does not clear a flag.
  if (selected_frame(state) == frame) return;
  // The frame is not checked against marker_bounds here. nudge and snap do that before they call,
  // and other callers must do the same.
  push_undo(state);
  SideState& side = selected(state);
  switch (state.selection.kind) {
    case Marker::Kind::Start:
      side.start = frame;
      side.start_flagged = false;
      return;
    case Marker::Kind::Cut: {
      CutState& cut = side.cuts[checked_cut(side, state.selection)];
      cut.frame = frame;
      // Moving a cut by hand settles its flag; its confidence stays as proposed.
      cut.flagged = false;
      cut.edited = true;
      return;
    }
    case Marker::Kind::End:
      side.end = frame;
      return;
  }
}

// The marker is taken to belong to the selected side. The lowest frame can exceed the highest when
// the neighbours are too close, so callers must expect an empty range.
MarkerBounds marker_bounds(const ReviewState& state, Marker marker) {
  const SideState& side = selected(state);
  const AnalyzedFile& file = recording_of(state, side);
  const u64 s = moving_spacing(side, file.info.sample_rate);
  const std::size_t i = state.selected_side;
  switch (marker.kind) {
    case Marker::Kind::Start: {
      // When the side before it is on the same recording, the start may touch that side's end but
      // not cross it; otherwise it may go back to frame 0.
      const bool shared = i > 0 && state.sides[i - 1].file_index == side.file_index;
      const u64 next = side.cuts.empty() ? side.end : side.cuts.front().frame;
      return {shared ? state.sides[i - 1].end : 0, sat_sub(next, s)};
    }
    case Marker::Kind::Cut: {
      const std::size_t k = checked_cut(side, marker);
      const u64 left = k == 0 ? side.start : side.cuts[k - 1].frame;
      const u64 right = k + 1 < side.cuts.size() ? side.cuts[k + 1].frame : side.end;
      // With neighbours at 1000 and 9000 and a spacing of 2000, the cut may lie from 3000 to 7000.
      return {sat_add(left, s), sat_sub(right, s)};
    }
    case Marker::Kind::End: {
      const bool shared = i + 1 < state.sides.size() && state.sides[i + 1].file_index == side.file_index;
      const u64 last = side.cuts.empty() ? side.start : side.cuts.back().frame;
      // The end may reach the start of the next side on the same recording, or else the last frame
      // of the recording.
      return {sat_add(last, s), shared ? state.sides[i + 1].start : file.info.frames};
    }
  }
  return {0, 0};
}

// Call this before the change, as it stores the state as it is now. The sides are copied whole, so
// undo needs to know nothing about the kind of edit.
void push_undo(ReviewState& state) {
  state.undo.push_back(UndoStep{state.selection, state.sides, state.side_extras, state.selected_side});
}

bool sides_equal(std::span<const SideState> a, std::span<const SideState> b) {
  const auto cut_equal = [](const CutState& x, const CutState& y) {
    // Compares exactly, without a tolerance, so moving a cut by one frame makes the sides differ.
    return x.frame == y.frame && x.confidence == y.confidence && x.flagged == y.flagged && x.edited == y.edited;
  };
  const auto side_equal = [&](const SideState& x, const SideState& y) {
    return x.name == y.name && x.file_index == y.file_index && x.start == y.start && x.end == y.end &&
           x.track_count == y.track_count && x.mapping_flagged == y.mapping_flagged &&
           x.start_flagged == y.start_flagged &&
           std::equal(x.cuts.begin(), x.cuts.end(), y.cuts.begin(), y.cuts.end(), cut_equal);
  };
  // The form of std::equal with both ends also returns false when the numbers of sides differ.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), side_equal);
}

}  // namespace varnalo::core
