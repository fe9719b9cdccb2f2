// A review session over a hand-made analysis report with fake services, for the screen
// tests and the screen's tmux program: what the player, saver, peak provider and clock
// were asked is written down in one shared journal.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/analyze.h"
#include "core/review.h"
#include "core/review/session.h"

namespace varnalo::cli::review::fixture {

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

struct SideSpec {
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

inline core::AnalysisReport make_report(const std::vector<FileSpec>& files, const std::vector<SideSpec>& sides) {
  core::AnalysisReport report;
  for (const FileSpec& f : files) {
    core::AnalyzedFile file;
    file.path = f.path;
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
  for (const SideSpec& s : sides) {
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

// The session over the report with the fake services; the review's sides may be edited
// afterwards (remember to copy them into initial_sides when they should count as unchanged).
inline core::review::ReviewSession make_session(core::AnalysisReport report, const std::shared_ptr<Journal>& journal) {
  core::ReviewState review = core::review_from_analysis(std::move(report), core::split::CutSettings{});
  return core::review::create_review_session(
      std::move(review), 1234, std::make_unique<FakePlayback>(journal), std::make_unique<FakeSaver>(journal),
      std::make_unique<FakePeaks>(journal), std::make_unique<FakeClock>(journal));
}

// Tracks "A1".."An" titled "Track 1".. with listed lengths of `listed` seconds.
inline std::vector<TrackSpec> numbered_tracks(const std::string& side, int n, std::optional<double> listed) {
  std::vector<TrackSpec> out;
  for (int i = 1; i <= n; ++i) out.push_back({side + std::to_string(i), "Track " + std::to_string(i), listed});
  return out;
}

}  // namespace varnalo::cli::review::fixture
