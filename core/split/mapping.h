// Which stretch of which recording holds each side of a release.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/audio/gaps.h"
#include "core/audio/recordings.h"
#include "core/layout.h"
#include "core/release.h"

namespace varnalo::core::split {

// Where one side lies: seconds in the recording given at `file_index`.
struct SideSpan {
  double start = 0.0;
  double end = 0.0;
  std::size_t file_index = 0;
};

// Why a candidate release cannot be compared with the recordings side by side.
struct SideFitError {
  enum class Kind { NoDurations, SideCount };
  Kind kind = Kind::NoDurations;
  std::size_t sides = 0;  // SideCount: sides with tracks
  std::size_t files = 0;  // SideCount: recordings
  std::string message() const;
};

// The release's sides that hold tracks, in layout order (disc by disc, side by side).
std::vector<Side> sides_with_tracks(const Layout& layout);
// Each side's listed length in seconds, absent when a track lacks a duration.
std::vector<std::optional<double>> listed_side_lengths(std::span<const Side> sides);
std::vector<std::size_t> side_track_counts(std::span<const Side> sides);

// A recording's duration in seconds, from its header.
double recording_duration(const audio::RecordingAnalysis& analysis);
// The length compared with listed side lengths: the music found over the whole recording
// when `trim` is on (the whole duration when none is found), else the duration.
double recording_length(const audio::RecordingAnalysis& analysis, bool trim);

// One side index per recording: the recordings sorted by length against the sides sorted
// by listed length, but only when that beats the given order by 5 s or more.
std::vector<std::size_t> map_recordings_to_sides(std::span<const double> lengths,
                                                 std::span<const std::optional<double>> listed);

// The (start, end) seconds of each side found inside one whole-record recording, side 0
// first; at least one, possibly fewer than the sides.
std::vector<std::pair<double, double>> locate_sides(const audio::RecordingAnalysis& analysis,
                                                    std::span<const std::optional<double>> listed,
                                                    std::span<const std::size_t> track_counts);

// The pauses that end the sides, in time order; at most one fewer than the sides.
std::vector<audio::Gap> find_side_breaks(std::span<const audio::Gap> gaps, double music_start,
                                         double music_end,
                                         std::span<const std::optional<double>> listed,
                                         std::span<const std::size_t> track_counts);

// The side breaks of a release without side lengths, judged by pause weight and by how
// many pauses each side should hold.
std::vector<audio::Gap> side_breaks_from_gaps(std::span<const audio::Gap> gaps,
                                              std::span<const std::size_t> track_counts);

// Seconds between each side's recorded (trimmed) and listed length, in side order.
std::expected<std::vector<double>, SideFitError> side_length_differences(
    const audio::AnalyzedRecordings& recordings, const Release& release);

}  // namespace varnalo::core::split
