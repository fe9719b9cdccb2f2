// How a recorded tone came out: how long it sounded and at what pitch.
#pragma once

#include <cstdint>
#include <span>

namespace varnalo::test {

// What arrived of a tone that peaks well above 2000: the span from the first to the
// last loud sample, and its frequency from the median period between rising zero
// crossings within it (a lost buffer shortens one period, not the pitch).
struct Heard {
  double seconds = 0;
  double hertz = 0;
};

// For mono samples taken at `rate` per second.
Heard measure(std::span<const std::int16_t> samples, int rate);

// How loud the samples are, of those louder than an idle sink's zeros; -200 for none.
struct Level {
  double peak_dbfs = -200;
  double rms_dbfs = -200;
};

Level level(std::span<const std::int16_t> samples);

}  // namespace varnalo::test
