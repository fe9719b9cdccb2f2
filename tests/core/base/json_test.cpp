// The strict record reader: field rules, exact integers, nesting, trailing text, messages.
#include "core/base/json.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/text.h"

namespace varnalo::core {
namespace {

// Feeds JSON text to parse_json and JsonReader and checks either the values read or the exact
// refusal. Item and Doc are sample records: their read_json overloads hand a field list to
// JsonReader::record, and Doc's items are read through Item's overload. Text first has to pass
// JsonReader::open, which checks syntax, depth and trailing text, and only then are fields matched
// and converted. Expected messages carry a position counted from 1, which for a refused value is
// the last byte of its token as written in the document. Most tests are tables of cases, with
// SCOPED_TRACE naming the one that failed.
struct Item {
  std::string name;
  // Being a std::optional, this also takes null, which leaves it empty just as a missing key does.
  std::optional<std::uint32_t> width;
};

// The name given to record is the one errors show, as in "expected struct Item". The order of the
// list is also the order in which the array form fills the fields.
JsonResult<void> read_json(JsonReader& r, Item& item) {
  return r.record("Item", {required_field("name", item.name), optional_field("width", item.width)});
}

// One required field and five optional ones, of different types, so that one record covers the
// field rules.
struct Doc {
  std::uint64_t id = 0;
  std::string title;
  // Unlike title, which is a plain string and refuses null, this field accepts it and stays empty.
  std::optional<std::string> note;
  std::vector<Item> items;
  std::vector<std::string> tags;
  bool flag = false;
};

// Adding or moving a field here changes the array form and the "6 elements" that an error message
// below expects.
JsonResult<void> read_json(JsonReader& r, Doc& d) {
  return r.record("Doc", {required_field("id", d.id), optional_field("title", d.title), optional_field("note", d.note),
                          optional_field("items", d.items), optional_field("tags", d.tags),
                          optional_field("flag", d.flag)});
}

TEST(JsonRecord, ReadsFieldsByNameAndSkipsUnknownKeys) {
  // The unknown key "extra" comes twice without being a duplicate error, and the "id" inside it
  // isn't taken for Doc's own. The items mix the object form, an unknown key and the array form.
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
  // Comes from ["c", null]: the first element fills name, and the null leaves width empty.
  EXPECT_EQ(doc->items[2].name, "c");
  EXPECT_EQ(doc->tags, (std::vector<std::string>{"x", ""}));
  EXPECT_TRUE(doc->flag);
}

// An absent optional field is left untouched, so what shows is the member's own initial value.
TEST(JsonRecord, MissingOptionalFieldsKeepTheirDefaults) {
  const auto doc = parse_json<Doc>(R"({"id": 1})");
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(doc->title, "");
  EXPECT_FALSE(doc->note.has_value());
  EXPECT_TRUE(doc->items.empty());
  EXPECT_FALSE(doc->flag);
}

TEST(JsonRecord, ArrayFormFillsFieldsInOrder) {
  // Four values for six fields: 5 goes to id, "T" to title, "n" to note and [["a"]] to items,
  // where ["a"] is in turn an Item without its width. The fields left over are optional, so
  // stopping early is allowed.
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
  // A missing field is found only when the record closes, so its column is that of the closing
  // brace: in the first case the 14th character. A duplicate is refused at its key, before the
  // second value is read. An array that is too long is reported at its closing bracket, once its
  // elements are counted, hence "invalid length 3" for a record of two.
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
    // The full text is compared, so rewording a message in the reader means changing it here too.
    EXPECT_EQ(doc.error().message(), c.want);
  }
}

TEST(JsonRecord, ErrorsNameTheLineAndColumn) {
  // The third line is two spaces and then "id", whose closing quote stands in column 6; columns
  // start again after each line feed.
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
  // Looked at only when ok is true, so refused cases leave it out.
  std::uint64_t want = 0;
};

TEST(JsonIntegers, UnsignedFieldsTakeOnlyExactIntegersInRange) {
  // The largest 64-bit value passes and the next one is refused. Minus zero counts as 0, while 1.0
  // and 1e2 are refused although they are whole, because the way a number is written decides.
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
  // 4294967296 is one past the 32-bit range; cut down to 32 bits it would turn into 0 without
  // notice.
  const IntCase u32_cases[] = {{"4294967295", true, 4294967295u}, {"4294967296", false}, {"1975.0", false}};
  for (const IntCase& c : u32_cases) {
    SCOPED_TRACE(c.text);
    const auto v = parse_json<std::uint32_t>(c.text);
    ASSERT_EQ(v.has_value(), c.ok);
    if (c.ok) EXPECT_EQ(*v, c.want);
  }
}

TEST(JsonIntegers, KindsOfRefusalAreTypeOrValue) {
  // A number that doesn't fit the field is an invalid value, while a token that is no number at
  // all, such as the string below, is an invalid type.
  EXPECT_EQ(parse_json<std::uint64_t>("-1").error().message(),
            "invalid value: found integer `-1`, expected an unsigned 64-bit integer at line 1 column 2");
  EXPECT_EQ(parse_json<std::uint64_t>("1.0").error().message(),
            "invalid value: found floating point `1.0`, expected an unsigned 64-bit integer at line 1 column 3");
  EXPECT_EQ(parse_json<std::uint32_t>("\"1975\"").error().kind, JsonError::Kind::InvalidType);
}

TEST(JsonIntegers, SignedFieldsKeepTheirRange) {
  // The lowest value has a magnitude one above the highest, so reading the digits as a positive
  // signed number and then negating it would overflow.
  EXPECT_EQ(parse_json<std::int64_t>("-9223372036854775808").value(), INT64_MIN);
  EXPECT_EQ(parse_json<std::int64_t>("9223372036854775807").value(), INT64_MAX);
  EXPECT_FALSE(parse_json<std::int64_t>("-9223372036854775809"));
  EXPECT_FALSE(parse_json<std::int64_t>("9223372036854775808"));
  EXPECT_EQ(parse_json<std::int32_t>("-5").value(), -5);
  // 2147483648 is 2 to the power 31, one more than a signed 32-bit integer holds.
  EXPECT_FALSE(parse_json<std::int32_t>("2147483648"));
}

TEST(JsonIntegers, DigitsOfIntegersPast64Bits) {
  // Returns the digits as an owned string, so they outlive the reader, which is local to the
  // lambda.
  const auto read = [](const char* text) -> JsonResult<std::string> {
    auto r = JsonReader::open(text);
    if (!r) return std::unexpected(r.error());
    return r->unsigned_digits();
  };
  // This is 2 to the power 128 less 1, which has to come back digit for digit, with no pass
  // through a double.
  EXPECT_EQ(read("340282366920938463463374607431768211455").value(), "340282366920938463463374607431768211455");
  // The first integer that no longer fits 64 bits; the small values after it show that the call
  // isn't limited to big ones.
  EXPECT_EQ(read("18446744073709551616").value(), "18446744073709551616");
  EXPECT_EQ(read("42").value(), "42");
  EXPECT_EQ(read("0").value(), "0");
  EXPECT_FALSE(read("-18446744073709551616"));
  EXPECT_FALSE(read("-3"));
  EXPECT_FALSE(read("1.5"));
  // Refused although its value is a whole number: an exponent leaves no plain digits to return.
  EXPECT_FALSE(read("1e40"));
  EXPECT_FALSE(read("\"12\""));
}

TEST(JsonNumbers, FloatsTakeAnyNumber) {
  EXPECT_DOUBLE_EQ(parse_json<double>("0.25").value(), 0.25);
  // An integer token is fine for a double, whereas an integer field refuses 1.0.
  EXPECT_DOUBLE_EQ(parse_json<double>("3").value(), 3.0);
  EXPECT_DOUBLE_EQ(parse_json<double>("-2e-3").value(), -0.002);
  EXPECT_FALSE(parse_json<double>("\"0.5\""));
  EXPECT_FALSE(parse_json<double>("null"));
}

// A depth of 2 gives "[[]]", so the deepest bracket opens at the column equal to the depth.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The limit is exact: 127 levels pass, and at 128 the error points to the bracket that goes one
// too deep.
TEST(JsonDocument, NestingStopsAt127Levels) {
  ASSERT_TRUE(JsonReader::open(nested_arrays(127)));
  const auto deep = JsonReader::open(nested_arrays(128));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().kind, JsonError::Kind::TooDeep);
  EXPECT_EQ(deep.error().column, 128u);
  // Skipped values count too: the budget is the document's, not the record's.
  EXPECT_FALSE(parse_json<Doc>("{\"id\": 1, \"x\": " + nested_arrays(127) + "}"));
  // The record's own brace takes a level, so 1 + 126 = 127 just fits while the 1 + 127 = 128 above
  // does not.
  EXPECT_TRUE(parse_json<Doc>("{\"id\": 1, \"x\": " + nested_arrays(126) + "}"));
  // A very deep document fails quickly instead of exhausting the stack.
  EXPECT_FALSE(JsonReader::open(std::string(100000, '[')));
}

