// The cell buffer of the terminal views.
#include "cli/review/frame.h"

#include <unicode/uchar.h>

#include <stdexcept>

#include "core/base/text.h"

namespace varnalo::cli::review {

// The lead byte gives the length and the first bits, and each continuation byte adds six more. A
// sequence that fails gives one U+FFFD and moves on a single byte, so the bytes after it are tried
// again as starts: the cut sequence E2 82 comes out as two U+FFFD.
std::vector<std::pair<char32_t, std::string>> utf8_chars(std::string_view s) {
  std::vector<std::pair<char32_t, std::string>> out;
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    const unsigned char b = byte(i);
    std::size_t len = 0;
    char32_t cp = 0;
    if (b < 0x80) {
      len = 1;
      cp = b;
    } else if ((b & 0xE0) == 0xC0 && b >= 0xC2) {
      len = 2;
      cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3;
      cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0 && b <= 0xF4) {
      len = 4;
      cp = b & 0x07;
    }
    bool ok = len > 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // The right byte pattern isn't enough: overlong forms (E0 80 80 would be U+0000) and
    // surrogates are invalid too. Overlong two-byte forms are already out, as C0 and C1 aren't
    // taken as lead bytes.
    if (ok && len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok && len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ok = false;
    if (!ok) {
      out.emplace_back(0xFFFD, "\xEF\xBF\xBD");
      i += 1;
      continue;
    }
    out.emplace_back(cp, std::string(s.substr(i, len)));
    i += len;
  }
  return out;
}

int char_width(char32_t c) {
  if (core::is_control(c)) return 1;  // put draws it as U+FFFD
  const auto cp = static_cast<UChar32>(c);
  const auto category = u_charType(cp);
  if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR) {
    return 0;
  }
  if (c == 0x200B) return 0;
  const auto eaw = u_getIntPropertyValue(cp, UCHAR_EAST_ASIAN_WIDTH);
  if (eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH) return 2;
  return 1;
}

int display_width(std::string_view text) {
  int w = 0;
  for (const auto& [cp, bytes] : utf8_chars(text)) w += char_width(cp);
  return w;
}

Frame::Frame(int width, int height)
    : width_(width < 0 ? 0 : width),
      height_(height < 0 ? 0 : height),
      cells_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_)) {}

// Cells lie row after row. Unlike the drawing methods, which clip, this throws outside the frame,
// so they check their range before calling it.
const Cell& Frame::at(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) throw std::out_of_range("cell outside the frame");
  return cells_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)];
}

Cell& Frame::at(int x, int y) {
  return const_cast<Cell&>(static_cast<const Frame&>(*this).at(x, y));
}

int Frame::put(int x, int y, std::string_view text, Style style, int max_width) {
  if (y < 0 || y >= height_) return 0;
  int col = x;
  // The comparison comes first so that the huge default max_width is never added to x. With width
  // 80 and x 10, a max_width of 5 gives limit 15, the default gives 80.
  const int limit = max_width < width_ - x ? x + max_width : width_;
  for (auto [cp, bytes] : utf8_chars(text)) {
    // A title or file name must not reach the terminal with its escape sequences.
    if (core::is_control(cp)) {
      cp = 0xFFFD;
      bytes = "\xEF\xBF\xBD";
    }
    const int w = char_width(cp);
    if (w == 0) {
      // A combining mark joins the character before it.
      if (col > x && col - 1 >= 0 && col - 1 < width_) {
        // An empty cell just before is the right half of a wide character, whose text is one cell
        // further left.
        Cell& prev = at(col - 1, y).text.empty() && col - 2 >= 0 ? at(col - 2, y) : at(col - 1, y);
        prev.text += bytes;
      }
      continue;
    }
    if (col + w > limit) break;
    // Characters left of the frame only move the column on; a wide one that starts at -1 is left
    // out whole.
    if (col >= 0) {
      // Never leave half of a wide character behind.
      if (at(col, y).text.empty() && col > 0) at(col - 1, y).text.assign(1, ' ');
      const int next = col + w;
      // If the old wide character began where this one ends, its right half is now an orphan and
      // becomes a space.
      if (next < width_ && at(next, y).text.empty()) at(next, y).text.assign(1, ' ');
      Cell& cell = at(col, y);
      cell.text = bytes;
      cell.style = style;
      if (w == 2) {
        Cell& right = at(col + 1, y);
        right.text.clear();
        right.style = style;
      }
    }
    col += w;
  }
  // Columns skipped left of the frame count too: "abcd" at x = -2 draws two cells and returns 4.
  return col - x;
}

void Frame::put_keep_background(int x, int y, std::string_view ch, Style style) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  Cell& cell = at(x, y);
  style.bg = cell.style.bg;
  cell.text = std::string(ch);
  cell.style = style;
}

void Frame::set_style(int x, int y, int w, Style style) {
  if (y < 0 || y >= height_) return;
  // The end stays x + w when the start is clipped: x = -2 with w = 5 styles columns 0 to 2.
  for (int c = x < 0 ? 0 : x; c < x + w && c < width_; ++c) at(c, y).style = style;
}

void Frame::clear(int x, int y, int w, int h) {
  for (int r = y; r < y + h; ++r) {
    if (r < 0 || r >= height_) continue;
    for (int c = x < 0 ? 0 : x; c < x + w && c < width_; ++c) at(c, r) = Cell{};
  }
}

std::string Frame::row_text(int y) const {
  std::string out;
  for (int c = 0; c < width_; ++c) out += at(c, y).text;
  return out;
}

}  // namespace varnalo::cli::review
