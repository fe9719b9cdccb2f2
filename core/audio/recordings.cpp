// Recordings cut into stretches that every processor reads at once; results and failures
// taken back in path order.
#include "core/audio/recordings.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "core/base/path_text.h"
#include "core/base/sync.h"
#include "core/base/threads.h"

namespace varnalo::core::audio {

AnalyzeError AnalyzeError::from_audio(AudioError error) {
  AnalyzeError e;
  e.kind = Kind::Audio;
  e.audio = std::move(error);
  return e;
}
AnalyzeError AnalyzeError::file_count(std::uint64_t files, std::uint64_t sides) {
  AnalyzeError e;
  e.kind = Kind::FileCount;
  e.files = files;
  e.sides = sides;
  return e;
}
AnalyzeError AnalyzeError::no_files() {
  AnalyzeError e;
  e.kind = Kind::NoFiles;
  return e;
}
AnalyzeError AnalyzeError::thread(std::error_code error) {
  AnalyzeError e;
  e.kind = Kind::Thread;
  e.thread_error = error;
  return e;
}
AnalyzeError AnalyzeError::too_few_frames(std::filesystem::path recording, std::uint64_t frames,
                                          std::uint64_t tracks) {
  AnalyzeError e;
  e.kind = Kind::TooFewFrames;
  e.recording = std::move(recording);
  e.frames = frames;
  e.tracks = tracks;
  return e;
}
AnalyzeError AnalyzeError::no_tracks() {
  AnalyzeError e;
  e.kind = Kind::NoTracks;
  return e;
}
AnalyzeError AnalyzeError::same_recording(std::filesystem::path first, std::filesystem::path second) {
  AnalyzeError e;
  e.kind = Kind::SameRecording;
  e.first = std::move(first);
  e.second = std::move(second);
  return e;
}

std::string AnalyzeError::message() const {
  switch (kind) {
    case Kind::Audio:
      return audio.message();
    case Kind::FileCount:
      return fmt::format("got {} files for a release with {} sides: give one file per side, or one file for the whole album",
                         files, sides);
    case Kind::NoFiles:
      return "no files given";
    case Kind::NoTracks:
      return "the release has no tracks to split";
    case Kind::SameRecording:
      return fmt::format("{} and {} are the same recording", marked_path(first), marked_path(second));
    case Kind::Thread:
      return thread_start_message(thread_error);
    case Kind::TooFewFrames:
      // Never fewer than two tracks: one frame or more, and more tracks than frames.
      return fmt::format("{} holds {} frame(s), too few for its {} tracks", marked_path(recording), frames,
                         tracks);
  }
  return {};
}

ErrorChain AnalyzeError::chain() const {
  if (kind == Kind::Audio) return audio.chain();
  return ErrorChain(message());
}

bool detail::ProgressForwarder::operator()(double fraction) {
  const auto percent = static_cast<long>(100.0 * fraction);  // truncated toward zero
  if (percent != last_percent_) {
    last_percent_ = percent;
    sink_.report(FileProgress{file_, index_, count_, fraction});
  }
  return !sink_.cancelled();
}

namespace {

// The rest of a recording's analysis once its envelope is known.
RecordingAnalysis finish_analysis(const AudioInfo& info, Envelope envelope) {
  RecordingAnalysis out;
  out.info = info;
  out.envelope = std::move(envelope);
  out.levels = level_stats(out.envelope);
  out.quiet = quiet_mask(out.envelope, out.levels);
  out.gaps = find_gaps(out.envelope, out.levels, out.quiet);
  return out;
}

// One recording of a parallel analysis: its stretches, the frames read so far and the
// worker that finishes it. The stretch results are written by their own tasks only.
struct RecordingWork {
  std::filesystem::path path;
  AudioInfo info;
  std::uint64_t stretch_windows = 1;
  std::vector<std::optional<std::expected<EnvelopeStretch, AudioError>>> stretches;
  std::vector<char> skipped;            // stopped because another stretch had failed
  std::atomic<std::size_t> left{0};     // stretches not yet ended
  std::atomic<bool> failed{false};      // a stretch failed: the others need not run
  Mutex progress_lock;                  // the forwarder keeps state, and events stay in order
  std::uint64_t frames_done = 0;        // guarded by progress_lock
  std::optional<detail::ProgressForwarder> forward;
  std::optional<std::expected<RecordingAnalysis, AudioError>> result;
};

// Reads one stretch through its own reader.
std::expected<EnvelopeStretch, AudioError> read_stretch(RecordingWork& rec, std::size_t k) {
  if (rec.failed.load()) {
    rec.skipped[k] = 1;
    return std::unexpected(AudioError::cancelled());
  }
  auto reader = open_recording(rec.path);
  if (!reader) return std::unexpected(reader.error());
  const double total = static_cast<double>(std::max<std::uint64_t>(rec.info.frames, 1));
  std::uint64_t seen = 0;
  const std::uint64_t first = k * rec.stretch_windows;
  return envelope_stretch(*reader, first, first + rec.stretch_windows, [&](std::uint64_t frames) {
    if (rec.failed.load()) {
      rec.skipped[k] = 1;
      return false;
    }
    std::lock_guard guard(rec.progress_lock);
    rec.frames_done += frames - seen;
    seen = frames;
    const double fraction = std::min(static_cast<double>(rec.frames_done) / total, 1.0);
    return (*rec.forward)(fraction);
  });
}

// Joins the stretches in order; the first failure in order is the recording's (stretches
// that only stopped because of another's failure don't count).
std::expected<RecordingAnalysis, AudioError> join_stretches(RecordingWork& rec) {
  for (std::size_t k = 0; k < rec.stretches.size(); ++k) {
    if (!rec.stretches[k]->has_value() && rec.skipped[k] == 0) return std::unexpected(rec.stretches[k]->error());
  }
  std::vector<float> levels;
  double peak = 0.0;
  for (auto& stretch : rec.stretches) {
    levels.insert(levels.end(), (*stretch)->levels.begin(), (*stretch)->levels.end());
    peak = std::max(peak, (*stretch)->peak);
  }
  return finish_analysis(rec.info, envelope_of(rec.info, std::move(levels), peak));
}

}  // namespace

std::expected<RecordingAnalysis, AudioError> analyze_recording(const std::filesystem::path& path,
                                                               const AnalysisProgress& progress) {
  auto reader = open_recording(path);
  if (!reader) return std::unexpected(reader.error());
  const AudioInfo info = reader->audio_info();
  const double total = static_cast<double>(std::max<std::uint64_t>(info.frames, 1));
  auto envelope = compute_envelope(*reader, [&](std::uint64_t frames_done) {
    const double fraction = std::min(static_cast<double>(frames_done) / total, 1.0);
    return !progress || progress(fraction);
  });
  if (!envelope) return std::unexpected(envelope.error());
  return finish_analysis(info, std::move(*envelope));
}

std::expected<AnalyzedRecordings, AnalyzeError> detail::analyze_in_stretches(
    std::span<const std::filesystem::path> paths, ProgressSink& sink, std::uint64_t stretch_frames) {
  if (paths.empty()) return std::unexpected(AnalyzeError::no_files());

  // Every recording is opened first, so its stretches are known; recordings after the first
  // that can't be opened or holds no audio are never looked at.
  std::vector<std::unique_ptr<RecordingWork>> recs;
  std::vector<std::pair<std::size_t, std::size_t>> tasks;  // (recording, stretch)
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto rec = std::make_unique<RecordingWork>();
    rec->path = paths[i];
    rec->forward.emplace(sink, display_file_name(paths[i]), i, paths.size());
    auto reader = open_recording(paths[i]);
    // A recording with no frames would be a side with no tracks to cut.
    std::expected<void, AudioError> holds_audio;
    if (reader) holds_audio = require_audio(*reader);
    if (!reader || !holds_audio) {
      rec->result = std::unexpected(reader ? holds_audio.error() : reader.error());
      recs.push_back(std::move(rec));
      break;
    }
    rec->info = reader->audio_info();
    const std::uint64_t w = window_frames(rec->info.sample_rate);
    rec->stretch_windows = std::max<std::uint64_t>(stretch_frames / w, 1);
    const std::uint64_t windows = (rec->info.frames + w - 1) / w;
    const std::uint64_t count = (windows + rec->stretch_windows - 1) / rec->stretch_windows;
    rec->stretches.resize(static_cast<std::size_t>(count));
    rec->skipped.assign(static_cast<std::size_t>(count), 0);
    rec->left = static_cast<std::size_t>(count);
    for (std::size_t k = 0; k < count; ++k) tasks.emplace_back(i, k);
    if (count == 0) rec->result = join_stretches(*rec);
    recs.push_back(std::move(rec));
  }

