// Trimming: music regions, faint ends, run-out and lead-in noise, needle drop, decaying tails.
#include "core/audio/trim.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/audio/gaps.h"

namespace varnalo::core::audio {

namespace {

// Turns a fractional window position into an index in [0, n]. Both range checks come before the
// cast, because converting a double that the integer type can't hold is undefined behaviour;
// infinity gives n.
std::uint64_t window_index(double v, std::uint64_t n) {
  if (!(v > 0.0)) return 0;  // negative or NaN
  if (v >= static_cast<double>(n)) return n;
  return std::min(static_cast<std::uint64_t>(v), n);
}

// Keeps a reference, so the vector must outlive this object. Indexing is unchecked and callers
// bound it themselves, while med() clips its end.
class Levels {
 public:
  explicit Levels(const std::vector<float>& levels) : levels_(levels) {}

  std::uint64_t size() const { return levels_.size(); }
  float operator[](std::uint64_t i) const { return levels_[static_cast<std::size_t>(i)]; }

  // Median of windows [a, b) (b clipped to the envelope); absent when empty.
  std::optional<float> med(std::uint64_t a, std::uint64_t b) const {
    b = std::min<std::uint64_t>(b, levels_.size());
    if (a >= b) return std::nullopt;
    return median_level(std::span<const float>(levels_).subspan(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a)));
  }

 private:
  const std::vector<float>& levels_;
};

// An absent median makes all three tests false, so an empty range counts as neither soft nor loud.
bool below(std::optional<float> m, float x) { return m && *m < x; }
bool at_least(std::optional<float> m, float x) { return m && *m >= x; }
bool at_most(std::optional<float> m, float x) { return m && *m <= x; }

std::uint64_t length(const MusicRegion& r) { return r.end - r.start; }

double to_secs(std::uint64_t window, double w, double duration) {
  const double secs = static_cast<double>(window) * w;
  return secs > duration ? duration : secs;  // no clamp when the duration is NaN
}

// Step 11: the start moves past steady groove noise before the music's onset.
bool skip_lead_in(const Levels& lv, const LevelStats& stats, double w, std::uint64_t& s, std::uint64_t e) {
  // Finds the onset by narrowing: the first two-second stretch whose median reaches `normal`, then
  // a half second, a tenth and a single window, each search starting where the last one succeeded.
  // `s` is written only on success.
  const std::uint64_t two = secs_to_windows(2.0, w);
  const std::uint64_t half = secs_to_windows(0.5, w);
  const std::uint64_t tenth = secs_to_windows(0.1, w);
  const std::uint64_t minute = secs_to_windows(60.0, w);
  const float normal = stats.median - 10.0F;
  // Keeps the unsigned `e - two` below from wrapping.
  if (e < two) return false;

  const std::uint64_t limit = std::min(s + minute, e - two);
  if (s > limit) return false;
  std::optional<std::uint64_t> i0;
  for (std::uint64_t i = s; i <= limit; ++i) {
    if (at_least(lv.med(i, i + two), normal)) {
      i0 = i;
      break;
    }
  }
  if (!i0) return false;
  std::optional<std::uint64_t> i1;
  for (std::uint64_t i = *i0; i < *i0 + two; ++i) {
    if (at_least(lv.med(i, i + half), normal)) {
      i1 = i;
      break;
    }
  }
  if (!i1) return false;
  std::optional<std::uint64_t> j;
  for (std::uint64_t i = *i1; i < *i1 + half; ++i) {
    if (at_least(lv.med(i, i + tenth), normal)) {
      j = i;
      break;
    }
  }
  if (!j) return false;
  std::optional<std::uint64_t> onset;
  // Single windows are read unchecked here, so the search stops at the envelope's end; the medians
  // above clip themselves.
  for (std::uint64_t i = *j; i < std::min(*j + tenth, lv.size()); ++i) {
    if (lv[i] >= normal) {
      onset = i;
      break;
    }
  }
  if (!onset) return false;
  // Walks back from the onset over windows within 15 dB of the median, so the rising edge stays
  // with the music.
  std::uint64_t k = *onset;
  while (k > s && lv[k - 1] >= stats.median - 15.0F) --k;

  const std::uint64_t len = k - s;
  if (len == 0 || len < half || len > minute) return false;
  const std::optional<float> m = lv.med(s, k);
  // With a median of -20 dB, a stretch at -35 or lower qualifies at once; one at -32 lies between
  // the two limits and must also be rough, its typical step between neighbouring windows being at
  // least 2.5 dB.
  bool qualifies = at_most(m, stats.median - 15.0F);
  if (!qualifies && at_most(m, normal)) {
    std::vector<float> steps;
    steps.reserve(static_cast<std::size_t>(len - 1));
    for (std::uint64_t i = s + 1; i < k; ++i) steps.push_back(std::fabs(lv[i] - lv[i - 1]));
    qualifies = at_least(median_level(steps), 2.5F);  // rough noise
  }
  if (!qualifies) return false;
  // Steady noise, not a fade-in whose second half grows louder by more than 6 dB.
  const std::uint64_t mid = s + len / 2;
  // A stretch of one window has an empty first half, which leaves the start where it is. With a
  // first half at -40 dB, a second half at -34 still passes and one at -33 does not.
  const std::optional<float> first_half = lv.med(s, mid);
  const bool moved = first_half && at_most(lv.med(mid, k), *first_half + 6.0F);
  if (moved) s = k;
  return moved;
}

}  // namespace

