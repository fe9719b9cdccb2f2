// Analysing every recording of a run at once: each is cut into stretches that one worker
// per processor reads, so a single long recording uses every core too.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/audio/envelope.h"
#include "core/audio/gaps.h"
#include "core/audio/reader.h"
#include "core/base/error.h"
#include "core/base/progress.h"

namespace varnalo::core::audio {

// What the analysis keeps of one recording.
struct RecordingAnalysis {
  Envelope envelope;
  QuietMask quiet;
  std::vector<Gap> gaps;
  AudioInfo info;
  LevelStats levels;
};

struct AnalyzedRecordings {
  std::vector<std::filesystem::path> paths;     // as given
  std::vector<RecordingAnalysis> analyses;      // one per path, same order
};

// Failure of the analysis entry points (the release-level cases come from the release analysis).
struct AnalyzeError {
  enum class Kind { Audio, FileCount, NoFiles, NoTracks, SameRecording, Thread, TooFewFrames };
  Kind kind = Kind::NoFiles;
  AudioError audio;          // Audio
  std::uint64_t files = 0;   // FileCount
  std::uint64_t sides = 0;   // FileCount
  std::filesystem::path first;   // SameRecording: the two arguments, as given
  std::filesystem::path second;
  std::error_code thread_error;  // Thread: why the system refused a worker thread
  std::filesystem::path recording;  // TooFewFrames: as given
  std::uint64_t frames = 0;         // TooFewFrames: the frames it holds
  std::uint64_t tracks = 0;         // TooFewFrames: the tracks it would be cut into

  static AnalyzeError from_audio(AudioError error);
  static AnalyzeError file_count(std::uint64_t files, std::uint64_t sides);
  static AnalyzeError no_files();
  static AnalyzeError no_tracks();
  static AnalyzeError same_recording(std::filesystem::path first, std::filesystem::path second);
  static AnalyzeError thread(std::error_code error);
  static AnalyzeError too_few_frames(std::filesystem::path recording, std::uint64_t frames,
                                     std::uint64_t tracks);

  std::string message() const;
  ErrorChain chain() const;
};

// Told the fraction done (0 to 1); answers whether to go on.
using AnalysisProgress = std::function<bool(double fraction)>;

// Envelope, level statistics, quiet mask and pauses of one recording.
std::expected<RecordingAnalysis, AudioError> analyze_recording(const std::filesystem::path& path,
                                                               const AnalysisProgress& progress);

// All recordings in parallel, results in the given order: each recording is cut into
// stretches of whole windows that one worker per processor reads, each with its own
// reader, so a single long recording uses every core. The first failing recording in that
// order decides the error; one of no frames fails as NoAudio, like one that can't be
// opened. A worker thread that can't be started is the Thread error. A worker that throws
// ends the call by rethrowing (nested in "analysis thread panicked") once every worker has
// ended.
std::expected<AnalyzedRecordings, AnalyzeError> analyze_recordings_with_progress(
    std::span<const std::filesystem::path> paths, ProgressSink& sink);

namespace detail {
// About 47 s at 44.1 kHz: long enough that opening a reader per stretch costs nothing.
inline constexpr std::uint64_t kStretchFrames = std::uint64_t{1} << 21;

// The parallel analysis with stretches of about `stretch_frames` frames.
std::expected<AnalyzedRecordings, AnalyzeError> analyze_in_stretches(
    std::span<const std::filesystem::path> paths, ProgressSink& sink, std::uint64_t stretch_frames);

// A worker's progress callback: sends FileProgress whenever the whole percent changes, then
// answers "go on" unless the sink is cancelled.
class ProgressForwarder {
 public:
  ProgressForwarder(ProgressSink& sink, std::string file, std::size_t index, std::size_t count)
      : sink_(sink), file_(std::move(file)), index_(index), count_(count) {}
  bool operator()(double fraction);

 private:
  ProgressSink& sink_;
  std::string file_;
  std::size_t index_;
  std::size_t count_;
  std::optional<long> last_percent_;
};
}  // namespace detail

// The same with SilentProgress: no events, never cancelled.
std::expected<AnalyzedRecordings, AnalyzeError> analyze_recordings(std::span<const std::filesystem::path> paths);

}  // namespace varnalo::core::audio
