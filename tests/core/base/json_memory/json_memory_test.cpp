// The JSON reader's peak memory for large documents of every shape, counted through the
// global allocation functions: it must stay a small multiple of the document's size.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "core/base/json.h"

namespace {

// Bytes held through operator new, and the most held since the last reset.
std::atomic<std::size_t> held{0};
std::atomic<std::size_t> peak{0};

// Each block carries its size in a header kept at the strictest fundamental alignment.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* counted_alloc(std::size_t n) {
  void* raw = std::malloc(n + kHeader);
  if (raw == nullptr) return nullptr;
  *static_cast<std::size_t*>(raw) = n;
  const std::size_t now = held.fetch_add(n) + n;
  std::size_t seen = peak.load();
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

namespace varnalo::core {
namespace {

// Copies of `item` between brackets, separated by `separator`, to about `bytes` bytes.
std::string array_of(std::string_view item, std::string_view separator, std::size_t bytes) {
  std::string out = "[";
  out.reserve(bytes + item.size() + 2);
  while (out.size() < bytes) {
    if (out.size() > 1) out += separator;
    out += item;
  }
  out += "]";
  return out;
}

TEST(JsonMemory, PeakIsASmallMultipleOfTheDocument) {
  // Large enough that per-token costs dominate, and just past a power of two, where a
  // growing buffer costs most. The allowance covers the parser's own two copies of its
  // longest token, each grown by doubling, and the reader's event log: with the
  // document itself, a 40 MB answer stays under 250 MB.
  constexpr std::size_t kBytes = 4 * 1024 * 1024;
  constexpr double kMaxRatio = 5.0;
  struct Case {
    const char* name;
    std::string doc;
  };
  const Case cases[] = {
      {"small integers", array_of("0", ",", kBytes)},
      {"negative integers", array_of("-1", ",", kBytes)},
      {"floats", array_of("1.5", ",", kBytes)},
      {"integers past 64 bits", array_of("123456789012345678901234567890", ",", kBytes)},
      {"empty strings", array_of("\"\"", ",", kBytes)},
      {"empty containers", array_of("{}", ",", kBytes)},
      {"nested arrays", array_of("[[[[0]]]]", ",", kBytes)},
      {"one object per line", array_of("{\"a\":null}", ",\n", kBytes)},
      {"line breaks", array_of("true", "\n\n\n\n\n\n\n,", kBytes)},
      {"one long string", "[\"" + std::string(kBytes, 'x') + "\"]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = held.load();
    peak.store(before);
    {
      auto reader = JsonReader::open(c.doc);
      ASSERT_TRUE(reader.has_value()) << reader.error().message();
      reader->skip();
    }
    const double ratio = static_cast<double>(peak.load() - before) / static_cast<double>(c.doc.size());
    RecordProperty(c.name, std::to_string(ratio));
    EXPECT_LT(ratio, kMaxRatio);
  }
}

}  // namespace
}  // namespace varnalo::core
