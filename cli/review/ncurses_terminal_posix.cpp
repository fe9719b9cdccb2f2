// The terminal through ncursesw: raw mode, the alternate screen, 256 colours where the
// terminal has them, and xterm's modified arrow keys.
#include <curses.h>
#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "cli/review/terminal.h"

namespace varnalo::cli::review {

namespace {

// Codes of our own for the modified arrows ncurses has no name for.
constexpr int kModifiedBase = 0x4000;
// Bits, so that Shift with Control is 3; they travel inside the key codes that setup defines and
// poll_event takes apart.
enum Modifier { kShift = 1, kControl = 2 };

struct ArrowDef {
  char letter;
  KeyCode code;
};
constexpr ArrowDef kArrows[] = {
    {'A', KeyCode::Up}, {'B', KeyCode::Down}, {'C', KeyCode::Right}, {'D', KeyCode::Left}};

// Owns the curses screen and both file handles until restore. ncurses works on one current screen,
// so the public methods select this one before they touch stdscr.
class CursesTerminal final : public Terminal {
 public:
  CursesTerminal(SCREEN* screen, FILE* out, FILE* in) : screen_(screen), out_(out), in_(in) {}
  ~CursesTerminal() override { (void)restore(); }

  std::expected<void, std::string> setup() {
    set_term(screen_);
    // Raw mode also keeps Control+c from raising a signal: it arrives as byte 3 and poll_event
    // turns it into a key.
    if (raw() == ERR || noecho() == ERR) return std::unexpected(std::string("could not set raw mode"));
    keypad(stdscr, TRUE);
    nonl();
    curs_set(0);
    // Milliseconds to wait after an Esc byte for the rest of a sequence; longer makes the Esc key
    // itself feel slow.
    set_escdelay(25);
    if (has_colors()) {
      start_color();
      // Lets init_pair take -1 as the terminal's own colour, which map_color returns for the
      // default.
      use_default_colors();
      colors_256_ = COLORS >= 256;
    }
    // xterm sequences: 1;2 Shift, 1;5 Control, 1;6 both.
    const std::pair<const char*, int> mods[] = {{"2", kShift}, {"5", kControl}, {"6", kShift | kControl}};
    for (const auto& arrow : kArrows) {
      for (const auto& [digit, mod] : mods) {
        std::string seq = std::string("\x1b[1;") + digit + arrow.letter;
        // The modifier goes above the low four bits and the arrow into them, so Control with an
        // arrow is 0x4000 + 32 + its KeyCode. The arrows' KeyCode values must stay below 16 for
        // poll_event to get them back.
        define_key(seq.c_str(), kModifiedBase + mod * 16 + static_cast<int>(arrow.code));
      }
    }
    return {};
  }

  Size size() override {
    set_term(screen_);
    int h = 0;
    int w = 0;
    getmaxyx(stdscr, h, w);
    return {w, h};
  }

  std::expected<void, std::string> draw(const Frame& frame) override {
    set_term(screen_);
    // Blanks only curses' own copy of the screen; refresh then sends what differs from the last
    // frame, so redrawing every cell here costs little output.
    erase();
    for (int y = 0; y < frame.height(); ++y) {
      for (int x = 0; x < frame.width(); ++x) {
        const Cell& cell = frame.at(x, y);
        if (cell.text.empty()) continue;  // right half of a wide character
        attrset(attributes(cell.style));
        mvaddstr(y, x, cell.text.c_str());
      }
    }
    attrset(A_NORMAL);
    if (refresh() == ERR) return std::unexpected(std::string("could not draw on the terminal"));
    if (!shown_) {
      // Keys typed before the first frame was on the screen were typed without seeing it.
      (void)flushinp();
      shown_ = true;
    }
    return {};
  }

  std::expected<std::optional<Event>, std::string> poll_event(std::chrono::milliseconds wait) override {
    set_term(screen_);
    // A negative wait blocks until a key comes, zero only looks.
    wtimeout(stdscr, static_cast<int>(wait.count()));
    wint_t ch = 0;
    const int got = wget_wch(stdscr, &ch);
    // Nothing came in time: an empty optional, not an error.
    if (got == ERR) return std::optional<Event>{};
    Event ev;
    ev.type = Event::Type::Key;
    KeyEvent& key = ev.key;
    if (got == KEY_CODE_YES) {
      const int code = static_cast<int>(ch);
      if (code == KEY_RESIZE) {
        ev.type = Event::Type::Resize;
        return ev;
      }
      // Undoes the packing from setup: a rest of 32 + code gives the arrow from rest % 16 and
      // kControl from rest / 16. ncurses' own key codes are far below the base.
      if (code >= kModifiedBase) {
        const int rest = code - kModifiedBase;
        key.code = static_cast<KeyCode>(rest % 16);
        key.shift = (rest / 16) & kShift;
        key.control = (rest / 16) & kControl;
        return ev;
      }
      switch (code) {
        case KEY_UP: key.code = KeyCode::Up; break;
        case KEY_DOWN: key.code = KeyCode::Down; break;
        case KEY_LEFT: key.code = KeyCode::Left; break;
        case KEY_RIGHT: key.code = KeyCode::Right; break;
        case KEY_SLEFT: key.code = KeyCode::Left; key.shift = true; break;
        case KEY_SRIGHT: key.code = KeyCode::Right; key.shift = true; break;
        // curses names Shift+Up and Shift+Down after scrolling: KEY_SR is scroll reverse, KEY_SF
        // scroll forward.
        case KEY_SR: key.code = KeyCode::Up; key.shift = true; break;
        case KEY_SF: key.code = KeyCode::Down; key.shift = true; break;
        case KEY_BTAB: key.code = KeyCode::BackTab; key.shift = true; break;
        case KEY_ENTER: key.code = KeyCode::Enter; break;
        case KEY_HOME: key.code = KeyCode::Home; break;
        case KEY_END: key.code = KeyCode::End; break;
        case KEY_PPAGE: key.code = KeyCode::PageUp; break;
        case KEY_NPAGE: key.code = KeyCode::PageDown; break;
        case KEY_BACKSPACE: key.code = KeyCode::Backspace; break;
        case KEY_DC: key.code = KeyCode::Delete; break;
        case KEY_IC: key.code = KeyCode::Insert; break;
        default:
          key.code = (code >= KEY_F0 && code <= KEY_F(63)) ? KeyCode::Function : KeyCode::Other;
          break;
      }
      return ev;
    }
    // A character. In raw mode control keys arrive as their control bytes.
    const char32_t c = static_cast<char32_t>(ch);
    switch (c) {
      case 0x09: key.code = KeyCode::Tab; return ev;
      case 0x0d:
      case 0x0a: key.code = KeyCode::Enter; return ev;
      case 0x1b: key.code = KeyCode::Esc; return ev;
      case 0x7f:
      case 0x08: key.code = KeyCode::Backspace; return ev;
      default: break;
    }
    // Byte 3 becomes Control+c. Control+h, i, j and m never get here, as their bytes were taken
    // above as Backspace, Tab and Enter.
    if (c >= 1 && c <= 26) {
      key.code = KeyCode::Char;
      key.ch = U'a' + (c - 1);
      key.control = true;
      return ev;
    }
    if (c < 0x20) {
      key.code = KeyCode::Other;
      key.control = true;
      return ev;
    }
    key.code = KeyCode::Char;
    key.ch = c;
    return ev;
  }