  std::atomic<std::size_t> next{0};
  Mutex failure_lock;
  std::exception_ptr failure;  // guarded by failure_lock
  auto worker = [&] {
    for (;;) {
      const std::size_t t = next.fetch_add(1);
      if (t >= tasks.size()) return;
      RecordingWork& rec = *recs[tasks[t].first];
      try {
        const std::size_t k = tasks[t].second;
        rec.stretches[k] = read_stretch(rec, k);
        if (!rec.stretches[k]->has_value()) rec.failed.store(true);
        // The worker that ends the last stretch finishes the recording.
        if (rec.left.fetch_sub(1) == 1) rec.result = join_stretches(rec);
      } catch (...) {
        std::lock_guard guard(failure_lock);
        if (!failure) failure = std::current_exception();
        next.store(tasks.size());
        return;
      }
    }
  };
  const std::size_t threads = std::min(processors_available(), tasks.size());
  if (auto started = run_on_threads(threads, worker); !started) {
    return std::unexpected(AnalyzeError::thread(started.error()));
  }

  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (...) {
      std::throw_with_nested(std::runtime_error("analysis thread panicked"));
    }
  }
  AnalyzedRecordings out;
  out.paths.assign(paths.begin(), paths.end());
  out.analyses.reserve(paths.size());
  for (auto& rec : recs) {
    if (!rec->result->has_value()) return std::unexpected(AnalyzeError::from_audio(rec->result->error()));
    out.analyses.push_back(std::move(**rec->result));
  }
  return out;
}

std::expected<AnalyzedRecordings, AnalyzeError> analyze_recordings_with_progress(
    std::span<const std::filesystem::path> paths, ProgressSink& sink) {
  return detail::analyze_in_stretches(paths, sink, detail::kStretchFrames);
}

std::expected<AnalyzedRecordings, AnalyzeError> analyze_recordings(std::span<const std::filesystem::path> paths) {
  SilentProgress silent;
  return analyze_recordings_with_progress(paths, silent);
}

}  // namespace varnalo::core::audio
