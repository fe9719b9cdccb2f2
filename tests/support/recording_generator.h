// Seeded vinyl-like test recordings: sides of music-like tracks with pauses, groove noise,
// clicks, a needle drop, lead-in and run-out grooves, and a truth record of where things are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varnalo::test {

enum class GenContainer { Wav, WavExtensible, Aiff, AifcNone, AifcSowt };
enum class GenSamples { Int16, Int24, Float32 };  // Float32 only in WAV

// A stretch inside a track where the music goes on this many dB down, like a quiet passage
// of an orchestral piece: it can score as deep as a real pause.
struct GenSoftPassage {
  double at = 0.0;  // seconds into the track
  double secs = 1.5;
  double soft_db = 30.0;
};

struct GenTrack {
  double secs = 30.0;
  double level_dbfs = -16.0;  // RMS level of the music, about -20 to -12 for a real band
  bool fade_out = false;      // the last 4 s fade away to the groove noise
  // Offsets (seconds into the track) of 0.3 s dips to groove noise: short pauses inside a
  // track, which must not count as track boundaries.
  std::vector<double> dips;
  std::vector<GenSoftPassage> soft_passages = {};
};

struct GenPause {
  double secs = 2.5;
  // 0: groove noise only. Otherwise a soft pause: the music goes on this many dB down.
  double soft_db = 0.0;
};

struct GenSide {
  double silence_secs = 1.0;  // near-silence before the needle lands
  bool needle_drop = true;    // a thump as the needle lands
  double lead_in_secs = 4.0;  // steady lead-in groove noise before the first track
  double lead_in_db = -22.0;  // its level relative to the first track
  std::vector<GenTrack> tracks;
  std::vector<GenPause> pauses;  // one per pair of tracks; missing ones are 2.5 s groove pauses
  // Hidden audio after the last track: the pause before it and its length.
  std::optional<double> hidden_after_secs;
  double hidden_secs = 8.0;
  double run_out_secs = 8.0;  // run-out groove noise with a click every 1.8 s
  double lift_secs = 0.5;     // near-silence after the arm lifts
};

struct RecordingSpec {
  std::uint64_t seed = 1;
  std::uint32_t sample_rate = 44100;
  std::uint16_t channels = 2;
  GenSamples samples = GenSamples::Int16;
  GenContainer container = GenContainer::Wav;
  double noise_db = -44.0;       // groove noise relative to the music, -40 to -50
  double clicks_per_sec = 0.3;   // random 1-3 ms clicks over everything but the silences
  std::vector<GenSide> sides;    // one per recording, or several for a whole record
  double side_break_secs = 6.0;  // near-silence between two sides of one recording
};

// Seconds from the start of the recording.
struct TimeSpan {
  double start = 0.0;
  double end = 0.0;
};

struct SideTruth {
  double start = 0.0;        // where the side's stretch starts (its leading silence)
  double needle_drop = 0.0;  // the needle lands
  std::vector<TimeSpan> tracks;     // each track's music, onset to end
  std::vector<TimeSpan> pauses;     // between tracks, in order
  std::vector<bool> soft_pauses;    // per pause: the music goes on softly
  std::optional<TimeSpan> hidden;   // hidden audio after the last track
  TimeSpan run_out;                 // the run-out groove
  double end = 0.0;                 // where the side's stretch ends
};

struct RecordingTruth {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits = 0;
  bool is_float = false;
  std::uint64_t frames = 0;
  double duration_secs = 0.0;
  double peak = 0.0;  // largest absolute sample as written, full scale 1.0
  std::vector<SideTruth> sides;
};

// A side of the given track lengths with the usual vinyl features and deep pauses.
GenSide typical_side(const std::vector<double>& track_secs);

// A side of tracks at one level whose first pause is soft, `pause_db` down, and whose second
// track has a soft passage 5 s in, 1.5 s long and `passage_db` down: two pauses a cut could
// snap to, some 6 s apart, scoring alike when the two depths are alike.
inline constexpr double kPassageAt = 5.0;
GenSide soft_passage_side(const std::vector<double>& track_secs, double pause_db, double passage_db);

// Writes the recording to `path` and gives its truth; throws std::runtime_error when the
// file cannot be written. The same recipe always gives the same bytes.
RecordingTruth write_recording(const RecordingSpec& recipe, const std::filesystem::path& path);

// The truth as JSON text, and written beside a recording.
std::string truth_json(const RecordingTruth& truth);
void write_truth_file(const RecordingTruth& truth, const std::filesystem::path& path);

}  // namespace varnalo::test
