// The release analysis: each side located, trimmed and cut into its tracks, with warnings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/audio/gaps.h"
#include "core/audio/reader.h"
#include "core/audio/recordings.h"
#include "core/release.h"
#include "core/split/cuts.h"

namespace varnalo::core {

struct AnalyzeOptions {
  split::CutSettings cut_settings;
  bool trim = true;  // trim lead-in and run-out per side
};

// One recording; the fields after `info` are not printed and feed the review's waveform.
struct AnalyzedFile {
  std::filesystem::path path;  // as given
  audio::AudioInfo info;
  std::vector<audio::Gap> gaps;
  std::vector<float> levels;  // envelope levels, dB per window
  double window_secs = 0.01;
  double peak = 0.0;
  double duration_secs = 0.0;
};

struct TrackReport {
  std::size_t track_index = 0;  // into the release's tracks
  std::string position;
  std::string title;
  double start = 0.0;  // seconds, from the frames, rounded to 1 ms
  double end = 0.0;
  std::uint64_t start_frame = 0;
  std::uint64_t end_frame = 0;
  std::optional<double> expected_length;  // listed duration, seconds
  double confidence = 0.0;                // lower of its two boundaries, rounded to 0.001
  bool flagged = false;                   // either boundary flagged
};

// Audio after the side's last listed track, past a long pause.
struct HiddenAudio {
  double start = 0.0;  // the pause's end, seconds rounded to 1 ms
  double end = 0.0;
  std::uint64_t start_frame = 0;  // the side's end_frame: the pause belongs to the hidden audio
  std::uint64_t end_frame = 0;
  bool quiet = false;  // more than 10 dB below the recording's median level
};

struct SideReport {
  std::string side;  // name; empty when the release names no sides
  std::uint32_t disc = 0;
  std::size_t file_index = 0;
  double start = 0.0;  // seconds, from the frames, rounded to 1 ms
  double end = 0.0;
  std::uint64_t start_frame = 0;
  std::uint64_t end_frame = 0;
  std::optional<double> expected_duration;  // listed side length, seconds
  std::optional<double> length_diff;        // trimmed minus listed, rounded to 1 ms
  bool mapping_flagged = false;
  bool start_flagged = false;
  std::vector<TrackReport> tracks;
  std::optional<HiddenAudio> hidden;
  std::vector<split::Cut> cuts;  // not printed: the proposed cuts, in seconds
};

struct AnalysisReport {
  std::vector<AnalyzedFile> files;  // one per recording, in the given order
  std::vector<SideReport> sides;    // in side order
  std::vector<std::string> warnings;
  std::uint64_t missing_sides = 0;
};

// NoTracks and FileCount as check_file_count; TooFewFrames for the first recording, in the
// given order, with fewer frames than the tracks it is cut into: its side's, or the whole
// record's when one recording holds it.
std::expected<AnalysisReport, audio::AnalyzeError> analyze_release(
    const audio::AnalyzedRecordings& recordings, const Release& release,
    const AnalyzeOptions& options);

// NoTracks when the release has no side with tracks, FileCount when `files` is neither 1
// nor the number of such sides.
std::expected<void, audio::AnalyzeError> check_file_count(const Release& release,
                                                          std::size_t files);

std::vector<std::string> analysis_notes(std::span<const SideReport> sides,
                                        std::uint64_t missing_sides);

// "3:07", "1:02:03": whole seconds, negative as 0.
std::string format_clock(double seconds);

// SameRecording for the first two of `paths` that are one recording: one file (the same
// device and inode, links followed) or a byte-for-byte copy of it. Only recordings of the
// same size are read, each up to the first byte that differs. With two paths or more, one
// that can't be opened or looked at stops the check with the reader's error (Audio, Io).
std::expected<void, audio::AnalyzeError> check_distinct_recordings(
    std::span<const std::filesystem::path> paths);

// The frame of `secs` in a recording: round(secs * rate), within 0..frames.
std::uint64_t frame_at(double secs, std::uint32_t sample_rate, std::uint64_t frames);
// The time shown for a frame: seconds rounded to 1 ms.
double frame_seconds(std::uint64_t frame, std::uint32_t sample_rate);

}  // namespace varnalo::core
