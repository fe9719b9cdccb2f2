// Replacements of the global allocation functions that count the bytes they hold.
#include "tests/support/counted_memory/counted_memory.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Each form of new and delete below ends in counted_alloc or counted_free, which keep two
// process-wide atomics: the bytes requested and not yet released, and the highest that total has
// been. The size stored in front of a block is what lets its release subtract the amount its
// allocation added. The header and malloc's own overhead are left out of both counts.
std::atomic<std::size_t> held{0};
std::atomic<std::size_t> peak{0};

// Each block carries its size in a header kept at the strictest fundamental alignment.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* counted_alloc(std::size_t n) {
  void* raw = std::malloc(n + kHeader);
  if (raw == nullptr) return nullptr;
  *static_cast<std::size_t*>(raw) = n;
  // fetch_add returns the total before the addition, so n is added again: 100 held and n = 28 give
  // now = 128.
  const std::size_t now = held.fetch_add(n) + n;
  std::size_t seen = peak.load();
  // A failed exchange reloads seen, so the loop ends once this total is stored or another thread
  // has stored one as high.
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
  return static_cast<char*>(raw) + kHeader;
}

void counted_free(void* p) noexcept {
  if (p == nullptr) return;
  void* raw = static_cast<char*>(p) - kHeader;
  held.fetch_sub(*static_cast<std::size_t*>(raw));
  std::free(raw);
}

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = counted_alloc(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted_alloc(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_free(p); }

namespace varnalo::test {

std::size_t held_bytes() { return held.load(); }
std::size_t peak_bytes() { return peak.load(); }
void reset_peak() { peak.store(held.load()); }

}  // namespace varnalo::test
