// Frames as the console's VT pieces, read back by a small VT screen of the test's own:
// what it shows is the frame, every piece fits a line and stands on its own, and only the
// rows that changed are sent again.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cli/review/console_frames_windows.h"
#include "core/base/text.h"

namespace varnalo::cli::review {
namespace {

// The cells of a VT screen: a carriage return, cursor moves, SGR styles, clearing, and
// characters, East Asian ideographs two cells wide.
class VtScreen {
 public:
  VtScreen(int width, int height) : width_(width), height_(height), cells_(static_cast<std::size_t>(width * height)) {
    for (Shown& c : cells_) c.text = U"#";  // what was there before: nothing a frame draws
  }

  // Row, column and style carry over from one piece to the next, as on a real screen, so a piece
  // that leans on what another left shows up as wrong cells. A failed ASSERT ends this call but
  // not the test, which goes on to compare the cells.
  void apply(const std::wstring& piece) {
    std::size_t i = 0;
    while (i < piece.size()) {
      const wchar_t c = piece[i];
      if (c == L'\r') {
        col_ = 0;
        ++i;
      } else if (c == 0x1b) {
        ASSERT_LT(i + 1, piece.size());
        ASSERT_EQ(piece[i + 1], L'[');
        // The parameters are digits and semicolons, which lie below '@', so the first character
        // from '@' to '~' is the one that names the sequence. In ESC [ 23;2H the parameters are
        // "23;2" and the name is H.
        std::size_t end = i + 2;
        while (end < piece.size() && !(piece[end] >= L'@' && piece[end] <= L'~')) ++end;
        ASSERT_LT(end, piece.size()) << "a sequence cut short";
        control(piece.substr(i + 2, end - i - 2), piece[end]);
        i = end + 1;
      } else {
        // wchar_t is 16 bits on Windows, so a character past U+FFFF comes as two units. D83D DE00
        // becomes 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        char32_t cp = static_cast<char16_t>(c);
        ++i;
        if (cp >= 0xD800 && cp <= 0xDBFF && i < piece.size()) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char16_t>(piece[i]) - 0xDC00);
          ++i;
        }
        put(cp);
      }
    }
  }

