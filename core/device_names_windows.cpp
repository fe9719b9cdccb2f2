// A device's name in a file name as Windows reads it: spaces before the extension are
// dropped, and the superscript digits of ISO 8859-1 count as digits.
#include "core/device_names.h"

namespace varnalo::core {

std::string device_name_form(std::string_view stem) {
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string form;
  form.reserve(stem.size());
  for (std::size_t i = 0; i < stem.size(); ++i) {
    // U+00B9, U+00B2 and U+00B3 in UTF-8.
    if (stem[i] == '\xC2' && i + 1 < stem.size()) {
      const char next = stem[i + 1];
      if (next == '\xB9' || next == '\xB2' || next == '\xB3') {
        form += next == '\xB9' ? '1' : next == '\xB2' ? '2' : '3';
        ++i;
        continue;
      }
    }
    form += stem[i];
  }
  return form;
}

}  // namespace varnalo::core
