// Hand-made level envelopes for the analysis tests: stretches of windows at fixed levels.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <vector>

#include "core/audio/envelope.h"

namespace varnalo::test::audio {

struct Stretch {
  std::size_t windows;
  float level;
};

// An envelope of 10 ms windows made of the stretches, in order.
inline core::audio::Envelope envelope_of(std::initializer_list<Stretch> stretches) {
  core::audio::Envelope e;
  for (const Stretch& s : stretches) e.levels.insert(e.levels.end(), s.windows, s.level);
  e.window_secs = 0.01;
  e.duration_secs = static_cast<double>(e.levels.size()) * 0.01;
  return e;
}

// Statistics fixed by hand: music at -20 dB, floor at -60, quiet below -48.
inline core::audio::LevelStats fixed_stats() { return core::audio::LevelStats{-60.0F, -20.0F, -48.0F}; }

}  // namespace varnalo::test::audio
