// Mapping recordings to sides and finding the side breaks inside a whole-record recording.
#include "core/split/mapping.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include <fmt/format.h>

#include "core/audio/trim.h"
#include "core/split/float_order.h"
#include "core/split/pause_choice.h"

namespace varnalo::core::split {
namespace {

using audio::Gap;
using detail::midpoint;
using detail::pause_strength;
using detail::total_equal;
using detail::total_less;

// A side break is looked for this close to where the listed lengths put it.
constexpr double kBreakReach = 90.0;
// Pauses closer than this are one pause for side breaks (a flip often leaves two).
constexpr double kMergeSecs = 2.0;
// Choosing the sorted pairing must save at least this many seconds over the given order.
constexpr double kRemapSaving = 5.0;
// Price of one pause too many or too few on a side, in logs: each halves the pick's product of
// weights, since exp(-ln 2) = 0.5.
constexpr double kLn2 = 0.6931471805599453;

// Gives the indices of `keys` from smallest to largest, so order[0] is where the smallest key
// sits. Equal keys keep their given order, and the total order keeps the sort well defined even
// with a NaN among them.
std::vector<std::size_t> stable_order(std::span<const double> keys) {
  std::vector<std::size_t> order(keys.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return total_less(keys[a], keys[b]); });
  return order;
}

// Music span over [from, to) of a recording, or the stretch itself when none is found.
std::pair<double, double> music_or_whole(const audio::RecordingAnalysis& a, double from,
                                         double to) {
  if (auto span = audio::trim_side(a.envelope, a.levels, a.quiet, from, to)) {
    return {span->start, span->end};
  }
  // A caller cannot tell this fallback from music that fills the whole stretch.
  return {from, to};
}

}  // namespace

std::string SideFitError::message() const {
  switch (kind) {
    case Kind::NoDurations:
      return "the release lacks a listed length for some side";
    case Kind::SideCount:
      return fmt::format("{} sides for {} files", sides, files);
  }
  return {};
}

std::vector<Side> sides_with_tracks(const Layout& layout) {
  std::vector<Side> out;
  for (const Disc& disc : layout.discs) {
    for (const Side& side : disc.sides) {
      // Side indices in this code count only the sides kept here, so an empty side shifts the ones
      // after it: with sides A, B (empty) and C, index 1 is C.
      if (!side.tracks.empty()) out.push_back(side);
    }
  }
  return out;
}

std::vector<std::optional<double>> listed_side_lengths(std::span<const Side> sides) {
  std::vector<std::optional<double>> out;
  out.reserve(sides.size());
  for (const Side& side : sides) {
    if (side.expected_duration) {
      out.push_back(static_cast<double>(*side.expected_duration));
    } else {
      // The placeholder keeps entry k belonging to side k.
      out.push_back(std::nullopt);
    }
  }
  return out;
}

std::vector<std::size_t> side_track_counts(std::span<const Side> sides) {
  std::vector<std::size_t> out;
  out.reserve(sides.size());
  for (const Side& side : sides) out.push_back(side.tracks.size());
  return out;
}

double recording_duration(const audio::RecordingAnalysis& analysis) {
  // A header without a sample rate would divide by zero; such a recording counts as 0 s long.
  if (analysis.info.sample_rate == 0) return 0.0;
  return static_cast<double>(analysis.info.frames) / static_cast<double>(analysis.info.sample_rate);
}

double recording_length(const audio::RecordingAnalysis& analysis, bool trim) {
  const double d = recording_duration(analysis);
  if (!trim) return d;
  const auto [s, e] = music_or_whole(analysis, 0.0, d);
  return e - s;
}

std::vector<std::size_t> map_recordings_to_sides(std::span<const double> lengths,
                                                 std::span<const std::optional<double>> listed) {
  if (lengths.size() != listed.size()) {
    throw std::logic_error("one listed side length per recording");
  }
  const std::size_t n = lengths.size();
  std::vector<std::size_t> given(n);
  std::iota(given.begin(), given.end(), std::size_t{0});
  // One missing length makes the two costs incomparable, so recording j simply keeps side j.
  if (std::any_of(listed.begin(), listed.end(), [](const auto& l) { return !l; })) return given;

  std::vector<double> wanted;
  wanted.reserve(n);
  for (const auto& l : listed) wanted.push_back(*l);

  const std::vector<std::size_t> by_length = stable_order(lengths);
  const std::vector<std::size_t> by_listed = stable_order(wanted);
  std::vector<std::size_t> sorted(n);
  // The k-th shortest recording takes the k-th shortest listed side, so each side is used exactly
  // once. Recordings of 1200 and 1000 s against sides of 1000 and 1190 s give sorted = {1, 0}:
  // cost 10 s, where the given order costs 200 + 190 = 390 s.
  for (std::size_t k = 0; k < n; ++k) sorted[by_length[k]] = by_listed[k];

  double given_cost = 0.0;
  double sorted_cost = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    given_cost += std::abs(lengths[j] - wanted[j]);
    sorted_cost += std::abs(lengths[j] - wanted[sorted[j]]);
  }
  // The sorted pairing has the least total difference, so the saving is zero or more and small
  // savings are treated as noise. A NaN cost fails the comparison and keeps the given order.
  return given_cost - sorted_cost >= kRemapSaving ? sorted : given;
}

