// Cut placement: listed durations snapped to pauses, or pauses chosen by a dynamic programme.
#include "core/split/cuts.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>

#include "core/split/float_order.h"
#include "core/split/pause_choice.h"

namespace varnalo::core::split {
namespace {

using audio::Gap;
using detail::midpoint;
using detail::pause_strength;
using detail::pauses_inside;
using detail::total_equal;
using detail::total_less;

// Places the cuts between the tracks of one side and rates how far each can be relied on.
// place_cuts picks the method: with a length for every track, durations_method works out where
// each cut should fall and lets snap_to_gap move it to a nearby pause; otherwise pause_method
// chooses among the pauses by strength and by how even the tracks come out. Both finish with
// enforce_spacing, which keeps the cuts apart and inside the music. Cuts that rest on weak
// evidence carry a flag.
constexpr double kInf = std::numeric_limits<double>::infinity();

// A hidden-audio pause must last this long, start after 90 % of the listed music and end
// this long before the side's end, so ordinary track pauses are never taken for it.
constexpr double kLongPause = 4.0;
constexpr double kLongPauseMargin = 2.0;
constexpr double kListedShare = 0.9;
// The second chance looks this far for a pause when the first window found none.
constexpr double kWideWindow = 40.0;
// A second pause scoring within this many dB of the winner, with its cut more than this many
// seconds from the winner's, makes the snap ambiguous: score differences that small are
// noise, and a cut that far off lands inside a track.
constexpr double kRivalScoreDb = 1.0;
constexpr double kRivalDistance = 1.0;

// The cut falls cut_lead seconds before the music resumes, but never before the pause begins: for
// a pause from 100 to 102, a lead of 0.5 gives 101.5 and a lead of 5 gives 100.
double cut_position(const Gap& g, double cut_lead) { return std::max(g.start, g.end - cut_lead); }

// Log-normal term that favours tracks close to the side's mean track length.
double length_term(double x, double mean) {
  // Working on the ratio makes too long and too short cost the same: twice the mean and half the
  // mean both give about -0.375, the mean itself 0. The floor of 0.01 keeps the logarithm defined
  // for a zero or negative length.
  const double r = std::log(std::max(x, 0.01) / mean) / 0.8;
  return -0.5 * r * r;
}

CutPlacement durations_method(double start, double end, std::span<const Gap> pauses,
                              const std::vector<double>& durations, const CutSettings& settings) {
  CutPlacement out;
  out.start = start;
  out.music_end = end;

  double total = 0.0;
  for (double d : durations) total += d;

  // The first pause that passes ends the listed music. With a side from 0 to 1300 and 1000 seconds
  // listed, a pause from 1010 to 1020 qualifies: the music ends at 1010 and 1020 to 1300 becomes
  // the extra stretch.
  for (const Gap& g : pauses_inside(pauses, start, end)) {
    if (g.start >= start + kListedShare * total && g.end - g.start >= kLongPause &&
        end - g.end >= kLongPauseMargin) {
      out.music_end = g.start;
      out.extra = std::pair{g.end, end};
      break;
    }
  }

  // Taken again with the new end, so pauses in the hidden audio can't attract a cut.
  const std::vector<Gap> snapping = pauses_inside(pauses, start, out.music_end);
  // Stretches the listed times to the music found: 1010 seconds against 1000 listed gives 1.01,
  // which moves a cut due at 200 to 202. A total of zero would divide by zero, hence the 1.0.
  const double scale = total > 0.0 ? (out.music_end - start) / total : 1.0;

  std::vector<std::size_t> unsnapped;
  double cumulative = 0.0;
  // There is one cut fewer than tracks. Writing it as k + 1 keeps an empty list from wrapping the
  // unsigned size.
  for (std::size_t k = 0; k + 1 < durations.size(); ++k) {
    cumulative += durations[k];
    const double previous = out.cuts.empty() ? start : out.cuts.back().position;
    // The previous cut may have snapped to a later pause than planned, so the expected time is
    // held at or after it.
    const double expected = std::max(start + scale * cumulative, previous);
    if (auto snap = snap_to_gap(expected, settings.snap_window, previous, kInf, snapping,
                                settings.cut_lead)) {
      const bool doubtful = snap->confidence < settings.min_confidence || snap->rival.has_value();
      out.cuts.push_back({snap->position, snap->confidence, doubtful, snap->rival});
    } else {
      // With no pause in reach the cut stays at its expected time with zero confidence, and is
      // remembered for the second pass.
      out.cuts.push_back({expected, 0.0, settings.min_confidence > 0.0});
      unsnapped.push_back(k);
    }
  }

  const double wide = std::max(settings.snap_window, kWideWindow);
  for (std::size_t k : unsnapped) {
    // The second pass waits until each cut has a place, because both neighbours bound the wider
    // search. An earlier cut moved in this loop counts at its new position, so the order holds.
    const double lo = k == 0 ? start : out.cuts[k - 1].position;
    const double hi = k + 1 == out.cuts.size() ? out.music_end : out.cuts[k + 1].position;
    if (auto snap = snap_to_gap(out.cuts[k].position, wide, lo, hi, snapping, settings.cut_lead)) {
      out.cuts[k] = {snap->position, snap->confidence, true, snap->rival};
    }
  }

  enforce_spacing(start, out.music_end, out.cuts);
  return out;
}

// Picks `needed` of the candidates maximising pause weight plus track-length plausibility.
std::vector<std::size_t> choose_pauses(double start, double end, const std::vector<Gap>& cands,
                                       std::size_t needed, std::size_t tracks, double cut_lead) {
  const std::size_t u = cands.size();
  std::vector<double> pos(u);
  std::vector<double> log_weight(u);
  for (std::size_t i = 0; i < u; ++i) {
    pos[i] = cut_position(cands[i], cut_lead);
    // Length times strength, with a floor so that the logarithm stays finite.
    const double w = std::max((cands[i].end - cands[i].start) *
                                  static_cast<double>(pause_strength(cands[i].score)),
                              0.001);
    // The factor lets pauses outweigh even lengths: doubling a weight gains about 3.5, while a
    // track of twice the mean length costs about 0.375.
    log_weight[i] = 5.0 * std::log(w);
  }
  const double mean = (end - start) / static_cast<double>(tracks);
  // The three functions score the track before the first cut, the one between two neighbouring
  // cuts and the one after the last, so every track's length counts.
  return detail::best_ordered_pick(
      log_weight, needed, [&](std::size_t i) { return length_term(pos[i] - start, mean); },
      [&](std::size_t, std::size_t l, std::size_t i) { return length_term(pos[i] - pos[l], mean); },
      [&](std::size_t i) { return length_term(end - pos[i], mean); });
}

CutPlacement pause_method(double start, double end, std::span<const Gap> pauses,
                          std::size_t tracks, const CutSettings& settings) {
  CutPlacement out;
  out.start = start;
  out.music_end = end;
  // Also catches zero tracks, for which the subtraction below would wrap.
  if (tracks < 2) return out;
  const std::size_t needed = tracks - 1;

  std::vector<Gap> cands = pauses_inside(pauses, start, end);
  std::stable_sort(cands.begin(), cands.end(),
                   [](const Gap& a, const Gap& b) { return total_less(a.start, b.start); });

  // Without listed times nothing confirms a pause, so it gets a quarter of the confidence that
  // snap_to_gap gives a pause right at the expected time.
  auto cut_at = [&](const Gap& g) {
    return Cut{cut_position(g, settings.cut_lead),
               0.25 * static_cast<double>(pause_strength(g.score)), true};
  };
  if (cands.size() <= needed) {
    for (const Gap& g : cands) out.cuts.push_back(cut_at(g));
  } else {
    for (std::size_t i : choose_pauses(start, end, cands, needed, tracks, settings.cut_lead)) {
      out.cuts.push_back(cut_at(cands[i]));
    }
  }

  auto by_position = [](const Cut& a, const Cut& b) { return total_less(a.position, b.position); };
  // Each missing cut halves the longest stretch, and on a tie the later one. From 0 to 900 with no
  // pauses and two cuts needed, the first lands at 450 and the second at 675. The new cut is
  // appended at the end, so each round sorts again.
  while (out.cuts.size() < needed) {
    std::stable_sort(out.cuts.begin(), out.cuts.end(), by_position);
    std::vector<double> edges{start};
    for (const Cut& c : out.cuts) edges.push_back(c.position);
    edges.push_back(end);
    if (edges.size() < 2) throw std::logic_error("at least one stretch");
    std::size_t longest = 0;
    for (std::size_t k = 1; k + 1 < edges.size(); ++k) {
      if (!total_less(edges[k + 1] - edges[k], edges[longest + 1] - edges[longest])) longest = k;
    }
    out.cuts.push_back({(edges[longest] + edges[longest + 1]) / 2.0, 0.0, true});
  }

  std::stable_sort(out.cuts.begin(), out.cuts.end(), by_position);
  for (Cut& c : out.cuts) c.flagged = true;
  enforce_spacing(start, end, out.cuts);
  return out;
}

}  // namespace

std::optional<Snap> snap_to_gap(double expected, double window, double lo, double hi,
                                std::span<const Gap> pauses, double cut_lead) {
  // The limits apply to the cut, the window to the middle of the pause. Both limits are exclusive,
  // so a pause already used for the previous cut can't be taken again.
  const auto qualifies = [&](const Gap& g) {
    const double p = cut_position(g, cut_lead);
    return p > lo && p < hi && std::abs(midpoint(g) - expected) <= window;
  };
  // Highest score, then nearest midpoint, then the later pause (the later one wins ties, as
  // the pauses come in time order).
  const auto beats = [&](const Gap& g, const Gap* best) {
    if (best == nullptr || total_less(best->score, g.score)) return true;
    return total_equal(best->score, g.score) &&
           !total_less(std::abs(midpoint(*best) - expected), std::abs(midpoint(g) - expected));
  };

  const Gap* best = nullptr;
  for (const Gap& g : pauses) {
    if (qualifies(g) && beats(g, best)) best = &g;
  }
  if (best == nullptr) return std::nullopt;
  const double position = cut_position(*best, cut_lead);
  const double distance = std::abs(midpoint(*best) - expected);
  // Distance costs at most half: with a window of 10, a pause 4 seconds off keeps 0.8 of its
  // strength, one at the edge 0.5.
  const double confidence =
      (1.0 - 0.5 * distance / window) * static_cast<double>(pause_strength(best->score));

  // A pause elsewhere that scores nearly as well makes the winner a matter of chance, however
  // confident it looks on its own.
  const Gap* rival = nullptr;
  // If the winner scores 20 with its cut at 300, a pause scoring 19.2 with its cut at 306 is a
  // rival; one scoring 18.9, or cutting at 300.8, is not. Of several rivals the best is kept.
  for (const Gap& g : pauses) {
    if (&g == best || !qualifies(g)) continue;
    const bool close_score =
        static_cast<double>(g.score) >= static_cast<double>(best->score) - kRivalScoreDb;
    const bool elsewhere = std::abs(cut_position(g, cut_lead) - position) > kRivalDistance;
    if (close_score && elsewhere && beats(g, rival)) rival = &g;
  }
  Snap snap{position, confidence};
  if (rival != nullptr) snap.rival = cut_position(*rival, cut_lead);
  return snap;
}

void enforce_spacing(double lo, double hi, std::vector<Cut>& cuts) {
  if (cuts.empty()) return;
  // n cuts leave n + 1 stretches, so the distance shrinks when a full second each doesn't fit:
  // five cuts in 3 seconds get 0.5.
  const double d = std::min((hi - lo) / static_cast<double>(cuts.size() + 1), 1.0);
  std::vector<double> before;
  before.reserve(cuts.size());
  for (const Cut& c : cuts) before.push_back(c.position);

  double previous = lo;
  for (Cut& c : cuts) {
    c.position = std::max(c.position, previous + d);
    previous = c.position;
  }
  // The first pass may push cuts past the end, and this one pulls them back. Between 0 and 10, two
  // cuts at 9.5 become 9.5 and 10.5, then 8 and 9.
  double next = hi;
  for (std::size_t k = cuts.size(); k-- > 0;) {
    cuts[k].position = std::min(cuts[k].position, next - d);
    next = cuts[k].position;
  }
  // A cut that was moved no longer sits where its evidence put it, so it loses its confidence and
  // is flagged.
  for (std::size_t k = 0; k < cuts.size(); ++k) {
    if (cuts[k].position != before[k]) {
      cuts[k].confidence = 0.0;
      cuts[k].flagged = true;
    }
  }
}

CutPlacement place_cuts(double start, double end, std::span<const Gap> pauses,
                        std::span<const std::optional<double>> durations,
                        const CutSettings& settings) {
  std::vector<std::optional<double>> known(durations.begin(), durations.end());
  const auto missing = std::count_if(known.begin(), known.end(), [](const auto& d) { return !d; });
  // A single gap in the list follows from the rest: 1200 seconds with 300 and 400 listed leaves
  // 500. When nothing is left over the length stays unknown, and pause_method takes the side.
  if (known.size() > 1 && missing == 1) {
    double listed = 0.0;
    for (const auto& d : known) listed += d.value_or(0.0);
    const double inferred = (end - start) - listed;
    if (inferred > 0.0) {
      for (auto& d : known) {
        if (!d) d = inferred;
      }
    }
  }
  if (std::all_of(known.begin(), known.end(), [](const auto& d) { return d.has_value(); })) {
    std::vector<double> lengths;
    lengths.reserve(known.size());
    for (const auto& d : known) lengths.push_back(*d);
    return durations_method(start, end, pauses, lengths, settings);
  }
  // Only the number of tracks goes on from here; the lengths that were listed are not used.
  return pause_method(start, end, pauses, known.size(), settings);
}

}  // namespace varnalo::core::split
