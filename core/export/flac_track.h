// Writing one FLAC track: cut into runs of frames that the export's workers encode and
// verify side by side, written in stream order by the track's own thread.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>

#include "core/export/fs_ops.h"
#include "core/export/pool.h"
#include "core/export/records.h"
#include "core/export/samples.h"
#include "core/export/tags.h"

namespace varnalo::core::export_ {

// Where the runs of frames of a FLAC track go, and how many may be on their way at a time
// (each holds its samples, so this bounds the memory): the queue's running jobs share
// runs_in_flight, each track having at least two.
struct RunBudget {
  detail::RunQueue& queue;
  size_t runs_in_flight = 2;
};

// Writes the job's FLAC file from `source` into `file` (the job's temporary file, made
// here or before), every run verified as it is written and the metadata read back last;
// gives the file written. On failure the temporary file is left behind.
std::expected<fs::FileHold, ExportError> write_flac_track(const TrackJob& job, TrackSource& source,
                                                        const std::optional<EncodedCover>& cover,
                                                        const RunBudget& budget, fs::NewFile file);

}  // namespace varnalo::core::export_