std::vector<std::pair<double, double>> locate_sides(const audio::RecordingAnalysis& analysis,
                                                    std::span<const std::optional<double>> listed,
                                                    std::span<const std::size_t> track_counts) {
  const double d = recording_duration(analysis);
  const auto [s, e] = music_or_whole(analysis, 0.0, d);
  const std::vector<Gap> breaks = find_side_breaks(analysis.gaps, s, e, listed, track_counts);

  // The outer bounds are the recording's ends, not the music's, so the spans adjoin and still hold
  // the silence at both ends and half of each break. A 2400 s recording with one break at 1190 to
  // 1210 gives (0, 1200) and (1200, 2400); without breaks the single span is (0, 2400).
  std::vector<double> bounds{0.0};
  for (const Gap& g : breaks) bounds.push_back(midpoint(g));
  bounds.push_back(d);
  std::vector<std::pair<double, double>> spans;
  for (std::size_t k = 0; k + 1 < bounds.size(); ++k) spans.emplace_back(bounds[k], bounds[k + 1]);
  return spans;
}

std::vector<Gap> find_side_breaks(std::span<const Gap> gaps, double music_start, double music_end,
                                  std::span<const std::optional<double>> listed,
                                  std::span<const std::size_t> track_counts) {
  const std::vector<Gap> cands = detail::pauses_inside(gaps, music_start, music_end);

  const bool all_listed =
      std::all_of(listed.begin(), listed.end(), [](const auto& l) { return l.has_value(); });
  double total = 0.0;
  for (const auto& l : listed) total += l.value_or(0.0);
  // The total is the divisor below, so it must be positive; the negated test also sends a NaN
  // total to the search that needs no lengths.
  if (!all_listed || listed.empty() || !(total > 0.0)) {
    return side_breaks_from_gaps(cands, track_counts);
  }

  std::vector<Gap> breaks;
  double cumulative = 0.0;
  for (std::size_t k = 0; k + 1 < listed.size(); ++k) {
    cumulative += *listed[k];
    // Listed lengths are stretched to the music actually found, which absorbs a record running
    // slow or long pauses. With music from 10 to 2650 s and sides listed at 1100 and 1300 s, the
    // break is expected at 10 + 2640 * 1100 / 2400 = 1220 s.
    const double expected = music_start + (music_end - music_start) * cumulative / total;

    std::vector<const Gap*> after;
    for (const Gap& g : cands) {
      // Breaks are picked from left to right, and each must start no earlier than the last one
      // ended; this keeps them in time order, which the adjoining spans rely on.
      if (breaks.empty() || g.start >= breaks.back().end) after.push_back(&g);
    }
    // No pause is left for this break, so the result is shorter than the number of sides less one.
    if (after.empty()) continue;
    std::vector<const Gap*> near;
    for (const Gap* g : after) {
      if (std::abs(midpoint(*g) - expected) <= kBreakReach) near.push_back(g);
    }
    // With nothing in reach, every later pause competes, and length still decides before nearness.
    const std::vector<const Gap*>& pool = near.empty() ? after : near;

    // Longest, then nearest the expected point, then the later one.
    const Gap* best = nullptr;
    for (const Gap* g : pool) {
      if (best == nullptr) {
        best = g;
        continue;
      }
      const double len = g->end - g->start;
      const double best_len = best->end - best->start;
      const double dist = std::abs(midpoint(*g) - expected);
      const double best_dist = std::abs(midpoint(*best) - expected);
      // A 9 s pause 80 s away beats an 8 s pause 2 s away. At equal length and equal distance the
      // negated test lets the later candidate replace the earlier one.
      if (total_less(best_len, len) ||
          (total_equal(best_len, len) && !total_less(best_dist, dist))) {
        best = g;
      }
    }
    breaks.push_back(*best);
  }
  return breaks;
}

