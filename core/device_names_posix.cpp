// A device's name in a file name on POSIX: the stem as it is.
#include "core/device_names.h"

namespace varnalo::core {

std::string device_name_form(std::string_view stem) { return std::string(stem); }

}  // namespace varnalo::core
