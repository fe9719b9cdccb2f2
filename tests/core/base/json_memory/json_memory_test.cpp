// Peak memory of JSON, counted through the global allocation functions: the reader's for
// large documents of every shape must stay a small multiple of the document's size, and
// identify's JSON output must cost little more than its own text.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "cli/json_out.h"
#include "cli/render.h"
#include "core/base/json.h"
#include "core/layout.h"
#include "core/raw_release.h"
#include "core/release.h"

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

// A release document as Discogs answers it: `tracks` tracks over two sides.
std::string release_document(std::size_t tracks) {
  std::string out = R"({"id": 1, "title": "Long", "year": 1984, "artists": [{"name": "Band"}],)"
                    R"( "labels": [{"name": "Acme", "catno": "AC 1"}], "tracklist": [)";
  for (std::size_t i = 0; i < tracks; ++i) {
    if (i > 0) out += ", ";
    out += fmt::format(R"({{"position": "{}{}", "type_": "track", "title": "Track number {} of the long one", )"
                       R"("duration": "{}:{:02}"}})",
                       i < tracks / 2 ? 'A' : 'B', i + 1, i + 1, 3 + i % 5, i % 60);
  }
  out += "]}";
  return out;
}

struct Peaks {
  std::size_t whole = 0;   // from the answer's text to the output's
  std::size_t output = 0;  // the output's own step, past the release and layout it reads
  std::size_t text = 0;    // the output's size
};

// Identify's steps from the answer's text: read it, convert it, lay it out, then make
// the output with `output`.
template <class Output>
Peaks identify_peaks(const std::string& answer, Output output) {
  Peaks p;
  const std::size_t before = held.load();
  peak.store(before);
  {
    auto raw = parse_raw_release(answer);
    EXPECT_TRUE(raw.has_value());
    if (!raw) return p;
    const Release release = release_from_raw(std::move(*raw));
    const Layout layout = build_layout(release);
    const std::size_t whole_so_far = peak.load();
    const std::size_t ready = held.load();
    peak.store(ready);
    p.text = output(release, layout);
    p.output = peak.load() - ready;
    p.whole = std::max(whole_so_far, peak.load()) - before;
  }
  return p;
}

TEST(JsonMemory, IdentifysDocumentCostsItsOwnTextAndLittleMore) {
  // Big enough that the tree a document might be built as would dwarf the rest.
  const std::string answer = release_document(50000);
  const Peaks listing = identify_peaks(answer, [](const Release& r, const Layout& l) {
    return cli::render_release(r, l).size();
  });
  const Peaks json = identify_peaks(answer, [](const Release& r, const Layout& l) {
    std::size_t size = 0;
    for (const std::string& block : cli::release_document_json(r, l).blocks()) size += block.size();
    return size;
  });
  RecordProperty("listing peak", std::to_string(listing.whole));
  RecordProperty("json peak", std::to_string(json.whole));
  RecordProperty("json output step", std::to_string(json.output));
  RecordProperty("json text", std::to_string(json.text));
  ASSERT_GT(json.text, 0u);
  // The text, and a block of it being written.
  EXPECT_LT(static_cast<double>(json.output), 1.1 * static_cast<double>(json.text));
  EXPECT_LT(static_cast<double>(json.whole), 1.5 * static_cast<double>(listing.whole));
}

}  // namespace
}  // namespace varnalo::core
