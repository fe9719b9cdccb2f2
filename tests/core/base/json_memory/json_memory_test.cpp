// Peak memory of the JSON reader, counted through the global allocation functions: for
// large documents of every shape it must stay a small multiple of the document's size.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "tests/support/counted_memory/counted_memory.h"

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
  // growing buffer costs most. The allowance covers the reader's event log, a few bytes
  // per token, with room to spare: with the document itself, a 40 MB answer stays under
  // 250 MB.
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
    const std::size_t before = test::held_bytes();
    test::reset_peak();
    {
      auto reader = JsonReader::open(c.doc);
      ASSERT_TRUE(reader.has_value()) << reader.error().message();
      reader->skip();
    }
    const double ratio = static_cast<double>(test::peak_bytes() - before) / static_cast<double>(c.doc.size());
    RecordProperty(c.name, std::to_string(ratio));
    EXPECT_LT(ratio, kMaxRatio);
  }
}

}  // namespace
}  // namespace varnalo::core
