// Recordings analysed from hand-made envelope levels, without any audio: for tests of the
// side mapping, the release analysis and identification.
#pragma once

#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/audio/envelope.h"
#include "core/audio/gaps.h"
#include "core/audio/recordings.h"

namespace varnalo::test {

inline constexpr std::uint32_t kLevelRate = 44100;
inline constexpr double kLevelWindow = 441.0 / 44100.0;  // 10 ms
inline constexpr float kMusicDb = -20.0F;
inline constexpr float kPauseDb = -70.0F;

// Levels built stretch by stretch: (seconds, dB).
inline std::vector<float> levels_of(std::initializer_list<std::pair<double, float>> parts) {
  std::vector<float> out;
  for (const auto& [secs, db] : parts) {
    out.insert(out.end(), static_cast<std::size_t>(std::llround(secs / kLevelWindow)), db);
  }
  return out;
}

// A 44.1 kHz stereo recording analysed from its envelope levels, as the per-recording
// analysis would: statistics, quiet mask and pauses computed from them.
inline core::audio::RecordingAnalysis analysis_of(std::vector<float> levels) {
  core::audio::RecordingAnalysis a;
  a.envelope.levels = std::move(levels);
  a.envelope.window_secs = kLevelWindow;
  a.envelope.peak = 0.5;
  a.envelope.duration_secs = static_cast<double>(a.envelope.levels.size()) * kLevelWindow;
  a.info.sample_rate = kLevelRate;
  a.info.channels = 2;
  a.info.bits_per_sample = 16;
  a.info.frames = a.envelope.levels.size() * 441;
  a.levels = core::audio::level_stats(a.envelope);
  a.quiet = core::audio::quiet_mask(a.envelope, a.levels);
  a.gaps = core::audio::find_gaps(a.envelope, a.levels, a.quiet);
  return a;
}

// Paths side1.wav, side2.wav, ... (never opened) with the analyses.
inline core::audio::AnalyzedRecordings recordings_of(
    std::vector<core::audio::RecordingAnalysis> analyses) {
  core::audio::AnalyzedRecordings out;
  for (std::size_t i = 0; i < analyses.size(); ++i) {
    out.paths.push_back("side" + std::to_string(i + 1) + ".wav");
  }
  out.analyses = std::move(analyses);
  return out;
}

}  // namespace varnalo::test
