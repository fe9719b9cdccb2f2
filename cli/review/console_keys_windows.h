// The console's input records as the terminal views' events: keys by their virtual-key
// code and the character typed, with Shift and Control, and the window's resizes.
#pragma once

#include <windows.h>

#include <vector>

#include "cli/review/terminal.h"

namespace varnalo::cli::review {

class ConsoleKeyDecoder {
 public:
  // The events one record stands for: none for a modifier key alone, a half of a
  // character or a record the views have no use for; a key repeated by the console
  // itself once per repeat.
  std::vector<Event> decode(const INPUT_RECORD& record);

 private:
  wchar_t high_surrogate_ = 0;  // the first half of a character past U+FFFF, until its second
  WORD down_key_ = 0;           // the key last pressed and not yet released: a press of it repeats
};

// Control+c, as the views read it: what an interrupt from the console stands for while
// one of them runs.
KeyEvent interrupt_key();

}  // namespace varnalo::cli::review
