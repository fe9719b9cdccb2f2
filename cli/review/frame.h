// A cell buffer that every terminal view draws into: text with styles, clipped to the
// frame, aware of display widths. The terminal shows a finished frame in one go.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnalo::cli::review {

// A terminal colour: the terminal's default, or an index of the 256-colour palette
// (0-15 the standard colours).
struct Color {
  std::int16_t index = -1;
  friend bool operator==(Color, Color) = default;
};
namespace colors {
inline constexpr Color kDefault{-1};
inline constexpr Color kRed{1};
inline constexpr Color kGreen{2};
inline constexpr Color kYellow{3};
inline constexpr Color kBlue{4};
inline constexpr Color kMagenta{5};
inline constexpr Color kDarkGrey{8};  // bright black
inline constexpr Color kBrightWhite{15};
inline constexpr Color kGrey236{236};
}  // namespace colors

struct Style {
  Color fg = colors::kDefault;
  Color bg = colors::kDefault;
  bool bold = false;
  bool underlined = false;
  bool reversed = false;
  friend bool operator==(const Style&, const Style&) = default;
};

struct Cell {
  std::string text = " ";  // one character (UTF-8); empty for the right half of a wide one
  Style style;
  friend bool operator==(const Cell&, const Cell&) = default;
};

class Frame {
 public:
  Frame(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }

  // Writes text from column x on row y, at most max_width cells (clipped to the frame);
  // returns the cells used. Characters that don't fit whole are left out.
  int put(int x, int y, std::string_view text, Style style, int max_width = 1 << 30);
  // Writes one character keeping the cell's background colour.
  void put_keep_background(int x, int y, std::string_view ch, Style style);
  // Sets the style of cells [x, x + w) on row y, keeping their text.
  void set_style(int x, int y, int w, Style style);
  // Blanks a rectangle to spaces in the default style.
  void clear(int x, int y, int w, int h);

  const Cell& at(int x, int y) const;
  Cell& at(int x, int y);
  // The text of row y (wide characters once, spaces where blank).
  std::string row_text(int y) const;

 private:
  int width_;
  int height_;
  std::vector<Cell> cells_;
};

// Cells a text takes on a terminal: wide East Asian characters take two, combining
// and zero-width characters none, a control character one (Frame::put draws U+FFFD).
int display_width(std::string_view text);
int char_width(char32_t c);

// Splits UTF-8 into characters; invalid bytes become U+FFFD.
std::vector<std::pair<char32_t, std::string>> utf8_chars(std::string_view text);

}  // namespace varnalo::cli::review
