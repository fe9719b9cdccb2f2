// The waveform rows of the review screen: a level per half cell from the peaks or the
// level envelope, a mark per cell column for pauses and for audio outside the side, and
// the braille cells that show them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "cli/review/frame.h"
#include "core/analyze.h"
#include "core/review/session.h"
#include "core/saved_cuts.h"

namespace varnalo::cli::review {

// The extent of one column's bar: -1 <= lower <= 0 <= upper <= 1, 0 being the centre line
// and ±1 the edges of the waveform area.
struct ColumnValue {
  float lower = 0.0F;
  float upper = 0.0F;
  friend bool operator==(const ColumnValue&, const ColumnValue&) = default;
};

// Bits of a column's flag byte.
inline constexpr std::uint8_t kColumnInGap = 1;        // its middle lies in a detected pause
inline constexpr std::uint8_t kColumnOutsideSide = 2;  // it lies outside the side

// Levels on a scale from -60 dB to the recording's loudest level: one value per peak pair
// when peaks are given (their sample values, full scale ±1), else `columns` values read
// from the level envelope over frames [first, end).
std::vector<ColumnValue> wave_columns(const core::AnalyzedFile& recording, std::uint64_t first,
                                      std::uint64_t end, std::size_t columns,
                                      std::optional<std::span<const core::review::PeakPair>> peaks);

// One flag byte per cell column of the view [first, end) across `cells` columns.
std::vector<std::uint8_t> wave_column_flags(const core::AnalyzedFile& recording,
                                            const core::SideState& side, std::uint64_t first,
                                            std::uint64_t end, std::size_t cells);

// Fills rows 1 to `rows` of the frame with the selected side's view: two columns per cell,
// 2 × 4 braille dots per cell, coloured by the column flags.
void fill_waveform_cells(Frame& frame, const core::review::ReviewSession& session, int rows);

}  // namespace varnalo::cli::review
