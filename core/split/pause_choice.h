// Pieces shared by cut placement and side-break finding: the pauses inside a stretch, a
// pause's midpoint, and the best ordered pick of some of a row of candidates.
#pragma once

#include <cstddef>
#include <limits>
#include <span>
#include <vector>

#include "core/audio/gaps.h"
#include "core/split/float_order.h"

namespace varnalo::core::split::detail {

inline double midpoint(const audio::Gap& g) { return (g.start + g.end) / 2.0; }

// The pauses lying wholly and strictly inside (lo, hi), in their given order.
inline std::vector<audio::Gap> pauses_inside(std::span<const audio::Gap> pauses, double lo, double hi) {
  std::vector<audio::Gap> out;
  for (const audio::Gap& g : pauses) {
    if (g.start > lo && g.end < hi) out.push_back(g);
  }
  return out;
}

// Picks `count` (at least 1, at most weights.size()) candidates in ascending order,
// maximising
//   first(i0) + weights[i0] + step(1, i0, i1) + weights[i1] + ... + last(i_end)
// where step(r, l, i) scores pick r at candidate i after pick r - 1 at candidate l. A tie
// keeps the earlier candidate before a pick and the later one for the final pick.
template <typename First, typename Step, typename Last>
std::vector<std::size_t> best_ordered_pick(std::span<const double> weights, std::size_t count,
                                           First first, Step step, Last last) {
  const std::size_t u = weights.size();
  // score[r][i]: best total with pick r at candidate i; pred[r][i] the pick before it.
  std::vector<std::vector<double>> score(
      count, std::vector<double>(u, -std::numeric_limits<double>::infinity()));
  std::vector<std::vector<std::size_t>> pred(count, std::vector<std::size_t>(u, 0));
  for (std::size_t i = 0; i < u; ++i) score[0][i] = weights[i] + first(i);
  for (std::size_t r = 1; r < count; ++r) {
    for (std::size_t i = r; i < u; ++i) {
      bool found = false;
      double best = 0.0;
      std::size_t best_l = 0;
      for (std::size_t l = r - 1; l < i; ++l) {
        const double s = score[r - 1][l] + step(r, l, i);
        if (!found || total_less(best, s)) {
          found = true;
          best = s;
          best_l = l;
        }
      }
      score[r][i] = best + weights[i];
      pred[r][i] = best_l;
    }
  }

  const std::size_t final_pick = count - 1;
  bool found = false;
  double best = 0.0;
  std::size_t best_i = 0;
  for (std::size_t i = final_pick; i < u; ++i) {
    const double s = score[final_pick][i] + last(i);
    if (!found || !total_less(s, best)) {
      found = true;
      best = s;
      best_i = i;
    }
  }

  std::vector<std::size_t> chosen(count);
  std::size_t i = best_i;
  for (std::size_t r = count; r-- > 0;) {
    chosen[r] = i;
    if (r > 0) i = pred[r][i];
  }
  return chosen;
}

}  // namespace varnalo::core::split::detail
