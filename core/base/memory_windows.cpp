// Windows' heap hands a freed block of half a megabyte or more straight back to the system
// (and, under Wine, so do smaller ones it decommits), and takes no setting that keeps it.
// So the program's own operator new and delete keep large blocks: each size of 64 KiB or
// more is rounded up to whole 64 KiB, and a freed one waits for the next ask of its size.
// They are defined here, beside the call that turns the keeping on, so that they are in
// every program that makes it and in no other.
#include "core/base/memory.h"

#include <windows.h>

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace varnalo::core {
namespace {

constexpr std::size_t kLarge = 64 * 1024;
// Enough for the blocks every run of frames in flight frees; a block past it goes back.
constexpr std::size_t kMaxKeptBytes = 64 << 20;
constexpr std::size_t kMaxKeptBlocks = 128;

struct Kept {
  std::size_t size;
  void* block;
};

// Constant-initialised, so usable by allocations made before any constructor has run.
struct LargeBlocks {
  SRWLOCK lock = SRWLOCK_INIT;
  std::atomic<bool> keeping{false};
  std::size_t count = 0;
  std::size_t bytes = 0;
  Kept kept[kMaxKeptBlocks] = {};
};
constinit LargeBlocks g_blocks;

void* take(std::size_t size) {
  if (size < kLarge) return std::malloc(size == 0 ? 1 : size);
  if (size > SIZE_MAX - kLarge) return nullptr;
  const std::size_t rounded = (size + kLarge - 1) / kLarge * kLarge;
  if (g_blocks.keeping.load(std::memory_order_relaxed)) {
    AcquireSRWLockExclusive(&g_blocks.lock);
    for (std::size_t i = g_blocks.count; i-- > 0;) {
      if (g_blocks.kept[i].size != rounded) continue;
      void* block = g_blocks.kept[i].block;
      g_blocks.kept[i] = g_blocks.kept[--g_blocks.count];
      g_blocks.bytes -= rounded;
      ReleaseSRWLockExclusive(&g_blocks.lock);
      return block;
    }
    ReleaseSRWLockExclusive(&g_blocks.lock);
  }
  return std::malloc(rounded);
}

void give(void* block) noexcept {
  if (block == nullptr) return;
  if (!g_blocks.keeping.load(std::memory_order_relaxed)) {
    std::free(block);
    return;
  }
  // The heap knows each block's size as asked: whole 64 KiB from 64 KiB on is one of
  // the rounded ones.
  const std::size_t size = _msize(block);
  if (size >= kLarge && size % kLarge == 0) {
    AcquireSRWLockExclusive(&g_blocks.lock);
    if (g_blocks.count < kMaxKeptBlocks && g_blocks.bytes + size <= kMaxKeptBytes) {
      g_blocks.kept[g_blocks.count++] = {size, block};
      g_blocks.bytes += size;
      ReleaseSRWLockExclusive(&g_blocks.lock);
      return;
    }
    ReleaseSRWLockExclusive(&g_blocks.lock);
  }
  std::free(block);
}

}  // namespace

void keep_freed_memory() { g_blocks.keeping.store(true); }

}  // namespace varnalo::core

// The other forms (arrays, nothrow) come to these; the aligned ones keep the library's own.
void* operator new(std::size_t size) {
  for (;;) {
    if (void* block = varnalo::core::take(size)) return block;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void operator delete(void* block) noexcept { varnalo::core::give(block); }
// A size the caller knows spares asking the heap for it: a small block is none of the kept.
void operator delete(void* block, std::size_t size) noexcept {
  if (size < varnalo::core::kLarge) {
    std::free(block);
  } else {
    varnalo::core::give(block);
  }
}