// A zero in the mask means music. Pauses are filled before lengths are measured, so two 0.6 s
// bursts around a 0.3 s pause survive as one region of 1.5 s; in the other order both would be
// dropped.
std::vector<MusicRegion> music_regions(double window_secs, std::span<const std::uint8_t> mask, std::uint64_t from,
                                       std::uint64_t to) {
  to = std::min<std::uint64_t>(to, mask.size());
  if (from >= to) return {};
  const std::uint64_t short_pause = secs_to_windows(0.5, window_secs);
  const std::uint64_t min_region = secs_to_windows(1.0, window_secs);
  const std::uint64_t count = to - from;
  std::vector<std::uint8_t> music(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) music[i] = mask[from + i] == 0 ? 1 : 0;
  for (const Run& r : run_lengths(music)) {
    // A pause touching either edge of the range has music on one side at most, and filling it
    // would stretch a region to the edge.
    if (r.value == 0 && r.start != 0 && r.end != count && r.end - r.start < short_pause) {
      std::fill(music.begin() + static_cast<std::ptrdiff_t>(r.start), music.begin() + static_cast<std::ptrdiff_t>(r.end), 1);
    }
  }
  std::vector<MusicRegion> regions;
  for (const Run& r : run_lengths(music)) {
    // Runs count from the start of the range; adding `from` makes them windows of the whole
    // recording.
    if (r.value == 1 && r.end - r.start >= min_region) regions.push_back(MusicRegion{from + r.start, from + r.end});
  }
  return regions;
}