  // The frame's cells as this screen should show them: text and style.
  void expect_shows(const Frame& frame) const {
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        const Cell& want = frame.at(x, y);
        if (want.text.empty()) continue;  // the right half of a wide character
        const Shown& got = at(x, y);
        EXPECT_EQ(utf8(got.text), want.text) << "at " << x << "," << y;
        EXPECT_EQ(got.style, want.style) << "at " << x << "," << y;
      }
    }
  }

 private:
  struct Shown {
    std::u32string text;
    Style style;
  };

  // A frame's cells hold UTF-8, so the code points kept here are converted before they are
  // compared.
  static std::string utf8(const std::u32string& s) {
    std::string out;
    for (char32_t c : s) core::append_utf8(out, c);
    return out;
  }

  const Shown& at(int x, int y) const { return cells_[static_cast<std::size_t>(y * width_ + x)]; }
  Shown& at(int x, int y) { return cells_[static_cast<std::size_t>(y * width_ + x)]; }

  // A missing number counts as 0, so an empty string gives {0} and ";5" gives {0, 5}. The result
  // has at least one entry, which lets the clearing below read p[0] without a size check.
  static std::vector<int> numbers(const std::wstring& params) {
    std::vector<int> out;
    int n = 0;
    bool any = false;
    for (wchar_t c : params) {
      if (c == L';') {
        out.push_back(any ? n : 0);
        n = 0;
        any = false;
      } else {
        n = n * 10 + (c - L'0');
        any = true;
      }
    }
    out.push_back(any ? n : 0);
    return out;
  }

  void control(const std::wstring& params, wchar_t final) {
    const std::vector<int> p = numbers(params);
    switch (final) {
      case L'H':
        // VT counts rows and columns from 1, and a missing or zero one means the first: "23;2" is
        // row 22, column 1 here.
        row_ = p.size() > 0 && p[0] > 0 ? p[0] - 1 : 0;
        col_ = p.size() > 1 && p[1] > 0 ? p[1] - 1 : 0;
        return;
      case L'J':
        ASSERT_EQ(p[0], 2);
        // The cursor and the current style stay as they were; just the cells change, to blanks in
        // the default style.
        for (Shown& c : cells_) c = Shown{U" ", Style{}};
        return;
      case L'm':
        sgr(p);
        return;
      default:
        ADD_FAILURE() << "a sequence the pieces have no use for: " << static_cast<char>(final);
    }
  }

  // Codes apply from left to right onto the current style, which keeps what they don't mention
  // until a 0 resets it. The codes 30 to 37 and 90 to 97 become colours 0 to 7 and 8 to 15, and
  // the backgrounds follow the same pattern.
  void sgr(const std::vector<int>& p) {
    for (std::size_t i = 0; i < p.size(); ++i) {
      const int n = p[i];
      if (n == 0) style_ = Style{};
      else if (n == 1) style_.bold = true;
      else if (n == 4) style_.underlined = true;
      else if (n == 7) style_.reversed = true;
      else if (n >= 30 && n <= 37) style_.fg = Color{static_cast<std::int16_t>(n - 30)};
      else if (n >= 90 && n <= 97) style_.fg = Color{static_cast<std::int16_t>(n - 90 + 8)};
      else if (n >= 40 && n <= 47) style_.bg = Color{static_cast<std::int16_t>(n - 40)};
      else if (n >= 100 && n <= 107) style_.bg = Color{static_cast<std::int16_t>(n - 100 + 8)};
      else if ((n == 38 || n == 48) && i + 2 < p.size() && p[i + 1] == 5) {
        (n == 38 ? style_.fg : style_.bg) = Color{static_cast<std::int16_t>(p[i + 2])};
        // Steps over the 5 and the colour number. Read as codes of their own, the 5 in 38;5;236
        // would be reported as unknown.
        i += 2;
      } else {
        ADD_FAILURE() << "an SGR code the pieces have no use for: " << n;
      }
    }
  }

  void put(char32_t cp) {
    const bool wide = (cp >= 0x3000 && cp <= 0x9FFF) || (cp >= 0xFF00 && cp <= 0xFF60);
    ASSERT_LT(row_, height_);
    // The column may end up equal to the width, since this screen does not wrap; the next
    // character then fails unless a move comes first. At column 79 of 80 a narrow character fits
    // and a wide one does not.
    ASSERT_LE(col_ + (wide ? 2 : 1), width_) << "a character past the line's end";
    at(col_, row_) = Shown{std::u32string(1, cp), style_};
    // The empty right half matches how a frame marks it, and overwrites whatever the cell held
    // before.
    if (wide) at(col_ + 1, row_) = Shown{U"", style_};
    col_ += wide ? 2 : 1;
  }

  int width_;
  int height_;
  std::vector<Shown> cells_;
  int row_ = 0;
  int col_ = 0;
  Style style_;
};

Style with(Color fg, Color bg = colors::kDefault) {
  Style s;
  s.fg = fg;
  s.bg = bg;
  return s;
}

// A screen of the review's kinds of text: every style it draws with, wide characters,
// braille, a line filled to its last cell (the bottom right one too).
Frame review_like(int width, int height) {
  Frame f(width, height);
  Style bold;
  bold.bold = true;
  f.put(0, 0, " Side A · 1/2 · 日本の歌.wav · 3 tracks", bold);
  // The text is 17 characters, so it ends in the row's last cell. At width 30 it starts at column
  // 13, over part of the title.
  f.put(width - 17, 0, "1 cut(s) to check", with(colors::kRed));
  for (int y = 1; y < height / 2; ++y) {
    // The foreground changes with x % 3 and the background with x % 7, so the style changes at
    // least every three cells and a row costs far more characters than it has cells.
    for (int x = 0; x < width; ++x) {
      f.put(x, y, "⣿", with(x % 3 == 0 ? colors::kDarkGrey : colors::kBlue, x % 7 < 2 ? colors::kGrey236 : colors::kDefault));
    }
    f.put_keep_background(width / 3, y, "┃", [] {
      Style s = with(colors::kYellow);
      s.bold = true;
      return s;
    }());
  }
  Style underlined;
  underlined.underlined = true;
  f.put(0, height / 2, "   Pos   Title", underlined);
  Style reversed;
  reversed.reversed = true;
  f.put(0, height / 2 + 1, ">  A1    First Light 😀", reversed);
  f.put(0, height / 2 + 2, "   A2    (extra)", with(colors::kRed));
  f.put(1, height - 2, "Playing · Esc stops", with(colors::kMagenta));
  std::string last;
  // Neighbouring cells differ, so a row drawn one cell off can't pass for the right one.
  for (int x = 0; x < width; ++x) last += static_cast<char>('a' + x % 26);
  f.put(0, height - 1, last, with(colors::kBrightWhite));
  return f;
}

