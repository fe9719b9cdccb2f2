// Freed buffers stay with the process for the next allocation.
#include "core/base/memory.h"

#include <cstdlib>

#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace varnalo::core {
namespace {

#if defined(__GLIBC__)
TEST(Memory, AFreedBufferOfMegabytesStaysInTheHeap) {
  keep_freed_memory();
  const struct mallinfo2 before = mallinfo2();
  auto* block = static_cast<volatile char*>(std::malloc(4 << 20));
  ASSERT_NE(block, nullptr);
  block[0] = 1;  // used, so the pair is not optimised away
  const struct mallinfo2 held = mallinfo2();
  // Not a mapping of its own, which every free would hand back to the system...
  EXPECT_EQ(held.hblks, before.hblks);
  std::free(const_cast<char*>(block));
  // ...and the heap does not shrink under it once it is free.
  EXPECT_EQ(mallinfo2().arena, held.arena);
}
#endif

}  // namespace
}  // namespace varnalo::core