// First whole regions are dropped from both ends, then the outer edges of what remains are refined
// window by window. Each step starts from the result of the one before, so their order matters.
std::optional<MusicSpan> trim_side(const Envelope& envelope, const LevelStats& stats,
                                   std::span<const std::uint8_t> mask, double start_secs, double end_secs) {
  const double w = envelope.window_secs;
  const Levels lv(envelope.levels);
  const std::uint64_t n = std::min<std::uint64_t>(lv.size(), mask.size());
  // Only windows wholly inside the stretch count: with 0.05 s windows, 1.02 s to 3.99 s becomes
  // [21, 79). A stretch holding no whole window becomes empty instead of reversed.
  const std::uint64_t from = window_index(std::ceil(start_secs / w), n);
  const std::uint64_t to = std::max(from, window_index(std::floor(end_secs / w), n));
  const float median = stats.median;

  std::vector<MusicRegion> regions = music_regions(w, mask.first(static_cast<std::size_t>(n)), from, to);
  const auto region_med = [&](const MusicRegion& r) { return lv.med(r.start, r.end); };

  // Faint ends: regions far below the recording's median level are not music.
  while (!regions.empty() && below(region_med(regions.back()), median - 20.0F)) regions.pop_back();
  while (!regions.empty() && below(region_med(regions.front()), median - 20.0F)) regions.erase(regions.begin());

  const std::uint64_t five = secs_to_windows(5.0, w);
  const std::uint64_t two = secs_to_windows(2.0, w);
  const auto noise_like = [&](const MusicRegion& r) {
    return length(r) <= five && below(region_med(r), median - 10.0F);
  };

  // Run-out: short soft bursts after a pause at the end; a cut point leaves at least two after it.
  {
    // Signed, so that the loops can count down past zero and `c - 2` may be negative.
    const auto c = static_cast<std::int64_t>(regions.size());
    std::int64_t tail = 0;
    for (std::int64_t i = c - 1; i >= 0 && noise_like(regions[static_cast<std::size_t>(i)]); --i) ++tail;
    const std::uint64_t last_end = regions.empty() ? 0 : regions.back().end;
    // At least 1, so a region always stays before the cut. With five regions and three noise-like
    // at the end, cuts before regions 2 and 3 are tried, and the earliest that fits wins.
    const std::int64_t c0 = std::max<std::int64_t>(c - tail, 1);
    for (std::int64_t i = c0; i <= c - 2; ++i) {
      const MusicRegion& here = regions[static_cast<std::size_t>(i)];
      const MusicRegion& before = regions[static_cast<std::size_t>(i - 1)];
      if (here.start - before.end >= two && below(lv.med(here.start, last_end), median - 15.0F)) {
        regions.resize(static_cast<std::size_t>(i));
        break;
      }
    }
  }

  // Lead-in: short soft bursts before a pause at the start; at least two regions must go.
  if (!regions.empty()) {
    const auto c = static_cast<std::int64_t>(regions.size());
    std::int64_t head = 0;
    while (head < c && noise_like(regions[static_cast<std::size_t>(head)])) ++head;
    const std::uint64_t first_start = regions.front().start;
    // Tries the latest cut first, and `c - 1` keeps the last region even when all are noise-like.
    for (std::int64_t i = std::min(head, c - 1); i >= 2; --i) {
      const MusicRegion& here = regions[static_cast<std::size_t>(i)];
      const MusicRegion& before = regions[static_cast<std::size_t>(i - 1)];
      if (here.start - before.end >= two && below(lv.med(first_start, before.end), median - 15.0F)) {
        regions.erase(regions.begin(), regions.begin() + i);
        break;
      }
    }
  }

  if (regions.empty()) return std::nullopt;

  // The onset's rising edge belongs to the music.
  std::uint64_t s = regions.front().start;
  while (s > from && lv[s - 1] > stats.floor + 3.0F) --s;

  // The end follows the decaying tail across dips shorter than 0.05 s.
  std::uint64_t e = regions.back().end;
  const std::uint64_t dip = secs_to_windows(0.05, w);
  for (;;) {
    // Each loud window found restarts the search just past it, so the tail may be any length. If
    // `dip` is 5, four quiet windows are bridged and five end it.
    const std::uint64_t stop = std::min(e + dip, to);
    std::optional<std::uint64_t> found;
    for (std::uint64_t i = e; i < stop; ++i) {
      if (lv[i] > stats.floor + 3.0F) {
        found = i;
        break;
      }
    }
    if (!found) break;
    e = *found + 1;
  }

  // The music ends where a full second of near-silence begins, at most 5 s later.
  const std::uint64_t second = secs_to_windows(1.0, w);
  if (n >= second) {
    // The end never passes `to`, but the second of silence after it may; `n - second` keeps those
    // reads inside the envelope.
    const std::uint64_t limit = std::min({e + five, to, n - second});
    if (e <= limit) {
      const float silent = median - 45.0F;
      std::uint64_t loud_count = 0;  // windows not below `silent` in [t, t + second)
      for (std::uint64_t i = e; i < e + second; ++i) loud_count += lv[i] < silent ? 0 : 1;
      for (std::uint64_t t = e;; ++t) {
        if (loud_count == 0) {
          e = t;
          break;
        }
        // Stops before the count slides on, which would read past the last allowed second; `e`
        // then stays as it was.
        if (t == limit) break;
        loud_count -= lv[t] < silent ? 0 : 1;
        loud_count += lv[t + second] < silent ? 0 : 1;
      }
    }
  }

  // Needle drop: a thump that rises 30 dB at once and falls away within 0.3 s is not the start.
  {
    // At the very start of the recording nothing precedes the thump, so the noise floor stands in.
    const float before = s > 0 ? lv[s - 1] : stats.floor;
    float first = std::numeric_limits<float>::lowest();
    // Two windows are looked at, so a rise split across a window border is still seen.
    for (std::uint64_t i = s; i < std::min(e, s + 2); ++i) first = std::max(first, lv[i]);
    if (first >= median && first - before >= 30.0F) {
      const std::uint64_t stop = std::min(e, s + secs_to_windows(0.3, w));
      for (std::uint64_t k = s + 1; k < stop; ++k) {
        // If no window falls this low in time, the loud start is kept as music.
        if (lv[k] < median - 20.0F) {
          s = k;
          break;
        }
      }
    }
  }

  // Runs after the needle drop, so the noise is measured without the thump. `start_moved` reports
  // this step alone.
  const bool moved = skip_lead_in(lv, stats, w, s, e);

  MusicSpan span;
  span.start = to_secs(s, w, envelope.duration_secs);
  span.end = to_secs(e, w, envelope.duration_secs);
  span.start_moved = moved;
  return span;
}

}  // namespace varnalo::core::audio
