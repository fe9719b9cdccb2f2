// How the system reads a device's name (CON, PRN, AUX, NUL, COM1-9, LPT1-9) in a file
// name: the platform's part of the output template's name cleaning.
#pragma once

#include <string>
#include <string_view>

namespace varnalo::core {

// A file name's stem (the text before its first dot) as the system compares it with the
// devices' names, letter case aside: as it is on POSIX; on Windows without the spaces at
// its end, and with the superscript digits ¹, ² and ³ as 1, 2 and 3 (Windows opens
// "CON .flac" and "COM¹" as devices).
std::string device_name_form(std::string_view stem);

}  // namespace varnalo::core