std::vector<Gap> side_breaks_from_gaps(std::span<const Gap> gaps,
                                       std::span<const std::size_t> track_counts) {
  std::vector<Gap> sorted(gaps.begin(), gaps.end());
  // Merging compares a pause only with the last merged one, so it needs them in order of start.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Gap& a, const Gap& b) { return total_less(a.start, b.start); });

  std::vector<Gap> merged;
  std::vector<double> weight;
  for (const Gap& g : sorted) {
    // Seconds times strength: a 6 s pause scoring 10 dB weighs 6 * 0.5 = 3.
    const double w = (g.end - g.start) * static_cast<double>(pause_strength(g.score));
    if (!merged.empty() && g.start - merged.back().end < kMergeSecs) {
      // Pauses at 600 to 604 and 605 to 609 become 600 to 609. The max matters when the second
      // lies inside the first. The score drops to the weaker one, while the weights add up without
      // the second between them.
      merged.back().end = std::max(merged.back().end, g.end);
      merged.back().score = std::min(merged.back().score, g.score);
      weight.back() += w;
    } else {
      merged.push_back(g);
      weight.push_back(w);
    }
  }

  const std::size_t sides = track_counts.size();
  // Must come before the subtraction below, which would wrap around for zero sides.
  if (sides <= 1) return {};
  const std::size_t u = merged.size();
  const std::size_t nbreaks = sides - 1;
  // With no more pauses than breaks there is nothing to choose. Past this point the pick's
  // precondition holds: at least one break, and more candidates than breaks.
  if (u <= nbreaks) return merged;

  std::vector<double> log_weight(u);
  // The floor keeps the logarithm finite for a pause of no strength: it costs ln 0.01, about -4.6,
  // yet can still win where the track counts call for it.
  for (std::size_t i = 0; i < u; ++i) log_weight[i] = std::log(std::max(weight[i], 0.01));
  auto expected = [&](std::size_t side) {
    // A side of n tracks should hold n - 1 pauses; zero tracks are handled apart because the
    // unsigned subtraction would wrap.
    return track_counts[side] == 0 ? 0.0 : static_cast<double>(track_counts[side] - 1);
  };
  // A side of 5 tracks expects 4 pauses, so finding 6 costs 2 ln 2, as much as dividing a weight
  // by 4.
  auto miss = [&](std::size_t side, std::size_t inside) {
    return kLn2 * std::abs(static_cast<double>(inside) - expected(side));
  };

  std::vector<Gap> out;
  out.reserve(nbreaks);
  // Pick i leaves i pauses on the first side, i - l - 1 between two picks and u - i - 1 on the
  // last side. With 7 pauses and two sides of 4 tracks, picking index 3 leaves 3 and 3, so nothing
  // is lost to the counts.
  const auto chosen = detail::best_ordered_pick(
      log_weight, nbreaks, [&](std::size_t i) { return -miss(0, i); },
      [&](std::size_t k, std::size_t l, std::size_t i) { return -miss(k, i - l - 1); },
      [&](std::size_t i) { return -miss(sides - 1, u - i - 1); });
  for (std::size_t i : chosen) out.push_back(merged[i]);
  return out;
}

std::expected<std::vector<double>, SideFitError> side_length_differences(
    const audio::AnalyzedRecordings& recordings, const Release& release) {
  const std::vector<Side> sides = sides_with_tracks(build_layout(release));
  const std::size_t files = recordings.analyses.size();
  // Either one recording holds the whole record or there is one per side; no recordings at all
  // fails here too, which makes front() below valid.
  if (sides.empty() || (files != 1 && files != sides.size())) {
    return std::unexpected(SideFitError{SideFitError::Kind::SideCount, sides.size(), files});
  }
  const std::vector<std::optional<double>> listed = listed_side_lengths(sides);
  if (std::any_of(listed.begin(), listed.end(), [](const auto& l) { return !l; })) {
    return std::unexpected(SideFitError{SideFitError::Kind::NoDurations, 0, 0});
  }

  std::vector<double> diffs(sides.size(), 0.0);
  // A single recording of a one-sided release also takes this path and is compared whole, without
  // looking for breaks.
  if (files == sides.size()) {
    std::vector<double> lengths;
    lengths.reserve(files);
    for (const auto& a : recordings.analyses) lengths.push_back(recording_length(a, true));
    const std::vector<std::size_t> side_of = map_recordings_to_sides(lengths, listed);
    for (std::size_t j = 0; j < files; ++j) {
      // Stored under the side's index, not the recording's, so the result stays in side order even
      // when the mapping reorders.
      diffs[side_of[j]] = std::abs(lengths[j] - *listed[side_of[j]]);
    }
    return diffs;
  }

  const audio::RecordingAnalysis& whole = recordings.analyses.front();
  const auto spans = locate_sides(whole, listed, side_track_counts(sides));
  for (std::size_t k = 0; k < sides.size(); ++k) {
    if (k < spans.size()) {
      // Each span still holds silence around its breaks, so it is trimmed by itself before being
      // compared.
      const auto [s, e] = music_or_whole(whole, spans[k].first, spans[k].second);
      diffs[k] = std::abs((e - s) - *listed[k]);
    } else {
      // Fewer breaks than needed leave the last sides without a span; their whole listed length
      // counts as the difference.
      diffs[k] = *listed[k];
    }
  }
  return diffs;
}

}  // namespace varnalo::core::split