// The leading return is left out of the length because it only puts the cursor at the line's
// start. The piece must not be empty, or the subtraction would wrap round.
std::size_t after_return(const std::wstring& piece) { return piece.size() - 1; }

TEST(ConsoleFrames, TheScreenShowsTheFrameFromPiecesThatFitALineAndStandAlone) {
  struct Case {
    const char* name;
    int width;
    int height;
  };
  const Case cases[] = {{"the smallest review", 80, 24}, {"a wide one", 132, 40}, {"a line narrower than a piece", 30, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Frame frame = review_like(c.width, c.height);
    const std::vector<std::wstring> pieces = frame_pieces(nullptr, frame);
    ASSERT_FALSE(pieces.empty());
    for (const std::wstring& p : pieces) {
      ASSERT_GE(p.size(), 2U);
      EXPECT_EQ(p.substr(0, 2), L"\r\x1b") << "each piece starts at its line's start, then moves";
      EXPECT_LE(after_return(p), piece_limit(c.width));
    }
    VtScreen in_order(c.width, c.height);
    for (const std::wstring& p : pieces) in_order.apply(p);
    in_order.expect_shows(frame);

    // No piece leans on the style or the place another left: in any order the same screen
    // (the clearing first, as it would be on any screen).
    VtScreen backwards(c.width, c.height);
    backwards.apply(pieces.front());
    // Stops short of the first piece, which was applied above; clearing again at the end would
    // wipe the screen. Pieces A B C are applied as A, C, B.
    for (auto it = pieces.rbegin(); it != pieces.rend() - 1; ++it) backwards.apply(*it);
    backwards.expect_shows(frame);
  }
}

TEST(ConsoleFrames, OnlyTheRowsThatChangedAreSentAgain) {
  const Frame shown = review_like(80, 24);
  Frame next = shown;
  next.put(1, 22, "Quit without writing tracks? Your cuts are saved. (y/n)", with(colors::kYellow));
  const std::vector<std::wstring> pieces = frame_pieces(&shown, next);
  ASSERT_FALSE(pieces.empty());
  for (const std::wstring& p : pieces) {
    EXPECT_EQ(p.find(L"\x1b[2J"), std::wstring::npos) << "no clearing";
    // Searching backwards from position 0 makes this a test of how the piece begins. Row 22 of the
    // frame is row 23 in VT, which counts from 1.
    EXPECT_EQ(p.rfind(L"\r\x1b[23;", 0), 0U) << "row 23 only";
  }
  // The changed rows make sense only on top of the earlier frame, so that one is drawn whole
  // first.
  VtScreen screen(80, 24);
  for (const std::wstring& p : frame_pieces(nullptr, shown)) screen.apply(p);
  for (const std::wstring& p : pieces) screen.apply(p);
  screen.expect_shows(next);

  EXPECT_TRUE(frame_pieces(&next, next).empty()) << "the same frame again sends nothing";

  // One column more is enough to make the earlier frame useless for comparing cell by cell.
  const Frame bigger = review_like(81, 24);
  const std::vector<std::wstring> resized = frame_pieces(&shown, bigger);
  ASSERT_FALSE(resized.empty());
  EXPECT_EQ(resized.front(), L"\r\x1b[0m\x1b[2J") << "another size: cleared, then drawn whole";
}

}  // namespace
}  // namespace varnalo::cli::review
