// The strict record reader: field rules, exact integers, nesting, trailing text, messages.
#include "core/base/json.h"

#include <string>

#include <gtest/gtest.h>

#include "core/base/text.h"

namespace varnalo::core {
namespace {

struct Item {
  std::string name;
  std::optional<std::uint32_t> width;
};

JsonResult<void> read_json(JsonReader& r, Item& item) {
  return r.record("Item", {required_field("name", item.name), optional_field("width", item.width)});
}

struct Doc {
  std::uint64_t id = 0;
  std::string title;
  std::optional<std::string> note;
  std::vector<Item> items;
  std::vector<std::string> tags;
  bool flag = false;
};

JsonResult<void> read_json(JsonReader& r, Doc& d) {
  return r.record("Doc", {required_field("id", d.id), optional_field("title", d.title), optional_field("note", d.note),
                          optional_field("items", d.items), optional_field("tags", d.tags),
                          optional_field("flag", d.flag)});
}

TEST(JsonRecord, ReadsFieldsByNameAndSkipsUnknownKeys) {
  const auto doc = parse_json<Doc>(R"({
    "extra": {"deep": [1, {"x": null}], "id": "not ours"},
    "title": "T", "id": 7, "note": null,
    "extra": [true, false],
    "items": [{"name": "a", "width": 3}, {"name": "b", "other": 1.5}, ["c", null]],
    "tags": ["x", ""], "flag": true
  })");
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(doc->id, 7u);
  EXPECT_EQ(doc->title, "T");
  EXPECT_FALSE(doc->note.has_value());
  ASSERT_EQ(doc->items.size(), 3u);
  EXPECT_EQ(doc->items[0].name, "a");
  EXPECT_EQ(doc->items[0].width, 3u);
  EXPECT_EQ(doc->items[1].name, "b");
  EXPECT_FALSE(doc->items[1].width.has_value());
  EXPECT_EQ(doc->items[2].name, "c");
  EXPECT_EQ(doc->tags, (std::vector<std::string>{"x", ""}));
  EXPECT_TRUE(doc->flag);
}

TEST(JsonRecord, MissingOptionalFieldsKeepTheirDefaults) {
  const auto doc = parse_json<Doc>(R"({"id": 1})");
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(doc->title, "");
  EXPECT_FALSE(doc->note.has_value());
  EXPECT_TRUE(doc->items.empty());
  EXPECT_FALSE(doc->flag);
}

TEST(JsonRecord, ArrayFormFillsFieldsInOrder) {
  const auto doc = parse_json<Doc>(R"([5, "T", "n", [["a"]]])");
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(doc->id, 5u);
  EXPECT_EQ(doc->title, "T");
  EXPECT_EQ(doc->note, "n");
  ASSERT_EQ(doc->items.size(), 1u);
  EXPECT_EQ(doc->items[0].name, "a");
  EXPECT_TRUE(doc->tags.empty());
}

struct ErrorCase {
  const char* name;
  const char* doc;
  const char* want;
};

TEST(JsonRecord, RefusesBrokenRecordsWithTheirMessage) {
  const ErrorCase cases[] = {
      {"missing required", R"({"title": "x"})", "missing field `id` at line 1 column 14"},
      {"missing nested required", R"({"id": 1, "items": [{"width": 1}]})", "missing field `name` at line 1 column 32"},
      {"duplicate named key", R"({"id": 1, "id": 2})", "duplicate field `id` at line 1 column 14"},
      {"duplicate after a bad value is never reached", R"({"id": "1", "id": 2})",
       "invalid type: found string \"1\", expected an unsigned 64-bit integer at line 1 column 10"},
      {"null for a text", R"({"id": 1, "title": null})", "invalid type: found null, expected a string at line 1 column 23"},
      {"null for a list", R"({"id": 1, "tags": null})", "invalid type: found null, expected a sequence at line 1 column 22"},
      {"null inside a text list", R"({"id": 1, "tags": ["a", null]})",
       "invalid type: found null, expected a string at line 1 column 28"},
      {"number for a boolean", R"({"id": 1, "flag": 1})",
       "invalid type: found integer `1`, expected a boolean at line 1 column 19"},
      {"string for a record", R"({"id": 1, "items": ["a"]})",
       "invalid type: found string \"a\", expected struct Item at line 1 column 23"},
      {"array form without the required value", R"([])", "invalid length 0, expected struct Doc with 6 elements at line 1 column 2"},
      {"array form too long", R"({"id": 1, "items": [["a", 1, 2]]})",
       "invalid length 3, expected struct Item with 2 elements at line 1 column 31"},
      {"top level is not a record", R"(true)",
       "invalid type: found boolean `true`, expected struct Doc at line 1 column 4"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto doc = parse_json<Doc>(c.doc);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().message(), c.want);
  }
}

TEST(JsonRecord, ErrorsNameTheLineAndColumn) {
  const auto doc = parse_json<Doc>("{\n  \"id\": 1,\n  \"id\": 2\n}");
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().kind, JsonError::Kind::DuplicateField);
  EXPECT_EQ(doc.error().line, 3u);
  EXPECT_EQ(doc.error().column, 6u);
}

