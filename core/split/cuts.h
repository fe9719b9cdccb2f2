// Cut placement: one proposed boundary between every two tracks of a side.
#pragma once

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/audio/gaps.h"

namespace varnalo::core::split {

// The user's tuning of cut placement; the front end only passes values inside the ranges.
struct CutSettings {
  double snap_window = 10.0;    // seconds a cut may move to reach a pause (1 to 120)
  double min_confidence = 0.3;  // a cut below it is flagged (0 to 1)
  double cut_lead = 0.0;        // seconds before a pause's end, never before its start (0 to 5)
};

// One proposed boundary between two tracks.
struct Cut {
  double position = 0.0;  // seconds in the side's recording
  double confidence = 0.0;
  bool flagged = false;
  // Another pause that scored about as well, seconds: the cut is a coin toss between the two.
  std::optional<double> rival = std::nullopt;
};

// The result for one side.
struct CutPlacement {
  // (start, end) seconds of audio after a long pause that ends the listed music.
  std::optional<std::pair<double, double>> extra;
  std::vector<Cut> cuts;  // ascending, one fewer than the side's tracks
  double start = 0.0;
  double music_end = 0.0;
};

struct Snap {
  double position = 0.0;
  double confidence = 0.0;
  // The cut position of a pause scoring within 1 dB of the winner's and more than 1 s from
  // its cut: then the snap is ambiguous and the cut must be flagged.
  std::optional<double> rival = std::nullopt;
};

// Proposes the cuts of one side whose music spans [start, end] seconds. `pauses` is the
// recording's whole gap list in time order; `durations` one listed length per track.
CutPlacement place_cuts(double start, double end, std::span<const audio::Gap> pauses,
                        std::span<const std::optional<double>> durations,
                        const CutSettings& settings);

// Snaps one expected point to the best pause whose cut position lies strictly inside
// (lo, hi) and whose midpoint lies within `window` seconds of it, naming a rival when the
// choice was close.
std::optional<Snap> snap_to_gap(double expected, double window, double lo, double hi,
                                std::span<const audio::Gap> pauses, double cut_lead);

// Keeps the cuts at least min((hi - lo) / (n + 1), 1 s) apart inside (lo, hi); a cut that
// had to move loses its confidence and is flagged.
void enforce_spacing(double lo, double hi, std::vector<Cut>& cuts);

}  // namespace varnalo::core::split
