// glibc's allocator settings.
#include "core/base/memory.h"

#include <cstdlib>  // defines __GLIBC__ where glibc is the C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace varnalo::core {

void keep_freed_memory() {
#if defined(__GLIBC__)
  // Blocks below 32 MiB come from the heap, which is kept unless 256 MiB lie free at its
  // top; the export's largest buffers are a few hundred kilobytes.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

}  // namespace varnalo::core
