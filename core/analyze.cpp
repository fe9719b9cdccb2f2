// The release analysis: sides mapped or located, trimmed, cut, checked and described.
#include "core/analyze.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <fmt/format.h>

#include "core/audio/trim.h"
#include "core/base/fd.h"
#include "core/base/same_file.h"
#include "core/layout.h"
#include "core/split/float_order.h"
#include "core/split/mapping.h"

namespace varnalo::core {
namespace {

using audio::AnalyzeError;

// A side whose trimmed length is off its listed length by more than this share is flagged.
constexpr double kLengthTolerance = 0.1;
// Used only in the warning text of analysis_notes, while the test itself uses kLengthTolerance.
// The two must change together, or the note would name a limit that analyze_side did not apply.
constexpr int kLengthTolerancePercent = 10;
// Hidden audio this far below the recording's median level is run-out groove, not music.
constexpr float kQuietBelowMedian = 10.0F;

// Rounds to three decimals, half away from zero: 12.34567 becomes 12346 / 1000 = 12.346. It serves
// confidences as well as seconds.
double round_ms(double v) { return std::round(v * 1000.0) / 1000.0; }

// An edge between tracks. Neighbouring tracks read the same Boundary, so one's end frame is the
// next one's start frame, with no gap or overlap.
struct Boundary {
  std::uint64_t frame = 0;
  double confidence = 1.0;
  bool flagged = false;
};

// Gives the sides that the rest of the analysis indexes by position. Sides without tracks are
// dropped before the count is compared, so they neither need a recording nor reach analyze_side,
// which takes tracks.front().
std::expected<std::vector<Side>, AnalyzeError> checked_sides(const Release& release,
                                                             std::size_t files) {
  std::vector<Side> sides = split::sides_with_tracks(build_layout(release));
  if (sides.empty()) return std::unexpected(AnalyzeError::no_tracks());
  // One recording is accepted for however many sides there are. With four sides, one or four files
  // pass and two are refused.
  if (files != 1 && files != sides.size()) {
    return std::unexpected(AnalyzeError::file_count(files, sides.size()));
  }
  return sides;
}

// A missing duration stays empty rather than becoming 0, so later steps can tell "not listed" from
// a length.
std::optional<double> listed_duration(const Track& track) {
  if (!track.duration) return std::nullopt;
  return static_cast<double>(*track.duration);
}

// Takes the median of the envelope windows between xs and xe and compares it with the whole
// recording's median. With a recording median of -20 dB, the stretch is quiet below -30 dB;
// exactly -30 dB is not quiet.
bool hidden_is_quiet(const audio::RecordingAnalysis& a, double xs, double xe) {
  const std::vector<float>& levels = a.envelope.levels;
  const double w = a.envelope.window_secs;
  // Turns seconds into a window index clamped to 0..levels.size(). With 0.01 s windows, 2.345 s
  // falls in window 234. The clamping comes before the cast because converting an out-of-range
  // double to an integer is undefined; the negated test also sends NaN to 0.
  auto index = [&](double t) {
    const double k = std::floor(t / w);
    if (!(k > 0.0)) return std::size_t{0};
    if (k >= static_cast<double>(levels.size())) return levels.size();
    return static_cast<std::size_t>(k);
  };
  const std::size_t lo = index(xs);
  const std::size_t hi = std::max(lo, index(xe));
  // No whole step between the two indexes, as when both times fall in one window or lie past the
  // last level, leaves nothing to take a median of.
  if (lo == hi) return true;
  const float median = split::detail::median_of(
      std::vector<float>(levels.begin() + static_cast<std::ptrdiff_t>(lo),
                         levels.begin() + static_cast<std::ptrdiff_t>(hi)));
  return median < a.levels.median - kQuietBelowMedian;
}

// Works in seconds until the cuts are placed, then turns the edges into frames and derives the
// reported times from those. `side` must have at least one track, and `start` and `end` are
// overwritten by trimming, so everything after that step sees the trimmed span.
SideReport analyze_side(const Side& side, const Release& release,
                        const audio::RecordingAnalysis& a, std::size_t file_index, double start,
                        double end, std::optional<double> listed, const AnalyzeOptions& options) {
  SideReport out;
  out.side = side.name;
  out.disc = side.tracks.front().disc_number;
  out.file_index = file_index;
  out.expected_duration = listed;

  if (options.trim) {
    // When trim_side returns nothing, the span passed in is kept and the start stays unflagged.
    if (auto span = audio::trim_side(a.envelope, a.levels, a.quiet, start, end)) {
      start = span->start;
      end = span->end;
      out.start_flagged = span->start_moved;
    }
  }

  // One entry per track in side order, empties included, so that positions in this list match
  // positions in side.tracks.
  std::vector<std::optional<double>> durations;
  durations.reserve(side.tracks.size());
  for (const SideTrack& st : side.tracks) durations.push_back(listed_duration(release.tracks[st.track_index]));

  const split::CutPlacement placement =
      split::place_cuts(start, end, a.gaps, durations, options.cut_settings);

  const std::uint32_t rate = a.info.sample_rate;
  const std::uint64_t frames = a.info.frames;
  std::vector<Boundary> bounds;
  // The outer edges get confidence 1.0, so they never lower a track's value. A start moved by
  // trimming still flags the first track through this boundary.
  bounds.push_back({frame_at(placement.start, rate, frames), 1.0, out.start_flagged});
  for (const split::Cut& c : placement.cuts) {
    bounds.push_back({frame_at(c.position, rate, frames), c.confidence, c.flagged});
  }
  bounds.push_back({frame_at(placement.music_end, rate, frames), 1.0, false});

  // Track j lies between bounds[j] and bounds[j + 1]: three tracks with two cuts use four
  // boundaries. The second condition keeps the loop inside bounds if there are fewer cuts than
  // that.
  for (std::size_t j = 0; j < side.tracks.size() && j + 1 < bounds.size(); ++j) {
    const Track& track = release.tracks[side.tracks[j].track_index];
    TrackReport t;
    t.track_index = side.tracks[j].track_index;
    t.position = track.position;
    t.title = track.title;
    t.start_frame = bounds[j].frame;
    t.end_frame = bounds[j + 1].frame;
    t.start = frame_seconds(t.start_frame, rate);
    t.end = frame_seconds(t.end_frame, rate);
    t.expected_length = listed_duration(track);
    // The weaker edge decides: confidences of 0.9 and 0.42 give the track 0.42.
    t.confidence = round_ms(std::min(bounds[j].confidence, bounds[j + 1].confidence));
    t.flagged = bounds[j].flagged || bounds[j + 1].flagged;
    out.tracks.push_back(std::move(t));
  }

  // Measured to the trimmed end, not to placement.music_end, so hidden audio after the last track
  // counts towards the side's length.
  const double stretch = end - start;
  if (!listed || !(*listed > 0.0)) {
    out.mapping_flagged = true;
  } else {
    // For a listed 1200 s the limit is 120 s: a stretch of 1330 s is flagged, one of 1310 s is
    // not. Without a positive listed length there is nothing to compare, so the branch above flags
    // the side.
    out.mapping_flagged = std::abs(stretch - *listed) > kLengthTolerance * *listed;
  }
  if (listed) out.length_diff = round_ms(stretch - *listed);

  out.start_frame = bounds.front().frame;
  out.end_frame = bounds.back().frame;
  out.start = frame_seconds(out.start_frame, rate);
  out.end = frame_seconds(out.end_frame, rate);

  if (placement.extra) {
    const auto [xs, xe] = *placement.extra;
    HiddenAudio h;
    h.start = frame_seconds(frame_at(xs, rate, frames), rate);
    // The times come from the extra span itself, but the start frame is the side's end frame. The
    // frames therefore run on from the last track, and the pause before the hidden audio is not
    // lost between them.
    h.end_frame = frame_at(xe, rate, frames);
    h.end = frame_seconds(h.end_frame, rate);
    h.start_frame = out.end_frame;
    h.quiet = hidden_is_quiet(a, xs, xe);
    out.hidden = h;
  }
  out.cuts = placement.cuts;
  return out;
}

// As the reader names a recording it can't read, so the line is the same wherever it stops.
AnalyzeError unreadable(const std::filesystem::path& path, std::error_code reason) {
  return AnalyzeError::from_audio(audio::AudioError::io(path, reason));
}

// Each track is cut from frames of its own: a recording with fewer frames than the tracks
// it is cut into (tracks_of, one count per recording) would give an empty track.
std::expected<void, AnalyzeError> check_frames_for_tracks(const audio::AnalyzedRecordings& recordings,
                                                          std::span<const std::size_t> tracks_of) {
  for (std::size_t i = 0; i < tracks_of.size(); ++i) {
    const std::uint64_t frames = recordings.analyses[i].info.frames;
    // Equality is enough, since one frame per track is the least that leaves none empty: three
    // tracks need three frames.
    if (frames >= tracks_of[i]) continue;
    std::filesystem::path path = i < recordings.paths.size() ? recordings.paths[i] : std::filesystem::path();
    return std::unexpected(AnalyzeError::too_few_frames(std::move(path), frames, tracks_of[i]));
  }
  return {};
}

std::string side_label(const SideReport& side) {
  return side.side.empty() ? std::string("the recording") : fmt::format("side {}", side.side);
}

}  // namespace

// Rounds to the nearest frame and clamps before the cast: 2.5 s at 44100 Hz is frame 110250.
// Negative times and NaN fail the first test and give 0; times past the end give `frames`, which
// is a valid exclusive end.
std::uint64_t frame_at(double secs, std::uint32_t sample_rate, std::uint64_t frames) {
  const double f = std::round(secs * static_cast<double>(sample_rate));
  if (!(f > 0.0)) return 0;
  if (f >= static_cast<double>(frames)) return frames;
  return std::min(static_cast<std::uint64_t>(f), frames);
}

double frame_seconds(std::uint64_t frame, std::uint32_t sample_rate) {
  if (sample_rate == 0) return 0.0;
  return round_ms(static_cast<double>(frame) / static_cast<double>(sample_rate));
}

// Shares checked_sides with analyze_release, so both give the same verdict for the same release
// and count.
std::expected<void, AnalyzeError> check_file_count(const Release& release, std::size_t files) {
  auto sides = checked_sides(release, files);
  if (!sides) return std::unexpected(sides.error());
  return {};
}

std::expected<void, AnalyzeError> check_distinct_recordings(std::span<const std::filesystem::path> paths) {
  if (paths.size() < 2) return {};
  std::vector<HeldFile> held;
  held.reserve(paths.size());
  // All files are opened before the first comparison, so a path that can't be opened is reported
  // ahead of a duplicate pair.
  for (const std::filesystem::path& p : paths) {
    auto h = hold_file(p, FollowLinks::Yes);
    if (!h) return std::unexpected(unreadable(p, h.error()));
    held.push_back(std::move(*h));
  }
  // The later path drives the outer loop, so pairs go (0,1), (0,2), (1,2), (0,3). That order
  // decides which pair is reported when there are several.
  for (std::size_t j = 1; j < paths.size(); ++j) {
    for (std::size_t i = 0; i < j; ++i) {
      auto same = same_file(held[i], held[j]);
      if (!same) {
        // `which` follows the argument order of same_file, where held[i] comes first.
        const std::filesystem::path& failed = same.error().which == 0 ? paths[i] : paths[j];
        return std::unexpected(unreadable(failed, same.error().reason));
      }
      if (*same) return std::unexpected(AnalyzeError::same_recording(paths[i], paths[j]));
    }
  }
  return {};
}

// Builds one span per side, in side order, and runs analyze_side on each. Either the recordings
// are matched to sides, or a single recording is searched for all of them. Frame counts are
// checked before spans are built, so an error returns no partial report.
std::expected<AnalysisReport, AnalyzeError> analyze_release(
    const audio::AnalyzedRecordings& recordings, const Release& release,
    const AnalyzeOptions& options) {
  const std::size_t files = recordings.analyses.size();
  auto checked = checked_sides(release, files);
  if (!checked) return std::unexpected(checked.error());
  const std::vector<Side>& sides = *checked;
  const std::vector<std::optional<double>> listed = split::listed_side_lengths(sides);

  std::vector<split::SideSpan> spans;
  // Also taken for one recording of a one-sided release, which then needs no search for side
  // boundaries.
  if (files == sides.size()) {
    std::vector<double> lengths;
    lengths.reserve(files);
    for (const auto& a : recordings.analyses) {
      lengths.push_back(split::recording_length(a, options.trim));
    }
    const std::vector<std::size_t> side_of = split::map_recordings_to_sides(lengths, listed);
    std::vector<std::size_t> tracks_of(files);
    for (std::size_t i = 0; i < files; ++i) tracks_of[i] = sides[side_of[i]].tracks.size();
    if (auto enough = check_frames_for_tracks(recordings, tracks_of); !enough) {
      return std::unexpected(enough.error());
    }
    for (std::size_t i = 0; i < files; ++i) {
      // Spans start as whole recordings, because analyze_side does the trimming. file_index keeps
      // the link to the recording through the sort below.
      spans.push_back({0.0, split::recording_duration(recordings.analyses[i]), i});
    }
    // Puts spans[k] beside sides[k]. If file 0 holds the second side and file 1 the first, the
    // spans end up as file 1, file 0.
    std::stable_sort(spans.begin(), spans.end(), [&](const auto& x, const auto& y) {
      return side_of[x.file_index] < side_of[y.file_index];
    });
  } else {
    const std::vector<std::size_t> counts = split::side_track_counts(sides);
    // The one recording holds the whole record.
    const std::vector<std::size_t> tracks_of = {std::accumulate(counts.begin(), counts.end(), std::size_t{0})};
    if (auto enough = check_frames_for_tracks(recordings, tracks_of); !enough) {
      return std::unexpected(enough.error());
    }
    for (const auto& [s, e] : split::locate_sides(recordings.analyses.front(), listed, counts)) {
      spans.push_back({s, e, 0});
    }
  }

  AnalysisReport report;
  // The search may return fewer spans than there are sides. Three spans for four sides leave one
  // missing, and it is the last side that goes without a report.
  const std::size_t analysed = std::min(spans.size(), sides.size());
  report.missing_sides = sides.size() - analysed;
  for (std::size_t k = 0; k < analysed; ++k) {
    const split::SideSpan& span = spans[k];
    report.sides.push_back(analyze_side(sides[k], release, recordings.analyses[span.file_index],
                                        span.file_index, span.start, span.end, listed[k],
                                        options));
  }

  // Kept in the given order, not side order, because SideReport::file_index points into this list.
  // A recording without a matching path keeps an empty one.
  for (std::size_t i = 0; i < files; ++i) {
    const audio::RecordingAnalysis& a = recordings.analyses[i];
    AnalyzedFile f;
    if (i < recordings.paths.size()) f.path = recordings.paths[i];
    f.info = a.info;
    f.gaps = a.gaps;
    f.levels = a.envelope.levels;
    f.window_secs = a.envelope.window_secs;
    f.peak = a.envelope.peak;
    f.duration_secs = a.envelope.duration_secs;
    report.files.push_back(std::move(f));
  }
  report.warnings = analysis_notes(report.sides, report.missing_sides);
  return report;
}

// Reads nothing but the finished reports, so notes can be rebuilt from edited ones. Missing sides
// come first, then the notes side by side.
std::vector<std::string> analysis_notes(std::span<const SideReport> sides,
                                        std::uint64_t missing_sides) {
  std::vector<std::string> notes;
  if (missing_sides > 0) {
    notes.push_back(fmt::format("found only {} of {} sides in the recording; the rest are missing",
                                sides.size(), sides.size() + missing_sides));
  }
  for (const SideReport& side : sides) {
    const std::string label = side_label(side);
    if (side.mapping_flagged) {
      if (side.expected_duration) {
        const double listed = *side.expected_duration;
        // Listed length plus difference gives back the trimmed length: 1200 s and +130 s print as
        // 22:10 against 20:00. Using side.end - side.start would leave out hidden audio.
        notes.push_back(fmt::format(
            "{}: recorded length {} differs from the listed {} by more than {}%", label,
            format_clock(listed + side.length_diff.value_or(0.0)), format_clock(listed),
            kLengthTolerancePercent));
      } else {
        notes.push_back(fmt::format("{}: Discogs lacks durations, so check the side order", label));
      }
    }
    if (side.start_flagged) {
      notes.push_back(fmt::format("{}: start moved past lead-in groove noise to {}; check it",
                                  label, format_clock(side.start)));
    }
    // Counts tracks, not cuts: one flagged cut between two tracks flags both and is reported as 2.
    const auto flagged = std::count_if(side.tracks.begin(), side.tracks.end(),
                                       [](const TrackReport& t) { return t.flagged; });
    if (flagged > 0) notes.push_back(fmt::format("{}: {} track(s) need review", label, flagged));
    for (std::size_t k = 0; k < side.cuts.size(); ++k) {
      const split::Cut& cut = side.cuts[k];
      // A flagged cut without a rival has no other position to offer, so it shows up only in the
      // track count above.
      if (!cut.flagged || !cut.rival) continue;
      notes.push_back(fmt::format("{}: cut {} could also be at {}; check it", label, k + 1,
                                  format_clock(*cut.rival)));
    }
    if (side.hidden) {
      const std::string from = format_clock(side.hidden->start);
      const std::string to = format_clock(side.hidden->end);
      if (side.hidden->quiet) {
        notes.push_back(fmt::format(
            "{}: left out quiet sound at {}\u2013{}, probably run-out groove", label, from, to));
      } else {
        notes.push_back(
            fmt::format("{}: possible hidden or unlisted audio at {}\u2013{}", label, from, to));
      }
    }
  }
  return notes;
}

std::string format_clock(double seconds) {
  // Nanoseconds first, so 59.9999999999 reads as a whole minute; past ~580 years it saturates.
  const double ns = std::round(seconds * 1e9);
  // Negative times and NaN keep this 0 and print as 0:00. Fractions are dropped after the
  // rounding, so 187.9 s reads 3:07.
  std::uint64_t whole = 0;
  if (ns > 0.0) {
    // 1.8e19 lies just under 2^64, about 1.845e19, so the cast never meets a value it can't hold.
    whole = ns >= 1.8e19 ? UINT64_MAX / 1'000'000'000 : static_cast<std::uint64_t>(ns) / 1'000'000'000;
  }
  // Hours appear from 3600 s on: 3599 gives 59:59 and 3600 gives 1:00:00.
  if (whole < 3600) return fmt::format("{}:{:02}", whole / 60, whole % 60);
  return fmt::format("{}:{:02}:{:02}", whole / 3600, whole / 60 % 60, whole % 60);
}

}  // namespace varnalo::core