TEST(JsonDocument, OnlyWhiteSpaceMayFollowTheValue) {
  using namespace std::string_literals;
  EXPECT_TRUE(parse_json<Doc>("{\"id\": 1} \t\r\n"));
  struct Case {
    std::string name;
    // A std::string, because some cases hold a NUL byte at which a C string would end; their
    // literals carry the s suffix for the same reason.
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
    // The reader is only opened and no field is read: trailing text is refused before a record is
    // looked at.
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
                             "{\"id\": 1} // note", "{\"title\": \"\xff\", \"id\": 1}",
                             "{\"title\": \"\\ud80\", \"id\": 1}"};
  for (const char* text : malformed) {
    SCOPED_TRACE(text);
    const auto doc = parse_json<Doc>(text);
    ASSERT_FALSE(doc);
    // Both kinds are allowed because the comment follows a complete value and so counts as
    // trailing text.
    EXPECT_TRUE(doc.error().kind == JsonError::Kind::Syntax || doc.error().kind == JsonError::Kind::Trailing)
        << doc.error().message();
    EXPECT_FALSE(doc.error().message().empty());
    // nlohmann's exceptions begin with this tag, which must not show up in a message meant for
    // users.
    EXPECT_EQ(doc.error().message().find("json.exception"), std::string::npos) << doc.error().message();
  }
  EXPECT_EQ(parse_json<Doc>("{\n\"id\" 1}").error().line, 2u);
  // The message quotes what the parser last read; bad bytes must not reach the error line.
  const auto bad = parse_json<Doc>("{\"title\": \"\xff\xfe\", \"id\": 1}");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(is_valid_utf8(bad.error().message())) << bad.error().message();
}