  // Safe to call again, as the destructor does after an explicit call: the null screen_ marks it
  // done. The files close last because endwin still writes to the terminal through them, and a
  // failed endwin is reported only after everything is released.
  std::expected<void, std::string> restore() override {
    if (screen_ == nullptr) return {};
    set_term(screen_);
    const int rc = endwin();
    delscreen(screen_);
    screen_ = nullptr;
    if (out_ != nullptr) std::fclose(out_);
    if (in_ != nullptr) std::fclose(in_);
    out_ = in_ = nullptr;
    if (rc == ERR) return std::unexpected(std::string("could not restore the terminal"));
    return {};
  }

 private:
  attr_t attributes(const Style& style) {
    attr_t attr = A_NORMAL;
    if (style.bold) attr |= A_BOLD;
    if (style.underlined) attr |= A_UNDERLINE;
    if (style.reversed) attr |= A_REVERSE;
    if (!has_colors()) return attr;
    short fg = map_color(style.fg, &attr);
    // A bright background mapped to its standard colour must not make the text bold, so its
    // attribute is dropped.
    attr_t ignored = 0;
    short bg = map_color(style.bg, &ignored);
    return attr | COLOR_PAIR(pair_for(fg, bg));
  }

  // Without 256 colours the bright colours become bold standard ones, and colour 236
  // the default.
  short map_color(Color c, attr_t* attr) const {
    if (c.index < 0) return -1;
    // A terminal with 16 colours keeps indexes 0 to 15 as they are. With 8, colour 8 becomes bold
    // colour 0, while 236 falls through to the default.
    if (colors_256_ || c.index < COLORS) return c.index;
    if (c.index >= 8 && c.index < 16) {
      *attr |= A_BOLD;
      return static_cast<short>(c.index - 8);
    }
    return -1;
  }

  // Pairs are made on first use and kept for the life of the terminal. Numbers start at 1, as pair
  // 0 is the terminal's default; once they run out, further combinations are drawn in pair 0.
  int pair_for(short fg, short bg) {
    const auto key = std::pair{fg, bg};
    if (auto it = pairs_.find(key); it != pairs_.end()) return it->second;
    const int next = static_cast<int>(pairs_.size()) + 1;
    if (next >= COLOR_PAIRS) return 0;
    init_pair(static_cast<short>(next), fg, bg);
    pairs_.emplace(key, next);
    return next;
  }

  SCREEN* screen_;
  FILE* out_;
  FILE* in_;
  bool colors_256_ = false;
  bool shown_ = false;  // a frame has been shown
  std::map<std::pair<short, short>, int> pairs_;
};

}  // namespace

// Call before open_terminal: ncurses takes its character handling from the locale, and the cells
// hold UTF-8.
void set_terminal_locale() {
  // Only the character type: numbers are read and written the same in every locale.
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr || std::strcmp(codeset, "UTF-8") != 0) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }
}

std::optional<std::string_view> full_screen_unavailable() { return std::nullopt; }

std::expected<std::unique_ptr<Terminal>, std::string> open_terminal() {
  // Own handles on the terminal, so standard output stays untouched for later output.
  FILE* out = std::fopen("/dev/tty", "w");
  FILE* in = std::fopen("/dev/tty", "r");
  // One of the two may have opened, so each is checked before it is closed.
  if (out == nullptr || in == nullptr) {
    if (out != nullptr) std::fclose(out);
    if (in != nullptr) std::fclose(in);
    return std::unexpected(std::string("could not open the terminal"));
  }
  SCREEN* screen = newterm(nullptr, out, in);
  if (screen == nullptr) {
    std::fclose(out);
    std::fclose(in);
    return std::unexpected(std::string("this terminal type is not supported"));
  }
  // From here the object owns the screen and both files, so a failed setup is undone by restore
  // alone.
  auto term = std::make_unique<CursesTerminal>(screen, out, in);
  if (auto ok = term->setup(); !ok) {
    (void)term->restore();
    return std::unexpected(ok.error());
  }
  return term;
}

}  // namespace varnalo::cli::review
