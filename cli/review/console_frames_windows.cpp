// Frames as VT pieces: cursor moves, SGR styles with the 16 standard colours by their own
// codes and the rest of the 256-colour palette by index, and text as UTF-16.
#include "cli/review/console_frames_windows.h"

#include <algorithm>

#include "core/base/system_windows.h"

namespace varnalo::cli::review {
namespace {

// Room for "ESC[999;999H" and a style with every attribute and both colours from the
// palette's upper part, "ESC[0;1;4;7;38;5;255;48;5;255m", with characters to spare.
constexpr std::size_t kLeastLimit = 48;

void append_number(std::wstring& out, int n) { out += std::to_wstring(n); }

void append_color(std::wstring& out, Color c, int base) {
  if (c.index < 0) return;
  if (c.index < 8) {
    out += L';';
    append_number(out, base + c.index);
  } else if (c.index < 16) {
    out += L';';
    append_number(out, base + 60 + c.index - 8);
  } else {
    out += L';';
    append_number(out, base + 8);
    out += L";5;";
    append_number(out, c.index);
  }
}

std::wstring style_sequence(const Style& s) {
  std::wstring out = L"\x1b[0";
  if (s.bold) out += L";1";
  if (s.underlined) out += L";4";
  if (s.reversed) out += L";7";
  append_color(out, s.fg, 30);
  append_color(out, s.bg, 40);
  out += L'm';
  return out;
}

std::wstring move_sequence(int row, int column) {
  std::wstring out = L"\x1b[";
  append_number(out, row + 1);
  out += L';';
  append_number(out, column + 1);
  out += L'H';
  return out;
}

bool same_row(const Frame& a, const Frame& b, int y) {
  for (int x = 0; x < a.width(); ++x) {
    if (!(a.at(x, y) == b.at(x, y))) return false;
  }
  return true;
}

// A row as pieces: runs of one style, each cut where the limit would pass, and after a
// wide character, so that a console that gives it another width than ours moves no
// character after it.
void row_pieces(const Frame& frame, int y, std::size_t limit, std::vector<std::wstring>& out) {
  std::wstring piece;
  std::size_t used = 0;  // units since the carriage return
  const Style* style = nullptr;
  const auto start = [&](int x, const Style& s) {
    if (!piece.empty()) out.push_back(std::move(piece));
    piece = L"\r" + move_sequence(y, x) + style_sequence(s);
    used = piece.size() - 1;
    style = &s;
  };
  bool cut_after = false;
  for (int x = 0; x < frame.width(); ++x) {
    const Cell& cell = frame.at(x, y);
    if (cell.text.empty()) continue;  // the right half of a wide character
    const std::wstring text = core::wide_text(cell.text);
    const bool wide = x + 1 < frame.width() && frame.at(x + 1, y).text.empty();
    // A wide character may take two cells of a console's own, for each of its units.
    const std::size_t cost = text.size() * (wide ? 2 : 1);
    if (style == nullptr || cut_after || !(cell.style == *style) || used + cost > limit) start(x, cell.style);
    piece += text;
    used += cost;
    cut_after = wide;
  }
  if (!piece.empty()) out.push_back(std::move(piece));
}

}  // namespace

std::size_t piece_limit(int width) {
  return std::max<std::size_t>(width > 1 ? static_cast<std::size_t>(width - 1) : 0, kLeastLimit);
}

std::vector<std::wstring> frame_pieces(const Frame* shown, const Frame& frame) {
  std::vector<std::wstring> out;
  const bool whole = shown == nullptr || shown->width() != frame.width() || shown->height() != frame.height();
  if (whole) out.emplace_back(L"\r\x1b[0m\x1b[2J");
  const std::size_t limit = piece_limit(frame.width());
  for (int y = 0; y < frame.height(); ++y) {
    if (!whole && same_row(*shown, frame, y)) continue;
    row_pieces(frame, y, limit, out);
  }
  return out;
}

}  // namespace varnalo::cli::review
