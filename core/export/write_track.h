// Writing one track of the export: its FLAC or WAV file at the temporary path, verified.
#pragma once

#include <expected>
#include <optional>

#include "core/export/flac_track.h"
#include "core/export/fs_ops.h"
#include "core/export/records.h"
#include "core/export/tags.h"

namespace varnalo::core::export_ {

// Writes one job's file (FLAC or WAV by options.flac) into `file`, its temporary file at
// job.temp_path (made by the caller, or created here), and verifies it; gives the file
// written, which the commit checks the temporary name still names. The final path is
// never touched; on failure the temporary file is left behind, and whatever stood at a
// name to create stays untouched. A FLAC track is cut into runs of 16 frames, encoded and
// verified by the budget's queue.
std::expected<fs::FileHold, ExportError> write_track(const TrackJob& job,
                                                   const ExportOptions& options,
                                                   const std::optional<EncodedCover>& cover,
                                                   const RunBudget& budget, fs::NewFile file);
// The same, creating the file at job.temp_path, with every run on the calling thread.
std::expected<fs::FileHold, ExportError> write_track(const TrackJob& job,
                                                   const ExportOptions& options,
                                                   const std::optional<EncodedCover>& cover);

}  // namespace varnalo::core::export_
