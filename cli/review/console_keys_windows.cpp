// Key records of the console turned into key events: named keys by their virtual-key code,
// the rest by the character they typed, control characters as Control with their letter.
#include "cli/review/console_keys_windows.h"

#include <cstdint>
#include <optional>

namespace varnalo::cli::review {
namespace {

bool is_modifier_alone(WORD vk) {
  switch (vk) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_LMENU:
    case VK_RMENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
      return true;
    default:
      return false;
  }
}

// The key a virtual-key code names, where it names one the views know by name.
std::optional<KeyCode> named_key(WORD vk, bool shift) {
  switch (vk) {
    case VK_UP: return KeyCode::Up;
    case VK_DOWN: return KeyCode::Down;
    case VK_LEFT: return KeyCode::Left;
    case VK_RIGHT: return KeyCode::Right;
    case VK_HOME: return KeyCode::Home;
    case VK_END: return KeyCode::End;
    case VK_PRIOR: return KeyCode::PageUp;
    case VK_NEXT: return KeyCode::PageDown;
    case VK_INSERT: return KeyCode::Insert;
    case VK_DELETE: return KeyCode::Delete;
    case VK_BACK: return KeyCode::Backspace;
    case VK_TAB: return shift ? KeyCode::BackTab : KeyCode::Tab;
    case VK_RETURN: return KeyCode::Enter;
    case VK_ESCAPE: return KeyCode::Esc;
    default: break;
  }
  if (vk >= VK_F1 && vk <= VK_F24) return KeyCode::Function;
  return std::nullopt;
}

// A character typed, as the key it stands for; the control characters as a terminal in
// raw mode gives them (Control+h is Backspace there, Control+m Enter).
void set_character(KeyEvent& key, char32_t c) {
  switch (c) {
    case 0x09: key.code = KeyCode::Tab; return;
    case 0x0d:
    case 0x0a: key.code = KeyCode::Enter; return;
    case 0x1b: key.code = KeyCode::Esc; return;
    case 0x08:
    case 0x7f: key.code = KeyCode::Backspace; return;
    default: break;
  }
  if (c >= 1 && c <= 26) {
    key.code = KeyCode::Char;
    key.ch = U'a' + (c - 1);
    key.control = true;
    return;
  }
  if (c < 0x20) {
    key.code = KeyCode::Other;
    key.control = true;
    return;
  }
  key.code = KeyCode::Char;
  key.ch = c;
}

Event key_event(const KeyEvent& key) {
  Event ev;
  ev.type = Event::Type::Key;
  ev.key = key;
  return ev;
}

}  // namespace

KeyEvent interrupt_key() {
  KeyEvent key;
  key.code = KeyCode::Char;
  key.ch = U'c';
  key.control = true;
  return key;
}

std::vector<Event> ConsoleKeyDecoder::decode(const INPUT_RECORD& record) {
  switch (record.EventType) {
    case KEY_EVENT:
      break;
    case WINDOW_BUFFER_SIZE_EVENT:
      return {Event{Event::Type::Resize, {}}};
    case FOCUS_EVENT:
    case MOUSE_EVENT:
      return {Event{Event::Type::Other, {}}};
    default:  // MENU_EVENT is the console's own
      return {};
  }
  const KEY_EVENT_RECORD& k = record.Event.KeyEvent;
  const WORD vk = k.wVirtualKeyCode;
  const DWORD state = k.dwControlKeyState;
  const auto unit = static_cast<char32_t>(static_cast<std::uint16_t>(k.uChar.UnicodeChar));

  // A character typed as Alt and its code on the number pad comes with Alt's release.
  if (!k.bKeyDown && vk == VK_MENU && unit != 0) {
    KeyEvent key;
    set_character(key, unit);
    return {key_event(key)};
  }
  if (is_modifier_alone(vk)) return {};

  KeyEvent key;
  key.shift = (state & SHIFT_PRESSED) != 0;
  const bool control = (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0;
  const bool alt = (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
  if (!k.bKeyDown) {
    key.kind = KeyKind::Release;
    if (vk == down_key_) down_key_ = 0;
  } else {
    // Wine gives the characters it has no key for no code: those never repeat.
    key.kind = vk != 0 && vk == down_key_ ? KeyKind::Repeat : KeyKind::Press;
    down_key_ = vk;
  }

  if (const std::optional<KeyCode> named = named_key(vk, key.shift)) {
    key.code = *named;
    key.control = control;
  } else if (unit >= 0xD800 && unit <= 0xDBFF) {
    if (k.bKeyDown) high_surrogate_ = static_cast<wchar_t>(unit);
    return {};
  } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
    if (!k.bKeyDown) return {};
    if (high_surrogate_ == 0) return {};
    const char32_t high = static_cast<std::uint16_t>(high_surrogate_);
    high_surrogate_ = 0;
    set_character(key, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
  } else if (unit == 0) {
    key.code = KeyCode::Other;
    key.control = control;
  } else {
    set_character(key, unit);
    // AltGr is Control and Alt to the console: the character it typed is the key, as typed.
    const bool alt_gr = control && alt && unit >= 0x20;
    if (control && !alt_gr) key.control = true;
  }

  std::vector<Event> out;
  const WORD count = k.bKeyDown && k.wRepeatCount > 1 ? k.wRepeatCount : 1;
  for (WORD i = 0; i < count; ++i) {
    out.push_back(key_event(key));
    key.kind = k.bKeyDown ? KeyKind::Repeat : key.kind;
  }
  return out;
}

}  // namespace varnalo::cli::review
