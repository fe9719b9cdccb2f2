// The console's input records as the views' events, from records as consoles give them:
// Wine's for what tmux sends it, and Windows' own where they differ (Control+c as a key,
// AltGr, Alt and the number pad, characters past U+FFFF typed by an input method).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/review/console_keys_windows.h"

namespace varnalo::cli::review {
namespace {

// The character is a char16_t so that a case can pass half of a surrogate pair, such as 0xD83C, as
// a record of its own. Fields not set here, the scan code among them, stay zero.
INPUT_RECORD key(bool down, WORD vk, char16_t ch, DWORD state = 0, WORD repeat = 1) {
  INPUT_RECORD r{};
  r.EventType = KEY_EVENT;
  r.Event.KeyEvent.bKeyDown = down ? TRUE : FALSE;
  r.Event.KeyEvent.wRepeatCount = repeat;
  r.Event.KeyEvent.wVirtualKeyCode = vk;
  r.Event.KeyEvent.uChar.UnicodeChar = static_cast<wchar_t>(ch);
  r.Event.KeyEvent.dwControlKeyState = state;
  return r;
}

// The event's own data stays zero, so the decoder has just the type to go by.
INPUT_RECORD of_type(WORD type) {
  INPUT_RECORD r{};
  r.EventType = type;
  return r;
}

// The character is 0 even where the console sends one with the key, as with Tab, Enter or
// Backspace: for a named key the decoder must drop it.
KeyEvent named(KeyCode code, bool shift = false, bool control = false, KeyKind kind = KeyKind::Press) {
  return KeyEvent{code, 0, shift, control, kind};
}

KeyEvent character(char32_t ch, bool shift = false, bool control = false, KeyKind kind = KeyKind::Press) {
  return KeyEvent{KeyCode::Char, ch, shift, control, kind};
}

Event k(const KeyEvent& key) { return Event{Event::Type::Key, key}; }

// Both sides of the comparison go through this text, so what it leaves out is not tested. For a
// key it tells the code, character, both modifiers and the kind; for the other types just the
// type. Enum values and characters appear as numbers, so 'q' reads "ch 113".
std::string describe(const std::vector<Event>& events) {
  std::string out;
  for (const Event& e : events) {
    switch (e.type) {
      case Event::Type::Resize: out += "resize; "; continue;
      case Event::Type::Other: out += "other; "; continue;
      // The break leaves just the switch and goes on to the key's text below, while the continues
      // above move to the next event.
      case Event::Type::Key: break;
    }
    out += "key " + std::to_string(static_cast<int>(e.key.code)) + " ch " + std::to_string(e.key.ch) +
           (e.key.shift ? " shift" : "") + (e.key.control ? " control" : "") + " kind " +
           std::to_string(static_cast<int>(e.key.kind)) + "; ";
  }
  return out;
}

// The wanted events are those of the whole run of records, in order, not one per record: Shift
// alone gives none, and one record with a repeat count of 3 gives three.
struct Case {
  const char* name;
  std::vector<INPUT_RECORD> records;
  std::vector<Event> want;
};

TEST(ConsoleKeys, RecordsBecomeTheViewsEvents) {
  constexpr DWORD kShift = SHIFT_PRESSED;
  constexpr DWORD kCtrl = LEFT_CTRL_PRESSED;
  // Some cases depend on earlier records. A held Right with a count of 3 gives a press and two
  // repeats, the next press record a third repeat, and after the release a press again. The halves
  // D83C and DFB5 give nothing until the second arrives, then 0x10000 + (0x3C << 10) + 0x3B5 =
  // U+1F3B5. Right Alt together with left Control sets no control flag, so '[' arrives plain,
  // whereas 0x03 with Control alone becomes 'c' with the flag set.
  const Case cases[] = {
      {"an arrow pressed and released", {key(true, VK_RIGHT, 0), key(false, VK_RIGHT, 0)},
       {k(named(KeyCode::Right)), k(named(KeyCode::Right, false, false, KeyKind::Release))}},
      {"Shift alone says nothing, Shift+Right is a shifted Right",
       {key(true, VK_SHIFT, 0, kShift), key(true, VK_RIGHT, 0, kShift), key(false, VK_RIGHT, 0, kShift),
        key(false, VK_SHIFT, 0)},
       {k(named(KeyCode::Right, true)), k(named(KeyCode::Right, true, false, KeyKind::Release))}},
      {"Control+Left, with the right Control too",
       {key(true, VK_LEFT, 0, kCtrl), key(true, VK_UP, 0, RIGHT_CTRL_PRESSED | ENHANCED_KEY)},
       {k(named(KeyCode::Left, false, true)), k(named(KeyCode::Up, false, true))}},
      {"Control+Shift+Right", {key(true, VK_RIGHT, 0, kShift | kCtrl)}, {k(named(KeyCode::Right, true, true))}},
      {"Tab and Shift+Tab", {key(true, VK_TAB, u'\t'), key(false, VK_TAB, u'\t'), key(true, VK_TAB, u'\t', kShift)},
       {k(named(KeyCode::Tab)), k(named(KeyCode::Tab, false, false, KeyKind::Release)),
        k(named(KeyCode::BackTab, true))}},
      {"Esc without its character (Wine) and with it", {key(true, VK_ESCAPE, 0), key(false, VK_ESCAPE, 0),
                                                       key(true, VK_ESCAPE, 0x1b)},
       {k(named(KeyCode::Esc)), k(named(KeyCode::Esc, false, false, KeyKind::Release)), k(named(KeyCode::Esc))}},
      {"Enter", {key(true, VK_RETURN, u'\r')}, {k(named(KeyCode::Enter))}},
      {"letters and signs are their characters, upper case as typed",
       {key(true, 'Q', u'q'), key(false, 'Q', u'q'), key(true, 'Q', u'Q', kShift), key(false, 'Q', u'Q', kShift),
        key(true, VK_OEM_PLUS, u'+', kShift), key(false, VK_OEM_PLUS, u'+', kShift), key(true, VK_SPACE, u' ')},
       {k(character(U'q')), k(character(U'q', false, false, KeyKind::Release)), k(character(U'Q', true)),
        k(character(U'Q', true, false, KeyKind::Release)), k(character(U'+', true)),
        k(character(U'+', true, false, KeyKind::Release)), k(character(U' '))}},
      {"Control+c as a key, as the console gives it without processed input",
       {key(true, VK_CONTROL, 0, kCtrl), key(true, 'C', 0x03, kCtrl)}, {k(character(U'c', false, true))}},
      {"Control+h is Backspace, as in a terminal in raw mode", {key(true, 'H', 0x08, kCtrl)},
       {k(named(KeyCode::Backspace, false, true))}},
      {"named keys the views ignore",
       {key(true, VK_DELETE, 0), key(true, VK_F5, 0), key(true, VK_BACK, 0x08), key(true, VK_HOME, 0),
        key(true, VK_NEXT, 0)},
       {k(named(KeyCode::Delete)), k(named(KeyCode::Function)), k(named(KeyCode::Backspace)),
        k(named(KeyCode::Home)), k(named(KeyCode::PageDown))}},
      {"a key Wine can't name", {key(true, 0, 0)}, {k(named(KeyCode::Other))}},
      {"characters without a key of their own (Wine's) never repeat one another",
       {key(true, 0, u'\u00fc'), key(true, 0, u'\u00fc')}, {k(character(U'\u00fc')), k(character(U'\u00fc'))}},
      {"AltGr is no Control: its character as typed", {key(true, '8', u'[', RIGHT_ALT_PRESSED | kCtrl)},
       {k(character(U'['))}},
      {"Alt and the number pad: the character comes with Alt's release",
       {key(true, VK_MENU, 0, LEFT_ALT_PRESSED), key(true, VK_NUMPAD2, 0, LEFT_ALT_PRESSED),
        key(false, VK_NUMPAD2, 0, LEFT_ALT_PRESSED), key(false, VK_MENU, u'\u00e9')},
       {k(named(KeyCode::Other)), k(named(KeyCode::Other, false, false, KeyKind::Release)),
        k(character(U'\u00e9'))}},
      {"a character past U+FFFF in two records", {key(true, 0, 0xD83C), key(true, 0, 0xDFB5)},
       {k(character(U'\U0001F3B5'))}},
      {"a second half without its first is dropped", {key(true, 0, 0xDFB5), key(true, 'A', u'a')},
       {k(character(U'a'))}},
      {"a key held: the console's repeats, counted or one by one",
       {key(true, VK_RIGHT, 0, 0, 3), key(true, VK_RIGHT, 0), key(false, VK_RIGHT, 0), key(true, VK_RIGHT, 0)},
       {k(named(KeyCode::Right)), k(named(KeyCode::Right, false, false, KeyKind::Repeat)),
        k(named(KeyCode::Right, false, false, KeyKind::Repeat)),
        k(named(KeyCode::Right, false, false, KeyKind::Repeat)),
        k(named(KeyCode::Right, false, false, KeyKind::Release)), k(named(KeyCode::Right))}},
      {"a resize, focus, and the console's own menu events",
       {of_type(WINDOW_BUFFER_SIZE_EVENT), of_type(FOCUS_EVENT), of_type(MENU_EVENT)},
       {Event{Event::Type::Resize, {}}, Event{Event::Type::Other, {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new decoder for each case, since it remembers keys held down and the first half of a
    // surrogate pair. The Control+Shift+Right case ends with Right still down; with a shared
    // decoder, a later case's first Right would come out as a repeat instead of a press.
    ConsoleKeyDecoder decoder;
    std::vector<Event> got;
    for (const INPUT_RECORD& r : c.records) {
      // The records must go in one at a time and in order, and whatever each gives is appended, be
      // it no event, one or several. A record that gives nothing still matters, as it can change
      // what the next one means.
      for (const Event& e : decoder.decode(r)) got.push_back(e);
    }
    // Comparing the joined text checks the number and order of the events too: a missing, extra or
    // swapped one makes the strings differ.
    EXPECT_EQ(describe(got), describe(c.want));
  }
}

}  // namespace
}  // namespace varnalo::cli::review
