// The export of a whole album: level pass and album gain, the plan, finishing what an
// interrupted run left, the parallel write and verification under temporary names made
// before any is written, the cover files, then the all-or-nothing commit.
#pragma once

#include <expected>
#include <optional>
#include <span>

#include "core/analyze.h"
#include "core/base/progress.h"
#include "core/export/records.h"
#include "core/release.h"

namespace varnalo::core::export_ {

// The linear album gain and its dB value rounded to 0.01, from the sides' peaks; absent
// when no peak is above 0 or the gain rounds to 0.00 dB.
struct AlbumGain {
  double factor = 1.0;
  double db = 0.0;
};
std::optional<AlbumGain> album_gain(std::span<const double> peaks);

// Writes every file or none: after a failure or a cancel the output folder is as it was,
// but for what an interrupted run left, which is finished first (old tracks put back,
// leftover temporary files removed). The refusals that come before anything is written
// (files that exist, more files open at once than the process may have, a cover that
// can't be encoded, a folder or temporary file the file system refuses) come before
// WritingBegins is reported, the level pass after it. Every folder written into stays
// locked until the end, so a second export into one of them is refused before it writes.
// A worker's broken invariant is thrown again here after the rollback.
std::expected<ExportSummary, ExportError> export_tracks_with_progress(
    const AnalysisReport& report, const Release& release, const ExportOptions& options,
    ProgressSink& sink);

// The same with SilentProgress: no events, never cancelled.
std::expected<ExportSummary, ExportError> export_tracks(const AnalysisReport& report,
                                                        const Release& release,
                                                        const ExportOptions& options);

}  // namespace varnalo::core::export_