// Integers are read exactly: no wrap of negatives, no 1.0 for 1, no rounding of big values.
struct IntCase {
  const char* text;
  bool ok;
  std::uint64_t want = 0;
};

TEST(JsonIntegers, UnsignedFieldsTakeOnlyExactIntegersInRange) {
  const IntCase u64_cases[] = {
      {"0", true, 0},
      {"18446744073709551615", true, 18446744073709551615u},
      {"18446744073709551616", false},
      {"-1", false},
      {"-0", true, 0},
      {"1.0", false},
      {"1e2", false},
      {"\"1\"", false},
      {"null", false},
      {"true", false},
  };
  for (const IntCase& c : u64_cases) {
    SCOPED_TRACE(c.text);
    const auto v = parse_json<std::uint64_t>(c.text);
    ASSERT_EQ(v.has_value(), c.ok) << (v ? "" : v.error().message());
    if (c.ok) EXPECT_EQ(*v, c.want);
  }
  const IntCase u32_cases[] = {{"4294967295", true, 4294967295u}, {"4294967296", false}, {"1975.0", false}};
  for (const IntCase& c : u32_cases) {
    SCOPED_TRACE(c.text);
    const auto v = parse_json<std::uint32_t>(c.text);
    ASSERT_EQ(v.has_value(), c.ok);
    if (c.ok) EXPECT_EQ(*v, c.want);
  }
}

TEST(JsonIntegers, KindsOfRefusalAreTypeOrValue) {
  EXPECT_EQ(parse_json<std::uint64_t>("-1").error().message(),
            "invalid value: found integer `-1`, expected an unsigned 64-bit integer at line 1 column 2");
  EXPECT_EQ(parse_json<std::uint64_t>("1.0").error().message(),
            "invalid value: found floating point `1.0`, expected an unsigned 64-bit integer at line 1 column 3");
  EXPECT_EQ(parse_json<std::uint32_t>("\"1975\"").error().kind, JsonError::Kind::InvalidType);
}

TEST(JsonIntegers, SignedFieldsKeepTheirRange) {
  EXPECT_EQ(parse_json<std::int64_t>("-9223372036854775808").value(), INT64_MIN);
  EXPECT_EQ(parse_json<std::int64_t>("9223372036854775807").value(), INT64_MAX);
  EXPECT_FALSE(parse_json<std::int64_t>("-9223372036854775809"));
  EXPECT_FALSE(parse_json<std::int64_t>("9223372036854775808"));
  EXPECT_EQ(parse_json<std::int32_t>("-5").value(), -5);
  EXPECT_FALSE(parse_json<std::int32_t>("2147483648"));
}

TEST(JsonIntegers, DigitsOfIntegersPast64Bits) {
  const auto read = [](const char* text) -> JsonResult<std::string> {
    auto r = JsonReader::open(text);
    if (!r) return std::unexpected(r.error());
    return r->unsigned_digits();
  };
  EXPECT_EQ(read("340282366920938463463374607431768211455").value(), "340282366920938463463374607431768211455");
  EXPECT_EQ(read("18446744073709551616").value(), "18446744073709551616");
  EXPECT_EQ(read("42").value(), "42");
  EXPECT_EQ(read("0").value(), "0");
  EXPECT_FALSE(read("-18446744073709551616"));
  EXPECT_FALSE(read("-3"));
  EXPECT_FALSE(read("1.5"));
  EXPECT_FALSE(read("1e40"));
  EXPECT_FALSE(read("\"12\""));
}

TEST(JsonNumbers, FloatsTakeAnyNumber) {
  EXPECT_DOUBLE_EQ(parse_json<double>("0.25").value(), 0.25);
  EXPECT_DOUBLE_EQ(parse_json<double>("3").value(), 3.0);
  EXPECT_DOUBLE_EQ(parse_json<double>("-2e-3").value(), -0.002);
  EXPECT_FALSE(parse_json<double>("\"0.5\""));
  EXPECT_FALSE(parse_json<double>("null"));
}

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonDocument, NestingStopsAt127Levels) {
  ASSERT_TRUE(JsonReader::open(nested_arrays(127)));
  const auto deep = JsonReader::open(nested_arrays(128));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().kind, JsonError::Kind::TooDeep);
  EXPECT_EQ(deep.error().column, 128u);
  // Skipped values count too: the budget is the document's, not the record's.
  EXPECT_FALSE(parse_json<Doc>("{\"id\": 1, \"x\": " + nested_arrays(127) + "}"));
  EXPECT_TRUE(parse_json<Doc>("{\"id\": 1, \"x\": " + nested_arrays(126) + "}"));
  // A very deep document fails quickly instead of exhausting the stack.
  EXPECT_FALSE(JsonReader::open(std::string(100000, '[')));
}

