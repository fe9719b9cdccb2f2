// The cell buffer: widths, clipping and styles.
#include "cli/review/frame.h"

#include <gtest/gtest.h>

namespace varnalo::cli::review {
namespace {

TEST(DisplayWidth, Table) {
  struct Case {
    const char* name;
    std::string text;
    int want;
  };
  // The literals are split before b because b is a hex digit and would be read into the escape. In
  // the control character row, \xc2\x9b is one character, so a, ESC, b and it make 4.
  const Case cases[] = {
      {"ascii", "Side A", 6},
      {"box drawing and braille are narrow", "│┃⣿▲▶", 5},
      {"wide east asian", "日本", 4},
      {"combining mark adds nothing", "e\xCC\x81", 1},
      {"invalid byte counts as one replacement", "a\xFF" "b", 3},
      {"a control character is drawn as one replacement", "a\x1b" "b\xc2\x9b", 4},
      {"empty", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(display_width(c.text), c.want);
  }
}

TEST(Frame, PutClipsAtTheEdgeAndAtMaxWidth) {
  Frame f(10, 2);
  // Three of ten columns are left from column 7; the return value counts cells drawn, not the
  // text's length.
  EXPECT_EQ(f.put(7, 0, "abcdef", Style{}), 3);
  EXPECT_EQ(f.row_text(0), "       abc");
  EXPECT_EQ(f.put(0, 1, "abcdef", Style{}, 2), 2);
  EXPECT_EQ(f.row_text(1), "ab        ");
  // Row 5 lies below the two rows, so nothing is drawn.
  EXPECT_EQ(f.put(0, 5, "offscreen", Style{}), 0);
}

TEST(Frame, ControlCharactersOfATitleBecomeOneReplacementCellEach) {
  // ESC, BEL, a line feed, DEL and C1 CSI: none reaches a cell as it is.
  Frame f(12, 1);
  // Eleven cells: a, b, the four of "]0;t" and five replacements, the two bytes of C1 CSI sharing
  // one.
  EXPECT_EQ(f.put(0, 0, "a\x1b]0;t\x07\n\x7f\xc2\x9b" "b", Style{}), 11);
  EXPECT_EQ(f.row_text(0), "a\xEF\xBF\xBD]0;t\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b ");
}

TEST(Frame, AWideCharacterThatDoesNotFitIsLeftOut) {
  Frame f(5, 1);
  // 日 takes columns 2 and 3; 本 would need 4 and 5, so column 4 stays blank.
  f.put(0, 0, "ab日本", Style{});
  EXPECT_EQ(f.row_text(0), "ab日 ");
  EXPECT_EQ(f.at(3, 0).text, "");  // right half of 日
}

TEST(Frame, OverwritingHalfAWideCharacterBlanksTheOtherHalf) {
  Frame f(4, 1);
  f.put(0, 0, "日", Style{});
  // Column 1 holds the right half of 日, so its left half in column 0 must become a space.
  f.put(1, 0, "x", Style{});
  EXPECT_EQ(f.row_text(0), " x  ");
}

TEST(Frame, KeepBackgroundAndStyles) {
  Frame f(3, 1);
  Style bg;
  bg.bg = colors::kGrey236;
  f.put(0, 0, "abc", bg);
  Style marker;
  marker.fg = colors::kYellow;
  marker.bold = true;
  f.put_keep_background(1, 0, "┃", marker);
  EXPECT_EQ(f.at(1, 0).text, "┃");
  EXPECT_EQ(f.at(1, 0).style.fg, colors::kYellow);
  EXPECT_EQ(f.at(1, 0).style.bg, colors::kGrey236);
  EXPECT_TRUE(f.at(1, 0).style.bold);
  // Clearing resets the style as well as the text.
  f.clear(0, 0, 3, 1);
  EXPECT_EQ(f.row_text(0), "   ");
  EXPECT_EQ(f.at(1, 0).style, Style{});
}

}  // namespace
}  // namespace varnalo::cli::review
