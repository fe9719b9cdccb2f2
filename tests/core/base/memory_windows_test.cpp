// Freed large blocks stay with the process, as they were, for the next ask of their size,
// and a block is never handed out twice.
#include "core/base/memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <new>
#include <vector>

namespace varnalo::core {
namespace {

TEST(Memory, AFreedLargeBlockIsTheNextOneOfItsSizeAsItWasLeft) {
  keep_freed_memory();
  struct Case {
    const char* name;
    std::size_t first;
    std::size_t then;  // rounds to the same whole 64 KiB
  };
  // Sizes the export frees and asks again for every run of frames; from half a megabyte
  // on, Windows' heap gives such a block back to the system, and its pages come back
  // cleared.
  const Case cases[] = {
      {"a megabyte", 1 << 20, 1 << 20},
      {"a size just below", 524288, 524288 - 100},
      {"the least that is kept", 64 * 1024, 64 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* block = static_cast<unsigned char*>(::operator new(c.first));
    std::fill_n(block, c.first, static_cast<unsigned char>(0xA5));
    ::operator delete(block);
    auto* again = static_cast<unsigned char*>(::operator new(c.then));
    ASSERT_EQ(again, block);
    EXPECT_EQ(std::count(again, again + c.then, 0xA5), static_cast<std::ptrdiff_t>(c.then))
        << "the pages went back to the system";
    // While it is out, an ask of its size gets another.
    void* other = ::operator new(c.then);
    EXPECT_NE(other, again);
    ::operator delete(other);
    ::operator delete(again);
  }
}

TEST(Memory, BlocksKeptPastTheBoundGoBackAndEveryBlockIsUsable) {
  keep_freed_memory();
  // 96 blocks of 1 MiB freed, then asked again: however many were kept, each block out is
  // whole and none is out twice.
  std::vector<char*> blocks;
  for (int i = 0; i < 96; ++i) blocks.push_back(static_cast<char*>(::operator new(1 << 20)));
  for (char* b : blocks) ::operator delete(b);
  std::vector<char*> again;
  for (int i = 0; i < 96; ++i) {
    again.push_back(static_cast<char*>(::operator new(1 << 20)));
    std::fill_n(again.back(), 1 << 20, static_cast<char>(i));
  }
  for (int i = 0; i < 96; ++i) {
    EXPECT_EQ(again[i][0], static_cast<char>(i));
    EXPECT_EQ(again[i][(1 << 20) - 1], static_cast<char>(i));
  }
  for (char* b : again) ::operator delete(b);
}

}  // namespace
}  // namespace varnalo::core
