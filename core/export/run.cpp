// The export run: level pass, plan, folders, write pass, cover files, commit, rollback.
#include "core/export/run.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <system_error>
#include <utility>

#include "core/base/path_text.h"
#include "core/export/claim.h"
#include "core/export/commit.h"
#include "core/export/interrupted.h"
#include "core/export/rollback.h"
#include "core/export/write_track.h"
#include "core/export/fs_ops.h"
#include "core/export/levels.h"
#include "core/export/open_file_need.h"
#include "core/export/plan.h"
#include "core/export/pool.h"
#include "core/export/refusals.h"
#include "core/export/tags.h"

namespace varnalo::core::export_ {

namespace {

// The level pass: one job per side, over the side and its loud hidden audio.
std::expected<std::optional<AlbumGain>, ExportError> level_pass(const AnalysisReport& report,
                                                                const ExportOptions& options,
                                                                ProgressSink& sink) {
  sink.report(MeasuringLevels{});
  auto peaks = detail::run_pool<double>(
      report.sides.size(), sink, [&](size_t i) -> std::expected<double, ExportError> {
        const SideReport& side = report.sides[i];
        if (side.file_index >= report.files.size()) {
          throw std::logic_error("a side names a recording the report lacks");
        }
        const auto& path = report.files[side.file_index].path;
        const uint64_t end =
            side.hidden && !side.hidden->quiet ? side.hidden->end_frame : side.end_frame;
        auto peak = options.true_peak ? measure_true_peak(path, side.start_frame, end)
                                      : measure_sample_peak(path, side.start_frame, end);
        if (!peak) return std::unexpected(ExportError::from_audio(peak.error()));
        return *peak;
      });
  if (!peaks) return std::unexpected(peaks.error());
  std::vector<double> values;
  for (const auto& entry : *peaks) values.push_back(entry.second);
  return album_gain(values);
}

std::expected<fs::FileHold, ExportError> write_cover_file(fs::FileHold made,
                                                          const std::filesystem::path& target,
                                                          std::span<const uint8_t> bytes) {
  auto file = fs::OutFile::open(std::move(made));
  if (!file) return std::unexpected(ExportError::io(target, file.error()));
  if (auto r = file->write(bytes); !r) return std::unexpected(ExportError::io(target, r.error()));
  if (auto r = file->sync_and_close(); !r) {
    return std::unexpected(ExportError::io(target, r.error()));
  }
  return file->take_hold();
}

// What the run takes before it writes: the cover encoded, the folders made and locked,
// and the temporary files created, so that a share that refuses them (a read-only disk
// through sshfs says so only then) stops the run before it says it writes.
struct Claimed {
  std::optional<EncodedCover> cover;
  std::vector<fs::FileHold> made;  // each job's temporary file, then each cover file's
};

// What it has done is recorded in `undo`.
std::expected<Claimed, ExportError> claim(const ExportPlan& plan, const ExportOptions& options,
                                          detail::UndoLists& undo) {
  Claimed claimed;
  if (options.cover) {
    auto encoded = encode_cover(*options.cover, options.flac);
    if (!encoded) {
      return std::unexpected(ExportError::tag(options.output_dir, "cover art: " + encoded.error()));
    }
    claimed.cover = std::move(*encoded);
  }
  for (const std::filesystem::path& folder : detail::run_folders(plan)) {
    if (auto r = detail::claim_folder(folder, undo); !r) return std::unexpected(r.error());
  }
  auto made = detail::make_temporaries(plan, undo);
  if (!made) return std::unexpected(made.error());
  claimed.made = std::move(*made);
  return claimed;
}

// Everything from the write pass on; what it has done is recorded in `undo`.
std::expected<ExportSummary, ExportError> run_plan(const ExportPlan& plan,
                                                   const ExportOptions& options,
                                                   Claimed claimed,
                                                   ProgressSink& sink,
                                                   detail::UndoLists& undo) {
  const std::optional<EncodedCover>& cover = claimed.cover;

  const size_t count = plan.jobs.size();
  // FLAC tracks hand runs of frames to the workers, so every processor stays busy however
  // few tracks there are; about two runs per processor are on their way at a time.
  const size_t threads = detail::pool_threads(count, /*with_tasks=*/options.flac);
  auto written = detail::run_pool_on<fs::FileHold>(
      count, threads, sink,
      [&](size_t i, detail::RunQueue& runs) -> std::expected<fs::FileHold, ExportError> {
        const TrackJob& job = plan.jobs[i];
        sink.report(WritingTrack{display_path(job.path.filename()), i + 1, count});
        // Each worker takes only its own job's file.
        return write_track(job, options, cover, RunBudget{runs, 2 * threads}, std::move(claimed.made[i]));
      });
  if (!written) return std::unexpected(written.error());

  if (sink.cancelled()) return std::unexpected(ExportError::cancelled());

  std::vector<detail::Rename> renames;
  for (auto& [i, hold] : *written) {
    renames.push_back({plan.jobs[i].temp_path, plan.jobs[i].path, std::move(hold)});
  }

  for (size_t k = 0; k < plan.cover_targets.size(); ++k) {
    const std::filesystem::path& target = plan.cover_targets[k];
    auto hold = write_cover_file(std::move(claimed.made[count + k]), target, options.cover->data);
    if (!hold) return std::unexpected(hold.error());
    renames.push_back({cover_temp_path(target), target, std::move(*hold)});
  }

  if (auto r = detail::commit_files(renames, options.overwrite, undo); !r) {
    return std::unexpected(r.error());
  }

  ExportSummary summary;
  for (const TrackJob& job : plan.jobs) summary.tracks.push_back(static_cast<const WrittenTrack&>(job));
  summary.cover_files = plan.cover_targets;
  summary.true_peak = options.normalize && options.true_peak;
  return summary;
}

}  // namespace

std::optional<AlbumGain> album_gain(std::span<const double> peaks) {
  double top = 0.0;
  for (double p : peaks) {
    if (!std::isnan(p) && p > top) top = p;
  }
  if (top <= 0.0) return std::nullopt;
  const double g = std::log10(top) * -20.0 + -1.0;
  const double hundredths = std::round(100.0 * g);  // halves away from zero
  if (hundredths == 0.0) return std::nullopt;
  return AlbumGain{std::pow(10.0, g / 20.0), hundredths / 100.0};
}

std::expected<ExportSummary, ExportError> export_tracks_with_progress(
    const AnalysisReport& report, const Release& release, const ExportOptions& options,
    ProgressSink& sink) {
  // The gain changes no file of the plan: it is set once the level pass has measured it,
  // after the checks that may refuse the run.
  auto plan = plan_export(report, release, options, std::nullopt);
  if (!plan) return std::unexpected(plan.error());

  detail::UndoLists undo;
  // What an interrupted run left is looked at first, so that whatever stops the run from
  // here names it, and dealt with once no recording stands at a name it would clear, so
  // the test below sees a track put back like any other.
  auto leftovers = detail::Leftovers::survey(*plan, undo);
  if (!leftovers) return std::unexpected(leftovers.error());
  if (auto r = detail::refuse_recordings(*plan, report, undo); !r) {
    return std::unexpected(leftovers->told(r.error()));
  }
  if (auto r = leftovers->finish(options.overwrite, undo); !r) return std::unexpected(r.error());
  // A failure says what was put back or removed and what stays hidden, the rollback's
  // part too.
  const auto failed = [&](ExportError error, const LeftBehind& rolled_back = {}) {
    error = leftovers->told(std::move(error));
    error.left.add(rolled_back);
    return std::unexpected(std::move(error));
  };
  if (!options.overwrite) {
    if (auto r = detail::refuse_existing(*plan, undo); !r) return failed(r.error());
  }
  // Asked with the locks and kept copies of the interrupted run's leftovers held already.
  const size_t writers = detail::pool_threads(plan->jobs.size(), /*with_tasks=*/false);
  if (auto r = detail::check_open_files(*plan, options, writers, undo); !r) {
    return failed(r.error());
  }

  std::optional<AlbumGain> gain;
  const auto run = [&]() -> std::expected<ExportSummary, ExportError> {
    auto claimed = claim(*plan, options, undo);
    if (!claimed) return std::unexpected(claimed.error());
    sink.report(WritingBegins{plan->jobs.size()});
    if (options.normalize) {
      auto measured = level_pass(report, options, sink);
      if (!measured) return std::unexpected(measured.error());
      gain = *measured;
      set_album_gain(*plan, report, options, gain ? std::optional<double>(gain->factor) : std::nullopt);
    }
    return run_plan(*plan, options, std::move(*claimed), sink, undo);
  };
  std::expected<ExportSummary, ExportError> result;
  try {
    result = run();
  } catch (...) {
    // A broken invariant: leave nothing behind, then let it end the run.
    detail::rollback(undo);
    throw;
  }
  if (!result) {
    const LeftBehind rolled_back = detail::rollback(undo);
    return failed(result.error(), rolled_back);
  }
  result->left = leftovers->left(detail::Leftovers::End::Succeeded);
  result->left.add(detail::delete_set_aside(undo));
  if (gain) result->gain_db = gain->db;
  return result;
}

std::expected<ExportSummary, ExportError> export_tracks(const AnalysisReport& report,
                                                        const Release& release,
                                                        const ExportOptions& options) {
  SilentProgress silent;
  return export_tracks_with_progress(report, release, options, silent);
}

}  // namespace varnalo::core::export_
