// The waveform columns and their braille cells.
#include "cli/review/waveform.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace varnalo::cli::review {
namespace {

// Draws the selected side's view as braille bars. fill_waveform_cells takes the view and its peaks
// from the session, gets two bar values per cell from wave_columns and one flag byte per cell from
// wave_column_flags, then lights the dots and puts the styled cells into the frame. Bars come from
// the peaks when there are some, else from the level envelope, and both ways go through scaled, so
// they share this floor.
constexpr float kFloorDb = -60.0F;
// The smallest peak whose level is a number in 32-bit floats (2^-150).
constexpr double kSmallestPeak = 7.006492321624085e-46;

// first + (end - first) × i ÷ parts, rounded down; 128 bits so long views cannot overflow.
std::uint64_t split_point(std::uint64_t first, std::uint64_t end, std::size_t i, std::size_t parts) {
  const auto span = static_cast<core::Uint128>(end >= first ? end - first : 0);
  // Multiplying before dividing spreads the remainder: 10 frames in 4 parts split at 0, 2, 5, 7
  // and 10. One column's end is the next one's start, so no frame is skipped or counted twice.
  const auto step = span * i / std::max<std::size_t>(parts, 1);
  return first + static_cast<std::uint64_t>(step);
}

float scaled(float db, float top) {
  // top must lie above kFloorDb, or this divides by zero; both callers see to that. With a top of
  // -6 dB, a level of -33 dB gives 27 / 54 = 0.5.
  return std::clamp((db - kFloorDb) / (top - kFloorDb), 0.0F, 1.0F);
}

std::vector<ColumnValue> columns_from_peaks(const core::AnalyzedFile& recording,
                                            std::span<const core::review::PeakPair> peaks) {
  const float top = recording.peak > kSmallestPeak
                        ? 20.0F * std::log10(static_cast<float>(recording.peak))
                        : kFloorDb;
  std::vector<ColumnValue> out;
  out.reserve(peaks.size());
  for (const auto& [mn, mx] : peaks) {
    ColumnValue v;
    // The two halves are scaled apart, so a lopsided wave keeps its shape. The sign tests keep
    // log10 on positive numbers, and a recording whose top is the floor keeps flat bars. With a
    // top of 0 dB, mn = -0.5 is about -6 dB and gives a lower of about -0.9.
    if (mn < 0.0F && top > kFloorDb) v.lower = -scaled(20.0F * std::log10(-mn), top);
    if (mx > 0.0F && top > kFloorDb) v.upper = scaled(20.0F * std::log10(mx), top);
    out.push_back(v);
  }
  return out;
}

std::vector<ColumnValue> columns_from_envelope(const core::AnalyzedFile& recording, std::uint64_t first,
                                               std::uint64_t end, std::size_t columns) {
  const std::vector<float>& levels = recording.levels;
  const double wpf = std::max(static_cast<double>(recording.info.sample_rate) * recording.window_secs, 1.0);
  // Starting one decibel above the floor lets scaled divide even when the envelope is empty,
  // silent or all NaN.
  float top = -59.0F;
  for (const float l : levels) {
    if (!std::isnan(l)) top = std::max(top, l);
  }
  const auto count = static_cast<double>(levels.size());
  std::vector<ColumnValue> out(columns);
  for (std::size_t c = 0; c < columns; ++c) {
    const auto f0 = static_cast<double>(split_point(first, end, c, columns));
    const auto f1 = static_cast<double>(split_point(first, end, c + 1, columns));
    // Rounding down here and up for hi takes in each envelope value the column touches, so a
    // column narrower than one value still gets a bar. With wpf 100, frames 250 to 320 read values
    // 2 and 3. Past the envelope's end both are count, and the bar stays flat.
    const auto lo = static_cast<std::size_t>(std::min(std::floor(f0 / wpf), count));
    const auto hi = static_cast<std::size_t>(std::min(std::ceil(f1 / wpf), count));
    if (lo >= hi) continue;
    float loudest = kFloorDb;
    for (std::size_t e = lo; e < hi; ++e) {
      if (!std::isnan(levels[e])) loudest = std::max(loudest, levels[e]);
    }
    const float v = scaled(loudest, top);
    out[c] = ColumnValue{-v, v};
  }
  return out;
}

const core::AnalyzedFile& recording_of(const core::review::ReviewSession& session) {
  const core::ReviewState& r = session.review;
  if (r.selected_side >= r.sides.size()) throw std::logic_error("selected side past the sides");
  const std::uint64_t file = r.sides[r.selected_side].file_index;
  if (file >= r.report.files.size()) throw std::logic_error("side on a recording past the list");
  return r.report.files[static_cast<std::size_t>(file)];
}

// Braille dot bits by dot row, for the left and the right dot column of a cell.
constexpr std::uint8_t kLeftDots[4] = {1, 2, 4, 64};
constexpr std::uint8_t kRightDots[4] = {8, 16, 32, 128};

// The dot bits are the offset from U+2800: all four left dots, 71, give U+2847, the bytes E2 A1
// 87.
std::string braille(std::uint8_t bits) {
  if (bits == 0) return " ";
  const char32_t cp = 0x2800 + bits;  // always three bytes in UTF-8
  std::string s;
  s += static_cast<char>(0xE0 | (cp >> 12));
  s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  s += static_cast<char>(0x80 | (cp & 0x3F));
  return s;
}

}  // namespace

