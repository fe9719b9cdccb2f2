// The review screen drawn headless into frames: layout at several sizes, the header and
// its notes, markers, the time axis, the cut table, the status line, the side map; and
// the key table and the text helpers.
#include "cli/review/ui.h"

#include <gtest/gtest.h>

#include "core/base/text.h"
#include "tests/support/review_fixtures.h"

namespace varnalo::cli::review {
namespace {

namespace fixture = test::review;

using core::Marker;
using core::review::ScreenAction;
using core::review::SessionMode;
using fixture::FileSpec;
using SideSpec = fixture::FrameSideSpec;

// Checks the review screen without a terminal: a session is built from fixture data, drawn into a
// Frame in memory, and the frame's cells and styles are read back. Screen ties this together, and
// tests change its session or its journal directly between building and drawing to reach the state
// they want. Expected rows are mostly written out to the full width, padded with blanks from here,
// so a stray character at the edge fails too. The helpers for text, columns, keys and map rows are
// called directly, from tables of cases.
std::string spaces(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

// Side A of 100 s at 1000 Hz from 10 s to 110 s of a 200 s recording, three tracks, cuts
// at 40 s and 80 s. The view at zoom 0 is 8 s to 112 s, 1300 frames per cell at 80 cells.
SideSpec side_a() {
  SideSpec s;
  s.cuts = {40000, 80000};
  // The third track has no listed length, so its Listed cell stays blank while its Length is still
  // worked out from the cut at 80 s and the end at 110 s.
  s.tracks = {{"A1", "Intro", 30.0}, {"A2", "Song", 40.0}, {"A3", "Outro", std::nullopt}};
  return s;
}

// The journal has to be declared before the session: members are initialized in the order of their
// declaration, and the session is made with the journal. Tests keep hold of the journal to set the
// playback position that the drawn session reports.
struct Screen {
  std::shared_ptr<fixture::Journal> journal = std::make_shared<fixture::Journal>();
  core::review::ReviewSession session;

  explicit Screen(std::vector<SideSpec> sides = {side_a()}, std::vector<FileSpec> files = {FileSpec{}})
      : session(fixture::make_session(fixture::make_report(files, sides), journal)) {}

  // Gives direct access to the side's state, so a test can set flags or cuts that don't fit the
  // track list without going through key actions.
  core::SideState& side(std::size_t i = 0) { return session.review.sides[i]; }

  Frame draw(int w, int h) const {
    Frame f(w, h);
    draw_review_screen(f, session);
    return f;
  }
};

TEST(TruncateToWidth, Table) {
  struct Case {
    const char* name;
    std::string text;
    int width;
    std::string want;
  };
  // Width counts cells, not bytes or characters, and the ellipsis takes one of them. "Intros" at 5
  // keeps four letters; the Japanese title at 7 keeps three characters of two cells each, 6 + 1.
  // The combining accent takes no cell, so "Café" is four cells and keeps its accent. Text that
  // isn't empty gives an ellipsis even at width zero, so there the result is wider than asked.
  const Case cases[] = {
      {"fits", "Intro", 5, "Intro"},
      {"one too wide", "Intros", 5, "Intr…"},
      {"width one", "ab", 1, "…"},
      {"width zero", "ab", 0, "…"},
      {"empty text", "", 0, ""},
      {"wide characters are cut by cells", "日本語のタイトル", 7, "日本語…"},
      {"a combining mark stays with its letter", "Cafe\xCC\x81 society", 5, "Cafe\xCC\x81…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(truncate_to_width(c.text, c.width), c.want);
  }
}

TEST(ColumnOfFrame, Table) {
  struct Case {
    const char* name;
    std::uint64_t frame, first, end;
    int width;
    std::optional<int> want;
  };
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
  // The column is (frame - first) × width / (end - first), rounded down. With 800 frames on 80
  // cells, frame 109 gives 0.9 and so column 0, and frame 110 gives exactly 1. The end frame would
  // give 80 and is held at 79, so that an end marker stays visible. In the long view the product
  // doesn't fit 64 bits. An empty view has no length to divide by and gives column 0, while a
  // width of zero has no column at all.
  const Case cases[] = {
      {"first frame", 100, 100, 900, 80, 0},
      {"rounded down", 109, 100, 900, 80, 0},
      {"one cell on", 110, 100, 900, 80, 1},
      {"end frame is the last column", 900, 100, 900, 80, 79},
      {"before the view", 99, 100, 900, 80, std::nullopt},
      {"after the view", 901, 100, 900, 80, std::nullopt},
      {"an empty view", 100, 100, 100, 80, 0},
      {"a long view does not overflow", huge - 1, 0, huge, 80, 79},
      {"no cells", 100, 100, 900, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(column_of_frame(c.frame, c.first, c.end, c.width), c.want);
  }
}

KeyEvent key(KeyCode code, bool shift = false, bool control = false) {
  return KeyEvent{code, 0, shift, control, KeyKind::Press};
}
// Shift is not passed for characters: an upper-case letter comes as its own code point, which is
// why Q and q are separate cases below.
KeyEvent ch(char32_t c, bool control = false) { return KeyEvent{KeyCode::Char, c, false, control, KeyKind::Press}; }

TEST(KeyTable, KeysBecomeScreenActions) {
  using K = ScreenAction::Kind;
  // The loop compares every field, so a case that names only the kind also demands that the
  // amounts stay zero.
  struct Case {
    const char* name;
    KeyEvent key;
    K kind;
    std::int64_t ms = 0;
    double fraction = 0.0;
    double from = 0.0;
    double to = 0.0;
  };
  // An arrow moves by 100 ms, by 10 ms with shift and by 1000 ms with control; with both held,
  // control decides. For characters control is ignored. Play takes its range in seconds around the
  // selection, so space runs from 3 s before to 3 s after, while comma and full stop each take one
  // half.
  const Case cases[] = {
      {"tab", key(KeyCode::Tab), K::NextSide},
      {"shift+tab", key(KeyCode::BackTab, true), K::PrevSide},
      {"up", key(KeyCode::Up), K::Up},
      {"shift+down ignores shift", key(KeyCode::Down, true), K::Down},
      {"right", key(KeyCode::Right), K::Move, 100},
      {"left", key(KeyCode::Left), K::Move, -100},
      {"shift+right", key(KeyCode::Right, true), K::Move, 10},
      {"control+right", key(KeyCode::Right, false, true), K::Move, 1000},
      {"control+shift+left: control wins", key(KeyCode::Left, true, true), K::Move, -1000},
      {"[", ch(U'['), K::PrevGap},
      {"]", ch(U']'), K::NextGap},
      {"a", ch(U'a'), K::Add},
      {"control+a is still a", ch(U'a', true), K::Add},
      {"d", ch(U'd'), K::Delete},
      {"u", ch(U'u'), K::Undo},
      {"+", ch(U'+'), K::ZoomIn},
      {"=", ch(U'='), K::ZoomIn},
      {"-", ch(U'-'), K::ZoomOut},
      {"<", ch(U'<'), K::Scroll, 0, -0.5},
      {">", ch(U'>'), K::Scroll, 0, 0.5},
      {"space", ch(U' '), K::Play, 0, 0.0, -3.0, 3.0},
      {"comma", ch(U','), K::Play, 0, 0.0, -3.0, 0.0},
      {"full stop", ch(U'.'), K::Play, 0, 0.0, 0.0, 3.0},
      {"esc", key(KeyCode::Esc), K::Escape},
      {"m", ch(U'm'), K::Map},
      {"enter", key(KeyCode::Enter), K::Write},
      {"q", ch(U'q'), K::Quit},
      {"y", ch(U'y'), K::Yes},
      {"upper-case Q", ch(U'Q'), K::None},
      {"upper-case Y", ch(U'Y'), K::None},
      {"plain c", ch(U'c'), K::None},
      {"the Delete key", key(KeyCode::Delete), K::None},
      {"backspace", key(KeyCode::Backspace), K::None},
      {"home", key(KeyCode::Home), K::None},
      {"page down", key(KeyCode::PageDown), K::None},
      {"insert", key(KeyCode::Insert), K::None},
      {"a function key", key(KeyCode::Function), K::None},
      {"a letter from elsewhere", ch(U'é'), K::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScreenAction a = screen_action_of_key(c.key);
    EXPECT_EQ(a.kind, c.kind);
    EXPECT_EQ(a.ms, c.ms);
    EXPECT_EQ(a.fraction, c.fraction);
    EXPECT_EQ(a.from, c.from);
    EXPECT_EQ(a.to, c.to);
  }
}

TEST(RecordingFileName, LastComponentOrTheWholePathAsValidText) {
  struct Case {
    const char* name;
    std::string path;
    std::string want;
  };
  // A path that ends in a slash has an empty last component; the whole path is shown then, so that
  // the header never has a blank name.
  const Case cases[] = {
      {"a path", "/music/LP one/side-a.wav", "side-a.wav"},
      {"a bare name", "side-b.aiff", "side-b.aiff"},
      {"no last component", "/music/", "/music/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileSpec file;
    file.path = c.path;
    Screen s({side_a()}, {file});
    EXPECT_EQ(recording_file_name(s.session, 0), c.want);
  }
}

// A file name's control and bidirectional characters reach the screen as the markers every
// other line shows, in the header and in the side map: never raw, never as U+FFFD.
TEST(DrawReviewScreen, FileNamesAreMarkedInTheHeaderAndTheSideMap) {
  struct Case {
    const char* name;
    std::string file;
    std::string want;
  };
  const Case cases[] = {
      {"an escape", "/music/a\x1b[2J.wav", "a<U+001B>[2J.wav"},
      {"a right-to-left override", "/music/\u202Evaw.b", "<U+202E>vaw.b"},
      {"a left-to-right isolate", "/music/x\u2066y.wav", "x<U+2066>y.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileSpec file;
    file.path = c.file;
    Screen s({side_a()}, {file});
    // The map is a popup over the screen, so one frame shows the name in both places.
    s.session.mode = SessionMode::SideMap;
    const Frame f = s.draw(80, 24);
    const std::string header = " Side A · 1/1 · " + c.want + " · 3 tracks";
    EXPECT_EQ(f.row_text(0), header + spaces(80 - display_width(header)));
    bool in_map = false;
    // Starts below the header, which holds the name already and would make this pass without the
    // map.
    for (int y = 1; y < f.height(); ++y) in_map = in_map || f.row_text(y).find(c.want) != std::string::npos;
    EXPECT_TRUE(in_map) << "the side map names the file as the header does";
    // Looks at every cell and not just at the two names. A cell can hold more than one character,
    // such as a letter with its combining marks, so its text is taken apart into code points.
    for (int y = 0; y < f.height(); ++y) {
      for (int x = 0; x < f.width(); ++x) {
        for (const auto& [cp, bytes] : utf8_chars(f.at(x, y).text)) {
          EXPECT_FALSE(core::is_control(cp) || core::is_bidi_control(cp) || cp == 0xFFFD)
              << "at " << x << "," << y << ": U+" << std::hex << static_cast<std::uint32_t>(cp);
        }
      }
    }
  }
}

TEST(DrawReviewScreen, TooSmallShowsOnlyTheSizeLine) {
  struct Case {
    int w, h;
    int row;
    std::string want;
  };
  // Width and height each have to reach the minimum. The line sits on row h / 2 and is centred
  // with the odd blank on the right: 54 cells in 79 leave 25, so 12 before and 13 after. On 40
  // cells it starts at the left edge and is cut there without an ellipsis.
  const Case cases[] = {
      {79, 40, 20, spaces(12) + "Terminal too small: Varnalo needs 80×24, this is 79×40" + spaces(13)},
      {120, 23, 11, spaces(32) + "Terminal too small: Varnalo needs 80×24, this is 120×23" + spaces(33)},
      {80, 23, 11, spaces(13) + "Terminal too small: Varnalo needs 80×24, this is 80×23" + spaces(13)},
      {40, 10, 5, "Terminal too small: Varnalo needs 80×24,"},
  };
  Screen s;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const Frame f = s.draw(c.w, c.h);
    for (int y = 0; y < c.h; ++y) {
      if (y == c.row) {
        EXPECT_EQ(f.row_text(y), c.want);
        EXPECT_EQ(f.at(c.w / 2, y).style, Style{});
      } else {
        EXPECT_EQ(f.row_text(y), spaces(c.w)) << "row " << y;
      }
    }
  }
}

TEST(DrawReviewScreen, EightyByTwentyFour) {
  Screen s;
  const Frame f = s.draw(80, 24);
  // Three table rows plus its header: T = 4, so 15 waveform rows.
  EXPECT_EQ(f.row_text(0), " Side A · 1/1 · side-a.wav · 3 tracks" + spaces(43));
  EXPECT_TRUE(f.at(0, 0).style.bold);
  // Markers in every waveform row: start (under the selection) at 1, cuts at 24 and 55,
  // end at 78.
  for (int y = 1; y <= 15; ++y) {
    // One cell is 1300 frames and the view starts at 8000, so the start at 10000 falls on 2000 /
    // 1300 = column 1, the cuts on 24 and 55, and the end at 110000 on 78. The selected marker is
    // drawn with the heavy line, the others with the thin one.
    SCOPED_TRACE(y);
    EXPECT_EQ(f.at(1, y).text, "┃");
    EXPECT_EQ(f.at(1, y).style.fg, colors::kYellow);
    EXPECT_TRUE(f.at(1, y).style.bold);
    EXPECT_EQ(f.at(24, y).text, "│");
    EXPECT_EQ(f.at(24, y).style.fg, colors::kBrightWhite);
    EXPECT_EQ(f.at(55, y).text, "│");
    EXPECT_EQ(f.at(78, y).text, "│");
    EXPECT_EQ(f.at(78, y).style.fg, colors::kGreen);
    EXPECT_EQ(f.at(40, y).style.fg, colors::kBlue);  // waveform
  }
  // The selected marker's label starts at its own column 1 and covers the view's start time,
  // 0:08.000, of which only the first 0 is left. The end time at the right is that of the view,
  // not of the side.
  EXPECT_EQ(f.row_text(16), "0▲ 0:10.000" + spaces(61) + "1:52.000");
  EXPECT_EQ(f.at(0, 16).style.fg, colors::kDarkGrey);
  EXPECT_EQ(f.at(1, 16).style.fg, colors::kYellow);
  EXPECT_EQ(f.at(79, 16).style.fg, colors::kDarkGrey);

  EXPECT_EQ(f.row_text(17), "   Pos   Title" + spaces(32) + "     Start    Length  Listed  Conf");
  EXPECT_TRUE(f.at(79, 17).style.underlined);
  // Start is the time in the recording, not in the side, so the first track begins at 0:10.000.
  // Length runs to the next cut, here at 40 s.
  EXPECT_EQ(f.row_text(18), ">  A1    Intro" + spaces(32) + "  0:10.000  0:30.000    0:30   90%");
  EXPECT_EQ(f.row_text(19), "   A2    Song" + spaces(33) + "  0:40.000  0:40.000    0:40   90%");
  EXPECT_EQ(f.row_text(20), "   A3    Outro" + spaces(32) + "  1:20.000  0:30.000           90%");
  EXPECT_TRUE(f.at(0, 18).style.reversed);
  EXPECT_TRUE(f.at(79, 18).style.reversed);
  EXPECT_EQ(f.at(0, 19).style, Style{});

  EXPECT_EQ(f.row_text(21), "Data provided by Discogs. https://www.discogs.com/release/1234" + spaces(18));
  EXPECT_EQ(f.at(0, 21).style.fg, colors::kDarkGrey);
  EXPECT_EQ(f.row_text(22), spaces(80));
  // The long help line is 89 cells: the short one is shown.
  EXPECT_EQ(f.row_text(23), "↑↓ pick ←→ move [] gap a add d del u undo +- zoom ␣,. play m map ⏎ write q quit ");
  EXPECT_EQ(f.at(0, 23).style.fg, colors::kDarkGrey);
}

TEST(DrawReviewScreen, HundredByThirtyWidensTheTitleAndShowsTheLongHelp) {
  Screen s;
  const Frame f = s.draw(100, 30);
  // T = 4, R = 21: the axis on row 22, the table from row 23.
  EXPECT_EQ(f.row_text(23), "   Pos   Title" + spaces(52) + "     Start    Length  Listed  Conf");
  EXPECT_EQ(f.row_text(24), ">  A1    Intro" + spaces(52) + "  0:10.000  0:30.000    0:30   90%");
  EXPECT_EQ(f.row_text(29), "↑↓ pick ←→ move [] gap a add d del u undo +- zoom <> scroll ␣,. play m map ⏎ write q quit" +
                                spaces(11));
  EXPECT_EQ(f.at(1, 21).text, "┃");
  EXPECT_NE(f.at(1, 22).text, "┃");
}

TEST(DrawReviewScreen, HeaderNotesAreRedAtTheRightAndLeftOutWhenTheyDoNotFit) {
  struct Case {
    const char* name;
    std::string file;
    int flagged_cuts;
    bool start_flagged;
    bool mapping_flagged;
    std::string want;  // row 0 at 100 cells
    int notes_at;      // first red column, -1 for none
  };
  // The header is 27 cells plus the file name; all three notes take 55 cells, so they
  // start at column 45 and need a header of at most 44 cells.
  const std::string all = "2 cut(s) to check · check start · check side order (m) ";
  const Case cases[] = {
      {"no notes", "side-a.wav", 0, false, false, " Side A · 1/1 · side-a.wav · 3 tracks" + spaces(63), -1},
      {"flagged cuts", "side-a.wav", 1, false, false,
       " Side A · 1/1 · side-a.wav · 3 tracks" + spaces(45) + "1 cut(s) to check ", 82},
      {"every note", "side-a.wav", 2, true, true, " Side A · 1/1 · side-a.wav · 3 tracks" + spaces(8) + all, 45},
      {"a header one cell short of the notes", "side-a-xxxxxx.wav", 2, true, true,
       " Side A · 1/1 · side-a-xxxxxx.wav · 3 tracks" + spaces(1) + all, 45},
      {"a header reaching the notes leaves them out whole", "side-a-xxxxxxx.wav", 2, true, true,
       " Side A · 1/1 · side-a-xxxxxxx.wav · 3 tracks" + spaces(55), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileSpec file;
    file.path = "/m/" + c.file;
    SideSpec side = side_a();
    side.start_flagged = c.start_flagged;
    side.mapping_flagged = c.mapping_flagged;
    Screen s({side}, {file});
    // flagged_cuts must not exceed 2, the number of cuts in side_a, or the index would run past
    // the end.
    for (int i = 0; i < c.flagged_cuts; ++i) s.side().cuts[static_cast<std::size_t>(i)].flagged = true;
    const Frame f = s.draw(100, 30);
    EXPECT_EQ(f.row_text(0), c.want);
    EXPECT_EQ(f.at(0, 0).style.fg, colors::kDefault);
    // The cell just before the notes must still have the default colour, which pins the first red
    // column exactly and not only the text.
    if (c.notes_at >= 0) {
      EXPECT_EQ(f.at(c.notes_at, 0).style.fg, colors::kRed);
      EXPECT_EQ(f.at(c.notes_at - 1, 0).style.fg, colors::kDefault);
      EXPECT_EQ(f.at(99, 0).style.fg, colors::kRed);
    } else {
      EXPECT_EQ(f.at(99, 0).style.fg, colors::kDefault);
    }
  }
}

TEST(DrawReviewScreen, MarkerColoursFollowTheCutAndStartFlags) {
  SideSpec side = side_a();
  side.start_flagged = true;
  Screen s({side});
  s.side().cuts[0].flagged = true;
  s.side().cuts[1].edited = true;
  // With the end selected, the start and both cuts are drawn unselected, so their colours come
  // from their flags and not from the selection.
  s.session.review.selection = Marker::end();
  const Frame f = s.draw(80, 24);
  EXPECT_EQ(f.at(1, 5).style.fg, colors::kRed);       // start, flagged
  EXPECT_EQ(f.at(24, 5).style.fg, colors::kRed);      // flagged cut
  EXPECT_EQ(f.at(55, 5).style.fg, colors::kMagenta);  // edited cut
  EXPECT_EQ(f.at(78, 5).text, "┃");                   // the selected end
  // The selected marker's time ends at its column when it would pass the right edge.
  EXPECT_EQ(f.row_text(16), "0:08.000" + spaces(61) + "▲ 1:50.0000");
}

TEST(DrawReviewScreen, MarkersKeepTheBackgroundOfAPause) {
  FileSpec file;
  // The pause runs from 39 s to 41 s. Column 24 covers frames 39200 to 40500 and so lies wholly
  // inside it, as does the cut at 40000 drawn there.
  file.gaps = {{39.0, 41.0, 20.0F}};
  Screen s({side_a()}, {file});
  const Frame f = s.draw(80, 24);
  EXPECT_EQ(f.at(24, 3).text, "│");
  EXPECT_EQ(f.at(24, 3).style.bg, colors::kGrey236);
}

TEST(DrawReviewScreen, CutTableMarksAndRows) {
  struct Case {
    const char* name;
    int tracks;
    std::vector<std::uint64_t> cuts;  // frames, after the review was built
    Marker selection;
    std::vector<std::string> want;  // the body rows, right-trimmed
    std::vector<bool> red;
  };
  // Builds a row as the 80-cell table lays it out: two marks, a position of 5 cells and a title of
  // 37. Lengths are counted in bytes, so both texts must be ASCII and no longer than their column;
  // a negative count would become a huge size in spaces().
  const auto row = [](std::string marks, std::string pos, std::string title, std::string rest) {
    return marks + " " + pos + spaces(5 - static_cast<int>(pos.size())) + " " + title +
           spaces(37 - static_cast<int>(title.size())) + rest;
  };
  // One cut makes two pieces, so the third track has no times, and the second runs from 40 s to
  // the end at 110 s, 1:10. Three cuts make four pieces for two tracks, and the last two become
  // extra rows. A selected end puts < in the last row's second cell, where a flag mark would
  // otherwise stand.
  const Case cases[] = {
      {"a side one cut short shows dashes and no confidence",
       3,
       {40000},
       Marker::start(),
       {row("> ", "A1", "Track 1", "  0:10.000  0:30.000    0:30   90%"),
        row("  ", "A2", "Track 2", "  0:40.000  1:10.000    0:30   90%"),
        row("  ", "A3", "Track 3", "         –         –    0:30")},
       {false, false, false}},
      {"extra cuts show as red extra rows",
       2,
       {40000, 60000, 80000},
       Marker::cut(1),
       {row("  ", "A1", "Track 1", "  0:10.000  0:30.000    0:30   90%"),
        row("  ", "A2", "Track 2", "  0:40.000  0:20.000    0:30   90%"),
        row("> ", "?", "(extra)", "  1:00.000  0:20.000           90%"),
        row("  ", "?", "(extra)", "  1:20.000  0:30.000           90%")},
       {false, false, false, true}},
      {"the end marker moves the flag mark and shows <",
       2,
       {40000},
       Marker::end(),
       {row("  ", "A1", "Track 1", "  0:10.000  0:30.000    0:30   90%"),
        row(" <", "A2", "Track 2", "  0:40.000  1:10.000    0:30   90%")},
       {false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SideSpec side = side_a();
    side.tracks = fixture::numbered_tracks("A", c.tracks, 30.0);
    side.cuts = {};
    Screen s({side});
    // Emptied first, so that the side holds exactly the case's cuts whatever the build put there.
    s.side().cuts.clear();
    for (const std::uint64_t frame : c.cuts) s.side().cuts.push_back({frame, 0.9, false, false});
    s.session.review.selection = c.selection;
    const Frame f = s.draw(80, 24);
    const int rows = static_cast<int>(c.want.size());
    const int body = 24 - 3 - rows;  // T = rows + 1, body from H - 3 - rows
    for (int j = 0; j < rows; ++j) {
      SCOPED_TRACE(j);
      std::string got = f.row_text(body + j);
      // Trims the blanks on the right. For a row with nothing but blanks the search gives npos,
      // npos + 1 wraps to 0, and the whole text goes.
      got.erase(got.find_last_not_of(' ') + 1);
      EXPECT_EQ(got, c.want[static_cast<std::size_t>(j)]);
      const bool selected = f.at(0, body + j).style.reversed;
      // Colour is compared for unselected rows only, since the selected one has its own style.
      // Column 3 is the first cell of the position.
      if (!selected) EXPECT_EQ(f.at(3, body + j).style.fg == colors::kRed, c.red[static_cast<std::size_t>(j)]);
    }
  }
}

TEST(DrawReviewScreen, FlagAndEditMarksAndRoundedConfidence) {
  Screen s;
  // A row takes its mark from the cuts at both of its ends. Cut 0 is flagged, so the rows before
  // and after it show !. The middle row also touches the edited cut 1, and ! wins over *; the last
  // row touches only cut 1 and shows *. The middle row shows the lower confidence of its two cuts,
  // 50%.
  s.side().cuts[0] = {40000, 0.875, true, false};
  s.side().cuts[1] = {80000, 0.5, false, true};
  s.session.review.selection = Marker::cut(0);
  const Frame f = s.draw(80, 24);
  EXPECT_EQ(f.row_text(18).substr(0, 3), " ! ");
  EXPECT_EQ(f.row_text(18).substr(74), "   88%");  // 87.5 rounds away from zero
  EXPECT_EQ(f.row_text(19).substr(0, 3), ">! ");
  EXPECT_EQ(f.row_text(19).substr(74), "   50%");
  EXPECT_EQ(f.row_text(20).substr(0, 3), " * ");
}

TEST(DrawReviewScreen, TwelveTracksScrollWithTheSelection) {
  SideSpec side = side_a();
  side.tracks = fixture::numbered_tracks("A", 12, std::nullopt);
  side.cuts = {};
  // Eleven cuts for twelve tracks, from 18000 to 98000 in steps of 8000, all inside the side.
  for (std::uint64_t i = 1; i < 12; ++i) side.cuts.push_back(10000 + i * 8000);
  Screen s({side});
  // T = min(13, 9): R = 10, the table header on row 12 and 8 body rows from row 13.
  struct Case {
    Marker selection;
    std::string first;  // position shown in the first body row
    std::string last;
    int selected_line;
  };
  // Cut i is selected on row i + 1, counted from 0. Cut 6 is row 7, the last of the 8 visible, so
  // nothing scrolls; cut 7 is row 8 and moves the list by one. The end is selected on the last
  // row, 11, which moves it by four, to A5.
  const Case cases[] = {
      {Marker::start(), "A1", "A8", 0},
      {Marker::cut(6), "A1", "A8", 7},
      {Marker::cut(7), "A2", "A9", 7},
      {Marker::end(), "A5", "A12", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last);
    s.session.review.selection = c.selection;
    const Frame f = s.draw(80, 24);
    EXPECT_EQ(f.row_text(12).substr(0, 6), "   Pos");
    // Padding to the full five cells keeps A1 from also matching A12.
    EXPECT_EQ(f.row_text(13).substr(3, 5), (c.first + "     ").substr(0, 5));
    EXPECT_EQ(f.row_text(20).substr(3, 5), (c.last + "     ").substr(0, 5));
    EXPECT_TRUE(f.at(0, 13 + c.selected_line).style.reversed);
    EXPECT_EQ(f.row_text(21).substr(0, 4), "Data");
  }
}

TEST(DrawReviewScreen, TitlesWiderThanTheColumnAreCut) {
  SideSpec side = side_a();
  side.tracks[1].title = std::string(40, 'x');
  Screen s({side});
  const Frame f = s.draw(80, 24);
  // The title column holds 37 cells: 36 letters and the ellipsis. substr counts bytes, and the
  // ellipsis has three, so 36 + 3 + 1 blank make the 40.
  EXPECT_EQ(f.row_text(19).substr(9, 40), std::string(36, 'x') + "…" + " ");
}

TEST(DrawReviewScreen, StatusLineQuitQuestionAndPlaying) {
  struct Case {
    const char* name;
    SessionMode mode;
    std::optional<std::string> status;
    bool playing;
    std::string want;
    Color fg;
  };
  // One line serves three messages, in a fixed order: the quit question goes before a status, and
  // a status before the playing note. The second and the last case set several at once to prove
  // it.
  const Case cases[] = {
      {"nothing", SessionMode::Normal, std::nullopt, false, "", colors::kDefault},
      {"a status", SessionMode::Normal, "no detected gap there", true, "no detected gap there", colors::kYellow},
      {"playing", SessionMode::Normal, std::nullopt, true, "Playing · Esc stops", colors::kMagenta},
      {"the quit question hides status and playing", SessionMode::ConfirmQuit, "no detected gap there", true,
       "Quit without writing tracks? Your cuts are saved. (y/n)", colors::kYellow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    s.session.mode = c.mode;
    s.session.status = c.status;
    if (c.playing) s.journal->position = core::review::PlaybackPosition{0, 60000};
    const Frame f = s.draw(80, 24);
    EXPECT_EQ(f.row_text(22), " " + c.want + spaces(79 - display_width(c.want)));
    EXPECT_EQ(f.at(1, 22).style.fg, c.fg);
    EXPECT_EQ(f.at(1, 22).style.bold, c.mode == SessionMode::ConfirmQuit);
  }
}

TEST(DrawReviewScreen, LongStatusIsCutAtTheEdge) {
  Screen s;
  s.session.status = std::string(100, 's');
  const Frame f = s.draw(80, 24);
  // Unlike a title, the status is cut without an ellipsis: one blank and then the 79 cells that
  // are left.
  EXPECT_EQ(f.row_text(22), " " + std::string(79, 's'));
}

TEST(DrawReviewScreen, PlayheadOnTheAxisOnlyForTheSidesRecordingInView) {
  struct Case {
    const char* name;
    core::review::PlaybackPosition at;
    bool shown;
  };
  const Case cases[] = {
      {"in view", {0, 60000}, true},
      {"another recording", {1, 60000}, false},
      {"outside the view", {0, 150000}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two recordings are there, but the side lies on the first. The second case plays the same
    // frame of the other one, which would land on column 40 too if only the frame were looked at.
    Screen s({side_a()}, {FileSpec{}, FileSpec{}});
    s.journal->position = c.at;
    const Frame f = s.draw(80, 24);
    // 60 s: (60000 - 8000) × 80 / 104000 = column 40.
    EXPECT_EQ(f.at(40, 16).text == "▶", c.shown);
    if (c.shown) EXPECT_EQ(f.at(40, 16).style.fg, colors::kMagenta);
  }
}

// Two sides on two recordings: A listed 1:40 and recorded 100 s, B unlisted.
Screen two_sides() {
  FileSpec a;
  a.path = "/m/side-a.wav";
  FileSpec b;
  b.path = "/m/a-recording-with-a-long-name.wav";
  SideSpec sa = side_a();
  // 98.6 s is shown rounded as 1:39, and the difference to the recorded 100 s, 1.4 s, as +0:01.
  sa.expected_duration = 98.6;
  SideSpec sb;
  sb.name = "";
  sb.file = 1;
  sb.start = 5000;
  // 60500 frames at 1000 Hz are 60.5 s, which the row rounds up to 1:01.
  sb.end = 65500;
  sb.tracks = fixture::numbered_tracks("", 1, std::nullopt);
  return Screen({sa, sb}, {a, b});
}

TEST(SideSummaryRow, MarksLabelsNamesAndLengths) {
  Screen s = two_sides();
  s.session.mode = SessionMode::SideMapMarked;
  s.session.map_cursor = 1;
  s.session.marked_row = 0;
  EXPECT_EQ(side_summary_row(s.session, 0), " * Side A   side-a.wav           1:40 recorded, 1:39 listed (+0:01)");
  EXPECT_EQ(side_summary_row(s.session, 1), ">  Recording a-recording-with-a-… 1:01 recorded");
  s.session.mode = SessionMode::SideMap;
  // marked_row still holds 0 here, but the star shows only in the mode with a marked row.
  EXPECT_EQ(side_summary_row(s.session, 0).substr(0, 3), "   ");
  s.session.review.report.sides[0].expected_duration = 101.0;
  EXPECT_EQ(side_summary_row(s.session, 0).substr(33), "1:40 recorded, 1:41 listed (-0:01)");
}

// Joins the cells from one column up to, but not including, another. Box characters take several
// bytes, so substr on a row's text would not cut at columns.
std::string cells(const Frame& f, int y, int from, int to) {
  std::string out;
  for (int x = from; x < to; ++x) out += f.at(x, y).text;
  return out;
}

std::string rule(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "─";
  return out;
}

TEST(DrawReviewScreen, SideMapPopupOverTheScreen) {
  Screen s = two_sides();
  s.session.mode = SessionMode::SideMap;
  s.session.map_cursor = 0;
  const Frame f = s.draw(80, 24);
  // Two sides: 70 × 6 cells at column 5, row 9.
  EXPECT_EQ(cells(f, 9, 5, 75), "┌ Sides and recordings " + rule(46) + "┐");
  const std::string row0 = ">  Side A   side-a.wav           1:40 recorded, 1:39 listed (+0:01)";
  EXPECT_EQ(cells(f, 10, 5, 75), "│" + row0 + spaces(68 - display_width(row0)) + "│");
  EXPECT_TRUE(f.at(6, 10).style.reversed);
  EXPECT_FALSE(f.at(6, 11).style.reversed);
  EXPECT_EQ(cells(f, 11, 6, 8), "  ");
  EXPECT_EQ(cells(f, 12, 5, 75), "│" + spaces(68) + "│");
  const std::string help = " ↑↓ choose · ⏎ mark, then ⏎ on another to swap · Esc done";
  EXPECT_EQ(cells(f, 13, 5, 75), "│" + help + spaces(68 - display_width(help)) + "│");
  EXPECT_EQ(f.at(7, 13).style.fg, colors::kDarkGrey);
  EXPECT_EQ(cells(f, 14, 5, 75), "└" + rule(68) + "┘");
  // The screen around it is still drawn; the area under the box was cleared.
  EXPECT_EQ(f.row_text(0).substr(0, 7), " Side A");
  // Columns 4 and 75 touch the box from outside, so the waveform there proves that clearing
  // stopped at its borders.
  EXPECT_EQ(f.at(4, 10).text, "⣿");
  EXPECT_EQ(f.at(75, 10).text, "⣿");
}

}  // namespace
}  // namespace varnalo::cli::review
