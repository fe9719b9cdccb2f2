// Review fixtures built in code. Reports given in seconds (recordings at 44.1 kHz with
// hand-placed gaps, sides whose tracks start at given seconds) for the review state
// tests; reports given in frames, with named tracks and a level envelope, for the
// screen tests; and a session over fake services (player, saver, peak provider, clock)
// that write what they were asked into one shared journal.
#pragma once

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/analyze.h"
#include "core/base/path_text.h"
#include "core/review.h"
#include "core/review/session.h"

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

// Reports given in frames, for the screen tests.

struct FileSpec {
  std::string path = "/music/side-a.wav";
  std::uint32_t rate = 1000;  // a small rate keeps frame numbers readable
  std::uint64_t frames = 200000;
  std::vector<core::audio::Gap> gaps;
  std::vector<float> levels;  // envelope; empty gives a flat -20 dB one
  double window_secs = 0.01;
  double peak = 0.5;
};

struct TrackSpec {
  std::string position;
  std::string title;
  std::optional<double> listed;  // seconds
};

// A side in frames, with its tracks given one by one.
struct FrameSideSpec {
  std::string name = "A";
  std::size_t file = 0;
  std::uint64_t start = 10000;
  std::uint64_t end = 110000;
  std::vector<std::uint64_t> cuts;  // frames; each starts the next track
  std::vector<TrackSpec> tracks;    // at least one
  std::optional<double> expected_duration;
  bool mapping_flagged = false;
  bool start_flagged = false;
};

inline core::AnalysisReport make_report(const std::vector<FileSpec>& files,
                                       const std::vector<FrameSideSpec>& sides) {
  core::AnalysisReport report;
  for (const FileSpec& f : files) {
    core::AnalyzedFile file;
    file.path = core::text_path(f.path);  // UTF-8, also where a path is wide
    file.info.sample_rate = f.rate;
    file.info.channels = 2;
    file.info.bits_per_sample = 16;
    file.info.frames = f.frames;
    file.gaps = f.gaps;
    file.window_secs = f.window_secs;
    file.levels = f.levels;
    if (file.levels.empty()) {
      file.levels.assign(static_cast<std::size_t>(static_cast<double>(f.frames) / f.rate / f.window_secs), -20.0F);
    }
    file.peak = f.peak;
    file.duration_secs = static_cast<double>(f.frames) / f.rate;
    report.files.push_back(std::move(file));
  }
  for (const FrameSideSpec& s : sides) {
    core::SideReport side;
    side.side = s.name;
    side.disc = 1;
    side.file_index = s.file;
    side.start_frame = s.start;
    side.end_frame = s.end;
    side.expected_duration = s.expected_duration;
    side.mapping_flagged = s.mapping_flagged;
    side.start_flagged = s.start_flagged;
    std::vector<std::uint64_t> bounds{s.start};
    bounds.insert(bounds.end(), s.cuts.begin(), s.cuts.end());
    bounds.push_back(s.end);
    for (std::size_t t = 0; t < s.tracks.size(); ++t) {
      core::TrackReport track;
      track.track_index = t;
      track.position = s.tracks[t].position;
      track.title = s.tracks[t].title;
      track.expected_length = s.tracks[t].listed;
      track.start_frame = bounds[std::min(t, bounds.size() - 1)];
      track.end_frame = bounds[std::min(t + 1, bounds.size() - 1)];
      side.tracks.push_back(std::move(track));
    }
    for (const std::uint64_t c : s.cuts) {
      const double rate = files[s.file].rate;
      side.cuts.push_back(core::split::Cut{static_cast<double>(c) / rate, 0.9, false});
    }
    report.sides.push_back(std::move(side));
  }
  return report;
}

// Tracks "A1".."An" titled "Track 1".. with listed lengths of `listed` seconds.
inline std::vector<TrackSpec> numbered_tracks(const std::string& side, int n, std::optional<double> listed) {
  std::vector<TrackSpec> out;
  for (int i = 1; i <= n; ++i) out.push_back({side + std::to_string(i), "Track " + std::to_string(i), listed});
  return out;
}

// Fake services and the session over them.

using core::review::PeakPair;
using core::review::PlaybackPosition;
using core::review::TimePoint;

struct Journal {
  std::vector<std::string> events;  // "save", "play 0 100 200", "stop", "restore", ...
  std::optional<PlaybackPosition> position;  // what the player says is playing
  std::optional<std::string> play_error;
  std::optional<std::string> save_error;
  // The peaks the provider gives: `columns` copies of this pair, or none.
  std::optional<PeakPair> peak_pair;
  int peak_requests = 0;
  int saves = 0;
  std::vector<TimePoint> save_times;
  TimePoint now{};
};

class FakePlayback final : public core::review::Playback {
 public:
  explicit FakePlayback(std::shared_ptr<Journal> j) : j_(std::move(j)) {}
  std::optional<std::string> play_range(std::uint64_t recording, std::uint64_t first, std::uint64_t end) override {
    j_->events.push_back("play " + std::to_string(recording) + " " + std::to_string(first) + " " +
                         std::to_string(end));
    if (j_->play_error) return j_->play_error;
    j_->position = PlaybackPosition{recording, first};
    return std::nullopt;
  }
  void stop_playback() override {
    j_->events.emplace_back("stop");
    j_->position.reset();
  }
  std::optional<PlaybackPosition> playback_position() const override { return j_->position; }

 private:
  std::shared_ptr<Journal> j_;
};

class FakeSaver final : public core::review::CutSaver {
 public:
  explicit FakeSaver(std::shared_ptr<Journal> j) : j_(std::move(j)) {}
  std::expected<void, std::string> save_cuts(const core::ReviewState&) override {
    j_->events.emplace_back("save");
    ++j_->saves;
    j_->save_times.push_back(j_->now);
    if (j_->save_error) return std::unexpected(*j_->save_error);
    return {};
  }

 private:
  std::shared_ptr<Journal> j_;
};

class FakePeaks final : public core::review::PeakProvider {
 public:
  explicit FakePeaks(std::shared_ptr<Journal> j) : j_(std::move(j)) {}
  std::optional<std::vector<PeakPair>> load_peaks(std::size_t, std::uint64_t, std::uint64_t,
                                                  std::size_t columns) override {
    ++j_->peak_requests;
    if (!j_->peak_pair) return std::nullopt;
    return std::vector<PeakPair>(columns, *j_->peak_pair);
  }

 private:
  std::shared_ptr<Journal> j_;
};

class FakeClock final : public core::review::Clock {
 public:
  explicit FakeClock(std::shared_ptr<Journal> j) : j_(std::move(j)) {}
  TimePoint now() const override { return j_->now; }

 private:
  std::shared_ptr<Journal> j_;
};

// The session over the report with the fake services; the review's sides may be edited
// afterwards (remember to copy them into initial_sides when they should count as unchanged).
inline core::review::ReviewSession make_session(core::AnalysisReport report, const std::shared_ptr<Journal>& journal) {
  core::ReviewState review = core::review_from_analysis(std::move(report), core::split::CutSettings{});
  return core::review::create_review_session(
      std::move(review), 1234, std::make_unique<FakePlayback>(journal), std::make_unique<FakeSaver>(journal),
      std::make_unique<FakePeaks>(journal), std::make_unique<FakeClock>(journal));
}

}  // namespace varnalo::test::review