std::vector<ColumnValue> wave_columns(const core::AnalyzedFile& recording, std::uint64_t first,
                                      std::uint64_t end, std::size_t columns,
                                      std::optional<std::span<const core::review::PeakPair>> peaks) {
  if (peaks) return columns_from_peaks(recording, *peaks);
  return columns_from_envelope(recording, first, end, columns);
}

std::vector<std::uint8_t> wave_column_flags(const core::AnalyzedFile& recording,
                                            const core::SideState& side, std::uint64_t first,
                                            std::uint64_t end, std::size_t cells) {
  const auto rate = static_cast<double>(recording.info.sample_rate);
  std::vector<std::uint8_t> out(cells);
  for (std::size_t i = 0; i < cells; ++i) {
    const std::uint64_t c0 = split_point(first, end, i, cells);
    const std::uint64_t c1 = split_point(first, end, i + 1, cells);
    const double middle = (static_cast<double>(c0) + static_cast<double>(c1)) * 0.5 / rate;
    for (const auto& gap : recording.gaps) {
      if (gap.start <= middle && middle < gap.end) {
        out[i] |= kColumnInGap;
        break;
      }
    }
    // A cell that ends exactly at side.start or begins at side.end shares no frame with the side;
    // one frame of overlap is enough to count as inside.
    if (c1 <= side.start || c0 >= side.end) out[i] |= kColumnOutsideSide;
  }
  return out;
}

void fill_waveform_cells(Frame& frame, const core::review::ReviewSession& session, int rows) {
  const int width = frame.width();
  if (width <= 0 || rows <= 0) return;
  const core::AnalyzedFile& recording = recording_of(session);
  const core::SideState& side = session.review.sides[session.review.selected_side];
  const core::review::ViewWindow view = core::review::view_window(session);
  const auto cells = static_cast<std::size_t>(width);

  const auto peaks = core::review::view_peaks(session, 2 * cells);
  std::optional<std::span<const core::review::PeakPair>> peak_span;
  // The span only borrows from peaks, which must therefore outlive the wave_columns call.
  if (peaks) peak_span = std::span<const core::review::PeakPair>(*peaks);
  const std::vector<ColumnValue> values = wave_columns(recording, view.first, view.end, 2 * cells, peak_span);
  const std::vector<std::uint8_t> flags = wave_column_flags(recording, side, view.first, view.end, cells);

  // Dot rows 0 (top) to S; each dot column lights the rows its bar covers.
  const int dot_rows = 4 * rows;
  const auto s = static_cast<float>(dot_rows - 1);
  std::vector<std::uint8_t> bits(cells * static_cast<std::size_t>(rows));
  for (std::size_t c = 0; c < std::min(values.size(), 2 * cells); ++c) {
    // An upper of 1 reaches dot row 0 and an upper of 0 the middle. With 4 rows s is 15, so
    // silence gives t = 7 and bottom = 15 - 7 = 8: a centre line two dots thick.
    const auto t = static_cast<int>(std::floor((1.0F - values[c].upper) * 0.5F * s));
    const auto u = static_cast<int>(std::floor((values[c].lower + 1.0F) * 0.5F * s));
    const int bottom = dot_rows - 1 - u;
    const int from = std::clamp(std::min(t, bottom), 0, dot_rows - 1);
    const int to = std::clamp(std::max(bottom, t), 0, dot_rows - 1);
    const std::uint8_t* dots = c % 2 == 0 ? kLeftDots : kRightDots;
    for (int d = from; d <= to; ++d) {
      // Column 5 at dot row 6 sets kRightDots[2] in the third cell of the second row.
      bits[static_cast<std::size_t>(d / 4) * cells + c / 2] |= dots[d % 4];
    }
  }

  for (int y = 0; y < rows; ++y) {
    for (std::size_t x = 0; x < cells; ++x) {
      Style style;
      style.fg = (flags[x] & kColumnOutsideSide) != 0 ? colors::kDarkGrey : colors::kBlue;
      // Tested for equality, not as a bit: a pause outside the side gets no background.
      if (flags[x] == kColumnInGap) style.bg = colors::kGrey236;
      frame.put(static_cast<int>(x), 1 + y, braille(bits[static_cast<std::size_t>(y) * cells + x]), style);
    }
  }
}

}  // namespace varnalo::cli::review