TEST(JsonDocument, OnlyWhiteSpaceMayFollowTheValue) {
  using namespace std::string_literals;
  EXPECT_TRUE(parse_json<Doc>("{\"id\": 1} \t\r\n"));
  struct Case {
    std::string name;
    std::string text;
    std::string want;  // the message
  };
  // A NUL byte is no end of the text: it and what follows it are trailing characters.
  const Case cases[] = {
      {"a letter", "{\"id\": 1} x", "trailing characters at line 1 column 11"},
      {"a second object", "{\"id\": 1}{}", "trailing characters at line 1 column 10"},
      {"a closing bracket", "{\"id\": 1}]", "trailing characters at line 1 column 10"},
      {"a number", "{\"id\": 1} 1", "trailing characters at line 1 column 11"},
      {"on a later line", "{\"id\": 1}\n  x", "trailing characters at line 2 column 3"},
      {"a NUL and text", "{\"id\": 1}\0 this is not json"s, "trailing characters at line 1 column 10"},
      {"a NUL alone", "{\"id\": 1}\0"s, "trailing characters at line 1 column 10"},
      {"a NUL after white space", "{\"id\": 1}\n \0\n"s, "trailing characters at line 2 column 2"},
      {"a NUL after an array", "[]\0[]"s, "trailing characters at line 1 column 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reader = JsonReader::open(c.text);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error().kind, JsonError::Kind::Trailing);
    EXPECT_EQ(reader.error().message(), c.want);
  }
  // Before the value's end a NUL is malformed text, never the end of the document.
  for (const std::string text : {"\0{\"id\": 1}"s, "{\"id\": 1\0}"s, "{\"id\"\0: 1}"s, "[1,\0 2]"s}) {
    SCOPED_TRACE(text);
    const auto doc = parse_json<Doc>(text);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().kind, JsonError::Kind::Syntax) << doc.error().message();
  }
}

TEST(JsonDocument, MalformedTextIsASyntaxError) {
  const char* malformed[] = {"", "   ", "{", "{\"id\": }", "{\"id\": 1,}", "{id: 1}", "{\"id\": 01}",
                             "{\"id\": 1} // note", "{\"title\": \"\xff\", \"id\": 1}", "{\"title\": \"\\ud800\", \"id\": 1}"};
  for (const char* text : malformed) {
    SCOPED_TRACE(text);
    const auto doc = parse_json<Doc>(text);
    ASSERT_FALSE(doc);
    EXPECT_TRUE(doc.error().kind == JsonError::Kind::Syntax || doc.error().kind == JsonError::Kind::Trailing)
        << doc.error().message();
    EXPECT_FALSE(doc.error().message().empty());
    EXPECT_EQ(doc.error().message().find("json.exception"), std::string::npos) << doc.error().message();
  }
  EXPECT_EQ(parse_json<Doc>("{\n\"id\" 1}").error().line, 2u);
  // The message quotes what the parser last read; bad bytes must not reach the error line.
  const auto bad = parse_json<Doc>("{\"title\": \"\xff\xfe\", \"id\": 1}");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(is_valid_utf8(bad.error().message())) << bad.error().message();
}

TEST(JsonDocument, EscapesAndUnicodeInStrings) {
  const auto s = parse_json<std::string>(R"("a\"b\\c\u00e9\ud83c\udfb5/")");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(*s, "a\"b\\c\xc3\xa9\xf0\x9f\x8e\xb5/");
}

TEST(JsonReaderPeek, CustomFieldsCanLookBeforeReading) {
  // A field that takes an integer or a string, and anything else as absent.
  const auto year_of = [](const char* text) -> std::optional<std::uint32_t> {
    std::optional<std::uint32_t> year;
    auto r = JsonReader::open(text);
    EXPECT_TRUE(r);
    const auto ok = r->record("Entry", {JsonField{"year", false, [&](JsonReader& fr) -> JsonResult<void> {
                                                   if (fr.peek() == JsonKind::Integer) {
                                                     if (auto v = fr.u32(); v) year = *v;
                                                     else fr.skip();
                                                   } else {
                                                     fr.skip();
                                                   }
                                                   return {};
                                                 }}});
    EXPECT_TRUE(ok);
    return year;
  };
  EXPECT_EQ(year_of(R"({"year": 1985})"), 1985u);
  EXPECT_EQ(year_of(R"({"year": 1985.5})"), std::nullopt);
  EXPECT_EQ(year_of(R"({"year": 99999999999999999999})"), std::nullopt);
  EXPECT_EQ(year_of(R"({"year": [1, {"a": 2}]})"), std::nullopt);
}

}  // namespace
}  // namespace varnalo::core
