// A tiny full-screen program for the terminal test: draws a frame, then writes one line
// per key event to the file named by its argument, until Control+c.
#include <cstdio>
#include <fstream>

#include "cli/review/terminal.h"

using namespace varnalo::cli::review;

namespace {

const char* code_name(KeyCode c) {
  switch (c) {
    case KeyCode::Char: return "char";
    case KeyCode::Tab: return "tab";
    case KeyCode::BackTab: return "backtab";
    case KeyCode::Enter: return "enter";
    case KeyCode::Esc: return "esc";
    case KeyCode::Up: return "up";
    case KeyCode::Down: return "down";
    case KeyCode::Left: return "left";
    case KeyCode::Right: return "right";
    case KeyCode::Home: return "home";
    case KeyCode::End: return "end";
    case KeyCode::PageUp: return "pageup";
    case KeyCode::PageDown: return "pagedown";
    case KeyCode::Backspace: return "backspace";
    case KeyCode::Delete: return "delete";
    case KeyCode::Insert: return "insert";
    case KeyCode::Function: return "function";
    case KeyCode::Other: return "other";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  varnalo::cli::review::set_terminal_locale();
  if (argc != 2) return 2;
  std::ofstream log(argv[1]);
  auto term = open_terminal();
  if (!term) {
    std::fprintf(stderr, "error: %s\n", term.error().c_str());
    return 1;
  }
  for (;;) {
    const Size size = (*term)->size();
    Frame frame(size.width, size.height);
    Style bold;
    bold.bold = true;
    frame.put(0, 0, " Side A · 1/2 · probe.wav │┃⣿ 日本", bold);
    frame.put(0, 1, "size " + std::to_string(size.width) + "x" + std::to_string(size.height), Style{});
    if (auto ok = (*term)->draw(frame); !ok) return 1;
    auto ev = (*term)->poll_event(std::chrono::milliseconds(30));
    if (!ev) return 1;
    if (!*ev) continue;
    if ((*ev)->type == Event::Type::Resize) {
      log << "resize" << std::endl;
      continue;
    }
    const KeyEvent& k = (*ev)->key;
    log << code_name(k.code);
    if (k.code == KeyCode::Char) log << " " << static_cast<unsigned>(k.ch);
    if (k.shift) log << " shift";
    if (k.control) log << " control";
    log << std::endl;
    if (k.code == KeyCode::Char && k.ch == U'c' && k.control) break;
  }
  return (*term)->restore() ? 0 : 1;
}
