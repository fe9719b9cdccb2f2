// A tiny full-screen program for the terminal tests, on the program's own terminal layer.
//   terminal_probe LOG              draws a frame, then writes one line per key event to LOG,
//                                   until Control+c
//   terminal_probe --leave-at-a-key RUN  started as the program is, draws a frame named RUN
//                                   and leaves it as a view can, by the way a key picks
//   terminal_probe --console-state  prints the state of its Windows console as one line
//   terminal_probe --without-vt ARG...  the program itself with ARG..., in its Windows
//                                   console made one that refuses VT sequences
#include <cstdio>
#include <expected>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cli/entry.h"
#include "cli/fatal.h"
#include "cli/review/restore_hook.h"
#include "cli/review/terminal.h"
#include "cli/standard_streams.h"
#include "core/base/memory.h"
#include "core/base/open_files.h"
#include "tests/cli/review/probe_console.h"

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

// Holds the terminal, as the program's views do, until a key picks how to leave it: r by
// its restore, e by an error return that never restores, b by a broken invariant. The
// frame names the run and shows the console as held.
std::expected<void, std::string> hold_until_a_way_out(const std::string& run) {
  auto term = open_terminal();
  if (!term) return std::unexpected(term.error());
  const RestoreHook hook([t = term->get()] { (void)t->restore(); });
  const std::optional<std::string> held = varnalo::test::console_state();
  for (bool first = true;; first = false) {
    const Size size = (*term)->size();
    Frame frame(size.width, size.height);
    frame.put(0, 0, " probe " + run + " · r restore · e error · b broken invariant", Style{});
    if (held) frame.put(0, 1, " held: " + *held, Style{});
    // Keys typed before the first frame was shown are dropped once it is: from the
    // second one on, a key counts.
    if (!first) frame.put(0, 2, " keys taken", Style{});
    if (auto ok = (*term)->draw(frame); !ok) return std::unexpected(ok.error());
    auto ev = (*term)->poll_event(std::chrono::milliseconds(100));
    if (!ev) return std::unexpected(ev.error());
    if (!*ev || (*ev)->type != Event::Type::Key || (*ev)->key.code != KeyCode::Char) continue;
    switch ((*ev)->key.ch) {
      case U'r':
        return (*term)->restore();
      case U'e':
        return std::unexpected(std::string("left without restoring"));
      case U'b':
        throw std::logic_error("the probe broke an invariant");
      default:
        break;
    }
  }
}

// Started and ended as the program's own main is.
int leave_at_a_key(const std::string& run) {
  varnalo::cli::set_up_standard_streams();
  set_terminal_locale();
  varnalo::cli::install_fatal_handlers();
  int code = 0;
  if (const auto left = hold_until_a_way_out(run); !left) {
    varnalo::cli::write_stream(stderr, "error: " + left.error() + "\n");
    code = 1;
  }
  varnalo::cli::restore_standard_streams();
  return code;
}

// The program's own main (cli/main.cpp) with the words after the probe's first.
int run_program(int argc, char** argv) {
  varnalo::cli::set_up_standard_streams();
  set_terminal_locale();
  varnalo::core::keep_freed_memory();
  varnalo::core::raise_open_file_limit();
  varnalo::cli::install_fatal_handlers();
  std::vector<std::string> args = varnalo::cli::command_line_words(argc, argv);
  args.erase(args.begin());
  const int code = varnalo::cli::finish_standard_output(varnalo::cli::run_main(args));
  varnalo::cli::restore_standard_streams();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "--without-vt") {
    return varnalo::test::refuse_vt_sequences() ? run_program(argc, argv) : 2;
  }
  if (argc == 3 && std::string_view(argv[1]) == "--leave-at-a-key") return leave_at_a_key(argv[2]);
  if (argc == 2 && std::string_view(argv[1]) == "--console-state") {
    const std::optional<std::string> state = varnalo::test::console_state();
    if (!state) return 1;
    std::printf("console: %s\n", state->c_str());
    return 0;
  }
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