TEST(JsonDocument, EscapesAndUnicodeInStrings) {
  // The raw string passes the backslashes on to the reader, so it is the reader that decodes the
  // escapes and not the compiler.
  const auto s = parse_json<std::string>(R"("a\"b\\c\u00e9\ud83c\udfb5/")");
  ASSERT_TRUE(s) << s.error().message();
  // The two escapes d83c and dfb5 form one pair: 0x10000 + (0x3C << 10) + 0x3B5 = U+1F3B5, which
  // is the four bytes F0 9F 8E B5.
  EXPECT_EQ(*s, "a\"b\\c\xc3\xa9\xf0\x9f\x8e\xb5/");
}

TEST(JsonReaderPeek, CustomFieldsCanLookBeforeReading) {
  // A field that takes an integer or a string, and anything else as absent.
  const auto year_of = [](const char* text) -> std::optional<std::uint32_t> {
    std::optional<std::uint32_t> year;
    auto r = JsonReader::open(text);
    EXPECT_TRUE(r);
    const auto ok = r->record("Entry", {JsonField{"year", false, [&](JsonReader& fr) -> JsonResult<void> {
                                                   // Peeking tells the kind and leaves the value to be
                                                   // read. The callback then has to get past the value
                                                   // on every path, or the record could not go on to
                                                   // the next key.
                                                   if (fr.peek() == JsonKind::Integer) {
                                                     // A refusal by u32 is not passed on: the value is
                                                     // skipped and year stays empty, so the record as a
                                                     // whole still succeeds.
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
  // An integer, but far past 32 bits, so it ends up absent like the fraction above and the array
  // below.
  EXPECT_EQ(year_of(R"({"year": 99999999999999999999})"), std::nullopt);
  EXPECT_EQ(year_of(R"({"year": [1, {"a": 2}]})"), std::nullopt);
}

// A value under a key the record does not name is skipped unread: whatever it holds,
// the document reads as if the key were not there.
TEST(JsonSkipping, UnknownKeysAreSkippedWhateverTheirValues) {
  // Far longer than a numeric type can hold, so skipping must not depend on converting the number.
  const std::string huge_integer(100000, '7');
  struct Case {
    std::string name;
    std::string member;  // spliced between the record's own fields
  };
  const Case cases[] = {
      {"a huge exponent", R"("zz": 1e999999)"},
      {"a huge negative exponent", R"("zz": -1e999999)"},
      {"a tiny exponent", R"("zz": 1e-999999)"},
      {"an integer of 100000 digits", "\"zz\": " + huge_integer},
      {"a fraction of 100000 digits", "\"zz\": 0." + huge_integer + "e99999"},
      {"a lone high surrogate", R"("zz": "\ud800")"},
      {"a lone low surrogate", R"("zz": "\udc00")"},
      {"a high surrogate before another escape", R"("zz": "\udbff\u0041\n")"},
      {"surrogates in the wrong order", R"("zz": "\udc00\ud800")"},
      {"lone surrogates in the key and the value", R"("k\ud800": "v\udc00")"},
      {"all of them nested", R"("zz": [{"a": [1e999999, "\udfff", {"\ud800": -1e999999}]}, )" + huge_integer + "]"},
      {"as deep as the budget allows",
       "\"zz\": " + std::string(126, '[') + "1e999999, \"\\ud800\"" + std::string(126, ']')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The member sits between id and title, so a title that reads correctly proves that the skip
    // ended exactly at the end of the value.
    const auto doc = parse_json<Doc>("{\"id\": 3, " + c.member + ", \"title\": \"T\"}");
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_EQ(doc->id, 3u);
    EXPECT_EQ(doc->title, "T");
  }
}

TEST(JsonStrings, LoneSurrogatesReadAsTheReplacementCharacter) {
  // U+FFFD in UTF-8.
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* text;
    std::string want;
  };
  const Case cases[] = {
      {R"("\ud800")", fffd},
      {R"("\udc00")", fffd},
      {R"("a\uDBFFb")", "a" + fffd + "b"},
      {R"("\ud800\u0041")", fffd + "A"},
      {R"("\ud800\n")", fffd + "\n"},
      {R"("\udc00\ud800")", fffd + fffd},
      {R"("\ud800\ud800\udc00")", fffd + "\xF0\x90\x80\x80"},
      {R"("\ud83c\udfb5\udfb5")", "\xF0\x9F\x8E\xB5" + fffd},
      {R"("\\ud800")", "\\ud800"},
      {R"("\u0000\ud800")", std::string(1, '\0') + fffd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto s = parse_json<std::string>(c.text);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(*s, c.want);
  }
  // In a record's field, and in what an error quotes.
  const auto doc = parse_json<Doc>(R"({"title": "\ud800", "id": 1, "tags": ["\udc00x"]})");
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(doc->title, fffd);
  EXPECT_EQ(doc->tags, std::vector<std::string>{fffd + "x"});
  // The escape is one character once decoded, but the column counts it as written: the token runs
  // from column 8 to 15.
  EXPECT_EQ(parse_json<Doc>(R"({"id": "\ud800"})").error().message(),
            "invalid type: found string \"" + fffd + "\", expected an unsigned 64-bit integer at line 1 column 15");
}

TEST(JsonStrings, KeysAreMatchedByTheirDecodedText) {
  const auto escaped = parse_json<Doc>(R"({"\u0069d": 4, "ti\u0074le": "x"})");
  ASSERT_TRUE(escaped) << escaped.error().message();
  EXPECT_EQ(escaped->id, 4u);
  EXPECT_EQ(escaped->title, "x");
  // The escaped spelling is the same key as the plain one, so a duplicate can't hide behind an
  // escape.
  EXPECT_EQ(parse_json<Doc>(R"({"id": 4, "\u0069d": 5})").error().message(),
            "duplicate field `id` at line 1 column 19");
  // A key with a lone surrogate names no field of ours.
  const auto lone = parse_json<Doc>(R"({"id": 4, "title\ud800": "x", "i\udc00d": 9})");
  ASSERT_TRUE(lone) << lone.error().message();
  EXPECT_EQ(lone->id, 4u);
  EXPECT_EQ(lone->title, "");
}

// A number out of the range of the field that reads it is that field's invalid value, like
// any other bad value; a number too small for a double reads as zero, as it always has.
TEST(JsonNumbers, OutOfRangeInAReadFieldIsAnInvalidValue) {
  // A double ends near 1.8e308, so 400 digits are out of its range even without an exponent.
  const std::string nines(400, '9');
  struct Case {
    std::string name;
    std::string text;
    std::string want;  // the message
  };
  // The value decides, not the size of the exponent: 0.0000001e316 is 1e309 and too large,
  // although 0.0000001e315, tested below, is 1e308 and fits.
  const Case cases[] = {
      {"a huge exponent", "1e999999",
       "invalid value: found floating point `1e999999`, expected a number within the range of a 64-bit float at line 1 "
       "column 8"},
      {"a huge negative number", "-1e999999",
       "invalid value: found floating point `-1e999999`, expected a number within the range of a 64-bit float at line "
       "1 column 9"},
      {"an exponent past any integer type", "1e99999999999999999999999999",
       "invalid value: found floating point `1e99999999999999999999999999`, expected a number within the range of a "
       "64-bit float at line 1 column 28"},
      {"just past the largest double", "1.7976931348623159e308",
       "invalid value: found floating point `1.7976931348623159e308`, expected a number within the range of a 64-bit "
       "float at line 1 column 22"},
      {"an integer of 400 digits", nines,
       "invalid value: found integer `" + std::string(40, '9') +
           "…`, expected a number within the range of a 64-bit float at line 1 column 400"},
      {"a small fraction made huge", "0.0000001e316",
       "invalid value: found floating point `0.0000001e316`, expected a number within the range of a 64-bit float at "
       "line 1 column 13"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto v = parse_json<double>(c.text);
    ASSERT_FALSE(v) << *v;
    EXPECT_EQ(v.error().kind, JsonError::Kind::InvalidValue);
    EXPECT_EQ(v.error().message(), c.want);
  }
  // The largest finite double, next to the refused 1.7976931348623159e308 above.
  EXPECT_EQ(parse_json<double>("1.7976931348623157e308").value(), 1.7976931348623157e308);
  EXPECT_EQ(parse_json<double>("0.0000001e315").value(), 1e308);
  EXPECT_EQ(parse_json<double>("1" + std::string(300, '0')).value(), 1e300);
  // Covers a large negative exponent, leading digits that don't make up for it, a fraction that
  // pushes it further down, and an exponent too long for an integer type.
  for (const char* tiny : {"1e-999999", "123e-400", "0.0000001e-320", "1e-99999999999999999999999999"}) {
    SCOPED_TRACE(tiny);
    EXPECT_EQ(parse_json<double>(tiny).value(), 0.0);
  }
  const auto negative_zero = parse_json<double>("-1e-999999");
  ASSERT_TRUE(negative_zero);
  // Minus zero compares equal to zero, so only the sign bit can show that the sign was kept.
  EXPECT_TRUE(std::signbit(*negative_zero));
  EXPECT_EQ(parse_json<double>("4.9e-324").value(), 4.9e-324);  // the smallest double still reads

  // Integer fields refuse them as any value out of their range.
  EXPECT_EQ(parse_json<std::uint64_t>("1e999999").error().message(),
            "invalid value: found floating point `1e999999`, expected an unsigned 64-bit integer at line 1 column 8");
  // The minus sign is one of the forty characters quoted, which leaves room for 39 nines. The
  // number starts in column 8, so its last digit stands in column 408.
  EXPECT_EQ(parse_json<Doc>("{\"id\": -" + nines + "}").error().message(),
            "invalid value: found integer `-" + std::string(39, '9') +
                "…`, expected an unsigned 64-bit integer at line 1 column 408");
}

// An error line quotes at most a few dozen characters of a token, its control characters
// marked so that it stays one line; its position tells where the rest is.
TEST(JsonErrors, QuotedTokensAreCutShort) {
  const std::string digits = "1" + std::string(99999, '0');
  const std::string letters(100000, 'x');
  std::string accents;
  // Each é is two bytes, so the fifty make 100 bytes. Forty characters are then 80 bytes, which is
  // why the expected text below takes substr(0, 80), while the column counts bytes: 8 for the
  // opening quote, 100 more, and 109 for the closing one.
  for (int i = 0; i < 50; ++i) accents += "\xC3\xA9";  // é
  struct Case {
    std::string name;
    std::string doc;
    std::string want;  // the message
  };
  // The limit is forty characters of what is shown, with a sign, a decimal point or, in syntax
  // errors, the opening quote counted in. Exactly forty get no ellipsis. A marker that starts
  // within the limit is finished: 36 letters and "<U+000A>" make 44 characters, and the second
  // line feed is left out.
  const Case cases[] = {
      {"an id of 100000 digits", "{\"id\": " + digits + "}",
       "invalid value: found integer `1" + std::string(39, '0') +
           "…`, expected an unsigned 64-bit integer at line 1 column 100007"},
      {"a long string for a number", "{\"id\": \"" + letters + "\"}",
       "invalid type: found string \"" + std::string(40, 'x') +
           "…\", expected an unsigned 64-bit integer at line 1 column 100009"},
      {"a long number for a text", "{\"id\": 1, \"title\": -0." + digits + "}",
       "invalid type: found floating point `-0.1" + std::string(36, '0') +
           "…`, expected a string at line 1 column 100022"},
      {"cut between characters, not within one", "{\"id\": \"" + accents + "\"}",
       "invalid type: found string \"" + accents.substr(0, 80) +
           "…\", expected an unsigned 64-bit integer at line 1 column 109"},
      {"forty characters are shown whole", "{\"id\": \"" + letters.substr(0, 40) + "\"}",
       "invalid type: found string \"" + letters.substr(0, 40) +
           "\", expected an unsigned 64-bit integer at line 1 column 49"},
      {"a syntax error at the end of a long string", "{\"id\": \"" + letters + "\x01\"}",
       "syntax error while parsing value - invalid string: control character U+0001 (SOH) must be escaped to "
       "\\u0001; last read: '\"" +
           std::string(39, 'x') + "…' at line 1 column 100009"},
      {"a syntax error after a long number", "[" + digits + "x]",
       "syntax error while parsing array - invalid literal; last read: '" + digits.substr(0, 40) +
           "…'; expected ']' at line 1 column 100002"},
      // However the document escaped them, control characters show as markers: one line.
      {"an escaped line feed", R"({"id": "1975\n"})",
       "invalid type: found string \"1975<U+000A>\", expected an unsigned 64-bit integer at line 1 column 15"},
      {"each control character", R"({"id": "\t\r\u001b[2J\u0000"})",
       "invalid type: found string \"<U+0009><U+000D><U+001B>[2J<U+0000>\", expected an unsigned 64-bit integer at "
       "line 1 column 28"},
      {"the cut keeps a marker whole", R"({"id": ")" + std::string(36, 'x') + R"(\n\nx"})",
       "invalid type: found string \"" + std::string(36, 'x') +
           "<U+000A>…\", expected an unsigned 64-bit integer at line 1 column 50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto doc = parse_json<Doc>(c.doc);
    ASSERT_FALSE(doc);
    // Comparing whole messages also checks the position, which still refers to the full token and
    // not to the shortened quote.
    EXPECT_EQ(doc.error().message(), c.want);
  }
}

}  // namespace
}  // namespace varnalo::core
