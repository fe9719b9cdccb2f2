// One scoped worker per recording; results and failures taken back in path order.
#include "core/audio/recordings.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "core/audio/display.h"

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
AnalyzeError AnalyzeError::no_tracks() {
  AnalyzeError e;
  e.kind = Kind::NoTracks;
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

std::expected<RecordingAnalysis, AudioError> analyze_recording(const std::filesystem::path& path,
                                                               const AnalysisProgress& progress) {
  auto reader = open_recording(path);
  if (!reader) return std::unexpected(reader.error());
  RecordingAnalysis out;
  out.info = reader->audio_info();
  const double total = static_cast<double>(std::max<std::uint64_t>(out.info.frames, 1));
  auto envelope = compute_envelope(*reader, [&](std::uint64_t frames_done) {
    const double fraction = std::min(static_cast<double>(frames_done) / total, 1.0);
    return !progress || progress(fraction);
  });
  if (!envelope) return std::unexpected(envelope.error());
  out.envelope = std::move(*envelope);
  out.levels = level_stats(out.envelope);
  out.quiet = quiet_mask(out.envelope, out.levels);
  out.gaps = find_gaps(out.envelope, out.levels, out.quiet);
  return out;
}

std::expected<AnalyzedRecordings, AnalyzeError> analyze_recordings_with_progress(
    std::span<const std::filesystem::path> paths, ProgressSink& sink) {
  if (paths.empty()) return std::unexpected(AnalyzeError::no_files());

  struct Slot {
    std::optional<std::expected<RecordingAnalysis, AudioError>> result;
    std::exception_ptr failure;
  };
  std::vector<Slot> slots(paths.size());
  {
    std::vector<std::jthread> workers;
    workers.reserve(paths.size());
    // A thread that cannot be started throws here; the started ones are joined on the way out.
    for (std::size_t i = 0; i < paths.size(); ++i) {
      workers.emplace_back([&, i] {
        try {
          detail::ProgressForwarder forward(sink, display_file_name(paths[i]), i, paths.size());
          slots[i].result = analyze_recording(paths[i], std::ref(forward));
        } catch (...) {
          slots[i].failure = std::current_exception();
        }
      });
    }
  }  // all workers joined

  for (const Slot& slot : slots) {
    if (slot.failure) {
      try {
        std::rethrow_exception(slot.failure);
      } catch (...) {
        std::throw_with_nested(std::runtime_error("analysis thread panicked"));
      }
    }
  }
  AnalyzedRecordings out;
  out.paths.assign(paths.begin(), paths.end());
  out.analyses.reserve(paths.size());
  for (Slot& slot : slots) {
    if (!slot.result->has_value()) return std::unexpected(AnalyzeError::from_audio(slot.result->error()));
    out.analyses.push_back(std::move(**slot.result));
  }
  return out;
}

std::expected<AnalyzedRecordings, AnalyzeError> analyze_recordings(std::span<const std::filesystem::path> paths) {
  SilentProgress silent;
  return analyze_recordings_with_progress(paths, silent);
}

}  // namespace varnalo::core::audio
