// Verification of a written track: its file is read back and compared, sample for
// sample, with samples regenerated from the source recording.
#pragma once

#include <expected>
#include <string>

#include "core/export/records.h"

namespace varnalo::core::export_ {

// Reads the job's temporary file (FLAC when `flac`, else WAV) and compares its format and
// every sample with a fresh track source of the same gain and ordinal. Fails with the
// message of the first difference or read failure.
std::expected<void, std::string> verify_track(const TrackJob& job, bool flac);

}  // namespace varnalo::core::export_
