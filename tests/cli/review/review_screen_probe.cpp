// A small review program for the tmux test of the real review screen: writes a generated
// side into the folder it is given, analyses it against a three-track release, and runs
// the screen with the real peak provider and cut saver and a pretend player. After the
// screen has given the terminal back it prints the outcome.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "cli/review/terminal.h"
#include "cli/review/ui.h"
#include "core/analyze.h"
#include "core/audio/recordings.h"
#include "core/release.h"
#include "core/review.h"
#include "core/review/session.h"
#include "tests/support/recording_generator.h"

namespace {

using namespace varnalo;

// Pretends to play for the real length of the stretch, so the playing notice comes and goes.
class PretendPlayback final : public core::review::Playback {
 public:
  explicit PretendPlayback(std::uint32_t rate) : rate_(rate) {}
  std::optional<std::string> play_range(std::uint64_t recording, std::uint64_t first, std::uint64_t end) override {
    const std::lock_guard lock(mutex_);
    recording_ = recording;
    first_ = first;
    end_ = end;
    started_ = std::chrono::steady_clock::now();
    playing_ = end > first;
    return std::nullopt;
  }
  void stop_playback() override {
    const std::lock_guard lock(mutex_);
    playing_ = false;
  }
  std::optional<core::review::PlaybackPosition> playback_position() const override {
    const std::lock_guard lock(mutex_);
    if (!playing_) return std::nullopt;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
    const std::uint64_t frame = first_ + static_cast<std::uint64_t>(ms.count()) * rate_ / 1000;
    if (frame >= end_) return std::nullopt;
    return core::review::PlaybackPosition{recording_, frame};
  }

 private:
  mutable std::mutex mutex_;
  std::uint32_t rate_;
  std::uint64_t recording_ = 0;
  std::uint64_t first_ = 0;
  std::uint64_t end_ = 0;
  std::chrono::steady_clock::time_point started_;
  bool playing_ = false;
};

core::Track track(const char* position, const char* title, std::uint64_t secs) {
  core::Track t;
  t.position = position;
  t.title = title;
  t.duration = secs;
  t.duration_source = core::DurationSource::discogs;
  return t;
}

int fail(const std::string& what) {
  std::fprintf(stderr, "error: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  varnalo::cli::review::set_terminal_locale();
  if (argc != 2) return 2;
  const std::filesystem::path dir = argv[1];
  const std::filesystem::path wav = dir / "side-a.wav";
  test::RecordingSpec recipe;
  recipe.seed = 9;
  recipe.sides = {test::typical_side({20.0, 25.0, 15.0})};
  (void)test::write_recording(recipe, wav);
  const std::vector<std::filesystem::path> paths{wav};

  auto recordings = core::audio::analyze_recordings(paths);
  if (!recordings) return fail(recordings.error().message());
  core::Release release;
  release.discogs_id = 1234;
  release.title = "Probe";
  release.artist = "Probe Band";
  release.tracks = {track("A1", "First Light", 20), track("A2", "Second Song", 25), track("A3", "Closing Time", 15)};
  auto report = core::analyze_release(*recordings, release, core::AnalyzeOptions{});
  if (!report) return fail(report.error().message());

  core::ReviewState review = core::review_from_analysis(*report, core::split::CutSettings{});
  auto saver = core::review::make_cut_saver(release.discogs_id, paths, review);
  if (!saver) return fail(saver.error().message());
  auto peaks = core::review::make_peak_provider(paths, report->files);
  auto session = core::review::create_review_session(
      std::move(review), release.discogs_id, std::make_unique<PretendPlayback>(recipe.sample_rate), std::move(*saver),
      std::move(peaks));

  auto outcome = cli::review::run_review_screen(session);
  if (!outcome) return fail("running review: " + outcome.error().message());
  std::printf("outcome: %s\n", outcome->kind == core::review::SessionOutcome::Kind::Write ? "write" : "quit");
  return 0;
}
