// Quiet windows and pauses: candidates from long quiet runs, merged, extended and scored.
#include "core/audio/gaps.h"

#include <algorithm>
#include <optional>

namespace varnalo::core::audio {

namespace {

// Turns a recording's levels into scored pauses. Callers first run quiet_mask to mark the windows
// below the threshold, then pass the mask with the same envelope to find_gaps, which joins long
// quiet runs into spans. Both cut masks into runs with run_lengths. Spans stay in whole windows
// until the last loop turns them into seconds.
struct Span {
  std::uint64_t start;
  std::uint64_t end;
};

double clamp_to(double secs, double duration) {
  // Not clamped when the duration is NaN.
  return secs > duration ? duration : secs;
}

}  // namespace

// Neighbouring runs differ in value: {1, 1, 0} gives [0, 2) and [2, 3), and an empty mask gives no
// runs.
std::vector<Run> run_lengths(std::span<const std::uint8_t> mask) {
  std::vector<Run> runs;
  std::uint64_t i = 0;
  const std::uint64_t n = mask.size();
  while (i < n) {
    const std::uint8_t v = mask[i];
    std::uint64_t j = i + 1;
    while (j < n && mask[j] == v) ++j;
    runs.push_back(Run{i, v, j});
    i = j;
  }
  return runs;
}

QuietMask quiet_mask(const Envelope& envelope, const LevelStats& stats) {
  const std::vector<float>& levels = envelope.levels;
  QuietMask mask(levels.size(), 0);
  for (std::size_t i = 0; i < levels.size(); ++i) mask[i] = levels[i] < stats.threshold ? 1 : 0;
  // Clicks and pops inside a pause (short loud blips between quiet stretches) keep it quiet.
  const std::uint64_t blip = secs_to_windows(0.03, envelope.window_secs);
  const std::uint64_t n = mask.size();
  // The runs are taken once, before any filling, so a filled blip can't change how later ones are
  // judged. With 10 ms windows, loud runs of up to 3 windows are filled, except at either end of
  // the recording.
  for (const Run& r : run_lengths(mask)) {
    if (r.value == 0 && r.start != 0 && r.end != n && r.end - r.start <= blip) {
      std::fill(mask.begin() + static_cast<std::ptrdiff_t>(r.start), mask.begin() + static_cast<std::ptrdiff_t>(r.end), 1);
    }
  }
  return mask;
}

std::vector<Gap> find_gaps(const Envelope& envelope, const LevelStats& stats, std::span<const std::uint8_t> mask) {
  const double w = envelope.window_secs;
  const std::uint64_t min_len = secs_to_windows(0.5, w);
  const std::uint64_t merge = secs_to_windows(1.0, w);
  const std::uint64_t look = secs_to_windows(2.0, w);
  const std::uint64_t tail = secs_to_windows(0.2, w);
  const std::vector<float>& levels = envelope.levels;
  const std::uint64_t n = std::min<std::uint64_t>(levels.size(), mask.size());
  const std::span<const std::uint8_t> m = mask.first(static_cast<std::size_t>(n));

  // Candidates: quiet runs of at least 0.5 s; closer than 1 s to the previous one, they join it.
  std::vector<Span> candidates;
  for (const Run& r : run_lengths(m)) {
    if (r.value != 1 || r.end - r.start < min_len) continue;
    // Runs ascend, so the unsigned difference can't wrap. With 10 ms windows, [100, 160) and [250,
    // 320) lie 90 apart, less than 100, and become [100, 320).
    if (!candidates.empty() && r.start - candidates.back().end < merge) {
      candidates.back().end = r.end;
    } else {
      candidates.push_back(Span{r.start, r.end});
    }
  }

  // A pause that fades out through soft noise reaches to its last quiet stretch of 0.2 s or more.
  const float music_level = stats.median - 12.0F;
  std::vector<Span> final_spans;
  for (const Span& c : candidates) {
    // An extended span may reach into the next candidate; absorbing that one keeps the results
    // from overlapping.
    if (!final_spans.empty() && c.start <= final_spans.back().end) {
      final_spans.back().end = std::max(final_spans.back().end, c.end);
      continue;
    }
    Span g = c;
    const std::uint64_t stop = std::min(c.end + look, n);
    std::optional<std::uint64_t> loud;
    for (std::uint64_t i = c.end; i < stop; ++i) {
      if (levels[i] >= music_level) {
        loud = i;
        break;
      }
    }
    if (loud) {
      const std::vector<Run> runs = run_lengths(m.subspan(c.end, *loud - c.end));
      // Run positions count from c.end. With a span ending at 320 and the first loud window at
      // 400, a quiet [350, 375) moves the end to 375.
      for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
        if (it->value == 1 && it->end - it->start >= tail) {
          g.end = c.end + it->end;
          break;
        }
      }
    }
    final_spans.push_back(g);
  }

  std::vector<Gap> gaps;
  gaps.reserve(final_spans.size());
  std::vector<float> outside;
  std::vector<float> inside;
  for (const Span& g : final_spans) {
    outside.clear();
    inside.clear();
    for (std::uint64_t i = g.start > look ? g.start - look : 0; i < g.start; ++i) {
      if (m[i] == 0) outside.push_back(levels[i]);
    }
    for (std::uint64_t i = g.end; i < std::min(g.end + look, n); ++i) {
      if (m[i] == 0) outside.push_back(levels[i]);
    }
    for (std::uint64_t i = g.start; i < g.end; ++i) {
      // A merged span can hold loud windows; they are left out so that the depth compares quiet
      // with loud levels.
      if (m[i] == 1) inside.push_back(levels[i]);
    }
    const float around = median_level(outside).value_or(stats.median);
    const float within = median_level(inside).value_or(stats.floor);
    const float depth = around - within;
    Gap gap;
    // The last window may be short, so its end can lie past the recording's: 101 windows of 10 ms
    // become 1.005 s if that is the duration.
    gap.start = clamp_to(static_cast<double>(g.start) * w, envelope.duration_secs);
    gap.end = clamp_to(static_cast<double>(g.end) * w, envelope.duration_secs);
    gap.score = depth > 0.0F ? depth : 0.0F;  // a NaN difference gives 0
    gaps.push_back(gap);
  }
  return gaps;
}

}  // namespace varnalo::core::audio
