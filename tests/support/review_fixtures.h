// Small analysis reports built in code for the review tests: recordings at 44.1 kHz with
// hand-placed gaps, and sides whose tracks start at given seconds.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/analyze.h"
#include "core/review.h"

namespace varnalo::test::review {

inline constexpr std::uint32_t kRate = 44100;

inline std::uint64_t frames(double secs, std::uint32_t rate = kRate) {
  return static_cast<std::uint64_t>(std::llround(secs * rate));
}

// A recording of `secs` seconds with the given pauses.
inline core::AnalyzedFile recording(double secs, std::vector<core::audio::Gap> gaps = {},
                                    std::uint32_t rate = kRate, std::string path = "side.wav") {
  core::AnalyzedFile f;
  f.path = std::move(path);
  f.info.sample_rate = rate;
  f.info.channels = 2;
  f.info.bits_per_sample = 16;
  f.info.frames = frames(secs, rate);
  f.gaps = std::move(gaps);
  f.duration_secs = secs;
  return f;
}

// A side from `start` to `end` seconds whose tracks after the first start at `cuts`; each
// proposed cut has confidence 0.8 unless `flagged`, then 0.2.
struct SideSpec {
  std::string name;
  std::size_t file = 0;
  double start = 0.0;
  double end = 0.0;
  std::vector<double> cuts;
  std::vector<bool> flagged = {};
  std::optional<double> listed_length = std::nullopt;  // every track's listed length
  std::optional<core::HiddenAudio> hidden = std::nullopt;
};

inline core::SideReport side_report(const SideSpec& s, std::uint32_t rate = kRate) {
  core::SideReport r;
  r.side = s.name;
  r.disc = 1;
  r.file_index = s.file;
  r.start = s.start;
  r.end = s.end;
  r.start_frame = frames(s.start, rate);
  r.end_frame = frames(s.end, rate);
  std::vector<double> bounds{s.start};
  bounds.insert(bounds.end(), s.cuts.begin(), s.cuts.end());
  bounds.push_back(s.end);
  for (std::size_t j = 0; j + 1 < bounds.size(); ++j) {
    core::TrackReport t;
    t.track_index = j;
    t.position = s.name + std::to_string(j + 1);
    t.title = "Track " + std::to_string(j + 1);
    t.start = bounds[j];
    t.end = bounds[j + 1];
    t.start_frame = frames(bounds[j], rate);
    t.end_frame = frames(bounds[j + 1], rate);
    t.expected_length = s.listed_length;
    t.confidence = 0.8;
    r.tracks.push_back(t);
  }
  for (std::size_t k = 0; k < s.cuts.size(); ++k) {
    const bool flag = k < s.flagged.size() && s.flagged[k];
    r.cuts.push_back(core::split::Cut{s.cuts[k], flag ? 0.2 : 0.8, flag});
  }
  if (s.listed_length) r.expected_duration = *s.listed_length * static_cast<double>(r.tracks.size());
  r.hidden = s.hidden;
  return r;
}

inline core::AnalysisReport report(std::vector<core::AnalyzedFile> files, const std::vector<SideSpec>& sides) {
  core::AnalysisReport r;
  r.files = std::move(files);
  for (const SideSpec& s : sides) r.sides.push_back(side_report(s, r.files.at(s.file).info.sample_rate));
  return r;
}

inline core::ReviewState review(std::vector<core::AnalyzedFile> files, const std::vector<SideSpec>& sides,
                                core::split::CutSettings settings = {}) {
  return core::review_from_analysis(report(std::move(files), sides), settings);
}

}  // namespace varnalo::test::review
