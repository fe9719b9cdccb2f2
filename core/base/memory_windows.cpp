// Windows' heap takes no such setting while the program runs: how much freed memory it
// keeps committed is fixed when the process starts, from the program's image. Nothing to
// set here.
#include "core/base/memory.h"

namespace varnalo::core {

void keep_freed_memory() {}

}  // namespace varnalo::core
