// The pretty writer: its number form, layout, byte-ordered objects, literal values and
// blocks; documents are also read back by an independent parser.
#include "core/base/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace varnalo::core {
namespace {

// The table pairs each value with its exact text, because reading back alone would accept many
// spellings. NaN and both infinities come out as null, since JSON has no number for them.
TEST(JsonNumber, ShortestRoundTripWithTrailingPointZeroAndExponentOutsideTheRange) {
  struct Case {
    double value;
    const char* want;
  };
  // The rows sit on both sides of each switch in form: 1e-5 is still written plainly as 0.00001
  // while 9.9e-6 takes an exponent, and 9999999999999998.0 is plain while 1e16 is not.
  const Case cases[] = {
      {120.0, "120.0"},
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.001, "0.001"},
      {12.345, "12.345"},
      {-3.5, "-3.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-5, "0.00001"},
      {9.9e-6, "9.9e-6"},
      {1e-7, "1e-7"},
      {-1.5e-7, "-1.5e-7"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {2.5e16, "2.5e16"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    const std::string text = json_number(c.value);
    EXPECT_EQ(text, c.want);
    // Only finite values are read back, as strtod finds no number in "null". Negative zero
    // compares equal to zero here, so its sign is held by the text comparison alone.
    if (std::isfinite(c.value)) EXPECT_EQ(std::strtod(text.c_str(), nullptr), c.value) << "reads back the same";
  }
}

// The text that `write` gives.
std::string written(const JsonValueWriter& write) {
  PrettyJsonWriter w;
  write(w);
  return w.text();
}

// Entries are handed over as b, a, c and, inside a, as z, y, so the expected text also shows that
// sorting happens at each level.
TEST(PrettyJson, TwoSpaceLayoutWithEmptyContainersInline) {
  const std::string doc = written([](PrettyJsonWriter& w) {
    write_sorted_object(w, {{"b",
                             [](PrettyJsonWriter& v) {
                               v.begin_array();
                               v.end_array();
                             }},
                            {"a",
                             [](PrettyJsonWriter& v) {
                               write_sorted_object(v, {{"z", [](PrettyJsonWriter& z) { z.null(); }},
                                                       {"y", [](PrettyJsonWriter& y) {
                                                          y.begin_array();
                                                          y.boolean(true);
                                                          y.number(1.0);
                                                          // The unsigned integer comes out as 7 with no point,
                                                          // where the double before it comes out as 1.0.
                                                          y.number(std::uint64_t{7});
                                                          y.end_array();
                                                        }}});
                             }},
                            {"c", [](PrettyJsonWriter& v) { write_sorted_object(v, {}); }}});
  });
  EXPECT_EQ(doc,
            "{\n"
            "  \"a\": {\n"
            "    \"y\": [\n"
            "      true,\n"
            "      1.0,\n"
            "      7\n"
            "    ],\n"
            "    \"z\": null\n"
            "  },\n"
            "  \"b\": [],\n"
            "  \"c\": {}\n"
            "}");
}

TEST(PrettyJson, KeysComeOutInByteOrder) {
  // A prefix sorts first; upper-case letters sort before lower-case; bytes above 0x7f last.
  const auto number = [](double d) { return [d](PrettyJsonWriter& w) { w.number(d); }; };
  // The underscore (0x5F) sorts before b (0x62), so a_b precedes ab. Comparing bytes as signed
  // values would wrongly put the accented key first.
  const std::string doc = written([&](PrettyJsonWriter& w) {
    write_sorted_object(w, {{"ab", number(1.0)}, {"a", number(2.0)}, {"B", number(3.0)}, {"\u00e9", number(4.0)},
                            {"a_b", number(5.0)}});
  });
  EXPECT_EQ(doc, "{\n  \"B\": 3.0,\n  \"a\": 2.0,\n  \"a_b\": 5.0,\n  \"ab\": 1.0,\n  \"\u00e9\": 4.0\n}");
}

TEST(PrettyJson, LiteralValuesTakeTheirPlaceAsTheyAre) {
  // A number past 64 bits, as an entry's value and as an array element.
  PrettyJsonWriter w;
  w.begin_object();
  w.key("big");
  w.literal("340282366920938463463374607431768211455");
  w.key("list");
  w.begin_array();
  // The text keeps its two-digit exponent; json_number would write the same value as 0.00001.
  w.literal("1e-05");
  w.number(std::uint64_t{2});
  w.end_array();
  w.end_object();
  EXPECT_EQ(w.text(),
            "{\n"
            "  \"big\": 340282366920938463463374607431768211455,\n"
            "  \"list\": [\n"
            "    1e-05,\n"
            "    2\n"
            "  ]\n"
            "}");
}

TEST(PrettyJson, ADocumentLongerThanItsBlocksComesOutWhole) {
  // A string several blocks long, with escapes spread over it, then many short values.
  std::string long_text;
  // Every seventh step adds three characters that need escaping. In UTF-8 that makes 5715 * 3 +
  // 34285 * 5 = 188570 bytes before escaping.
  for (int i = 0; i < 40000; ++i) long_text += i % 7 == 0 ? "\"\\\t" : "abc\u00e9";
  PrettyJsonWriter w;
  w.begin_array();
  w.string(long_text);
  for (std::uint64_t i = 0; i < 50000; ++i) w.number(i);
  w.end_array();
  std::string joined;
  for (const std::string& block : w.blocks()) joined += block;
  // With more than two blocks, the comparison below covers real joins between blocks.
  EXPECT_GT(w.blocks().size(), 2U);
  EXPECT_EQ(joined, w.text());
  const nlohmann::json parsed = nlohmann::json::parse(joined);
  // One string and 50000 numbers make 50001 elements, so number i sits at index i + 1. The size
  // must hold before the indexing below, which is undefined past the end of a const array.
  ASSERT_EQ(parsed.size(), 50001U);
  EXPECT_EQ(parsed[0], long_text);
  EXPECT_EQ(parsed[50000], 49999);
  // The parser ignores white space, so the layout of the end is checked on the text itself.
  EXPECT_TRUE(joined.ends_with("\n  49999\n]")) << joined.substr(joined.size() - 20);
}

}  // namespace
}  // namespace varnalo::core
