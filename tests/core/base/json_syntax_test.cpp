// The reader's syntax checks against an independent oracle: nlohmann's parser, whose
// refusals the reader words alike, decides what is malformed JSON, where, and why.
#include "core/base/json.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base/text.h"

namespace varnalo::core {
namespace {

using namespace std::string_literals;

// What the oracle makes of a document: accepted, or refused as malformed or as trailing
// text, with a description and the byte offset of the refusal.
struct Verdict {
  bool ok = true;
  JsonError::Kind kind = JsonError::Kind::Syntax;
  std::string text;
  std::size_t offset = 0;
};

class Oracle : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    verdict.ok = false;
    verdict.kind = done_ ? JsonError::Kind::Trailing : JsonError::Kind::Syntax;
    verdict.text = done_ ? "" : description(ex.what());
    verdict.offset = position > 0 ? position - 1 : 0;
    return false;
  }

  Verdict verdict;

 private:
  bool value() {
    if (depth_ == 0) done_ = true;
    return true;
  }
  bool open() {
    ++depth_;
    return true;
  }
  bool close() {
    if (--depth_ == 0) done_ = true;
    return true;
  }
  // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..."
  // without its prefix, made valid text, with the bytes it quotes as last read cut short
  // as the reader's error lines cut every token.
  static std::string description(std::string_view what) {
    what.remove_prefix(what.find("] ") + 2);
    if (what.starts_with("parse error")) what.remove_prefix(what.find(": ", what.find("column ")) + 2);
    std::string text = to_utf8_lossy(what);
    const std::string_view opening = "; last read: '";
    if (const std::size_t start = text.find(opening); start != std::string::npos) {
      const std::size_t from = start + opening.size();
      std::size_t to = text.rfind("'; expected ");
      if (to == std::string::npos || to < from) to = text.size() - 1;
      text = text.substr(0, from) + token_excerpt(unmarked(text.substr(from, to - from))) + text.substr(to);
    }
    return text;
  }
  // The oracle marks a control character "<U+000A>" too; the character again, for the cut.
  static std::string unmarked(std::string_view shown) {
    std::string out;
    for (std::size_t i = 0; i < shown.size(); ++i) {
      if (shown.substr(i, 5) == "<U+00" && shown.size() >= i + 8 && shown[i + 7] == '>') {
        out += static_cast<char>(std::stoi(std::string(shown.substr(i + 5, 2)), nullptr, 16));
        i += 7;
      } else {
        out += shown[i];
      }
    }
    return out;
  }

  std::size_t depth_ = 0;
  bool done_ = false;
};

Verdict oracle(const std::string& doc) {
  Oracle sax;
  nlohmann::json::sax_parse(doc.begin(), doc.end(), &sax, nlohmann::json::input_format_t::json, /*strict=*/true,
                            /*ignore_comments=*/false);
  // The oracle stops at a NUL byte between tokens; past the value that is trailing text.
  if (sax.verdict.ok && doc.find('\0') != std::string::npos) {
    sax.verdict = {false, JsonError::Kind::Trailing, "", doc.find('\0')};
  }
  return sax.verdict;
}

// "at line L column C" of a byte offset, as the reader counts them.
std::string position_of(const std::string& doc, std::size_t offset) {
  const std::string_view before = std::string_view(doc).substr(0, offset);
  const std::size_t line = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
  const std::size_t newline = before.rfind('\n');
  const std::size_t column = offset - (newline == std::string_view::npos ? 0 : newline + 1) + 1;
  return "at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Documents of every token kind, which the mutations below break in every way one byte can.
const std::vector<std::string>& seed_documents() {
  static const std::vector<std::string> seeds = {
      R"({"id": 7, "title": "T\u00e9\ud83c\udfb5\n\"\\\/\b\f\r\t", "list": [true, false, null, -0, 1.5e+3, 0.25E-2,)"
      R"( 12345678901234567890123], "o": {"a": {}, "b": [[]]}})",
      "\xEF\xBB\xBF[1, \"x\"]",
      "[\"\xC3\xA9\xE2\x82\xAC\xF0\x90\x8D\x88\xF4\x8F\xBF\xBF\xED\x9F\xBF\", 0, 10, 0.5]",
      " \t\r\n{ \"a\" : [ 1 , 2 ] ,\n \"b\":{\"c\":null} } \n",
      "[-1, 0e1, 0E-1, 1.0e+00]",
      "\"str\"",
      "12",
      "false",
  };
  return seeds;
}

// Each seed cut short at every byte, and with each of these bytes put in, in place of a
// byte, or a byte left out, at every position.
std::vector<std::string> mutations() {
  const std::string bytes = "\"\\{}[]:,01-.eE+tnux \n\t"s + "\0\x01\x1F\x7F\x80\xBF\xC2\xE0\xED\xEF\xF0\xF4\xF5\xFF"s;
  std::vector<std::string> docs;
  for (const std::string& seed : seed_documents()) {
    for (std::size_t i = 0; i <= seed.size(); ++i) {
      docs.push_back(seed.substr(0, i));
      if (i < seed.size()) docs.push_back(seed.substr(0, i) + seed.substr(i + 1));
      for (const char b : bytes) {
        docs.push_back(seed.substr(0, i) + b + seed.substr(i));
        if (i < seed.size()) {
          std::string replaced = seed;
          replaced[i] = b;
          docs.push_back(replaced);
        }
      }
    }
  }
  return docs;
}

TEST(JsonSyntax, AcceptsAndRefusesAsTheOracleWithItsWordsAndPlace) {
  std::size_t compared = 0;
  std::size_t refused = 0;
  for (const std::string& doc : mutations()) {
    const Verdict want = oracle(doc);
    // The oracle refuses two kinds of well-formed values: numbers no double holds and
    // lone surrogate escapes. The reader takes them (tests in json_test.cpp).
    if (want.text.find("number overflow") != std::string::npos || want.text.find("surrogate") != std::string::npos) {
      continue;
    }
    ++compared;
    const auto got = JsonReader::open(doc);
    ASSERT_EQ(got.has_value(), want.ok) << testing::PrintToString(doc) << ": "
                                        << (got ? want.text : got.error().message());
    if (want.ok) continue;
    ++refused;
    ASSERT_EQ(got.error().kind, want.kind) << testing::PrintToString(doc) << ": " << got.error().message();
    const std::string message = want.kind == JsonError::Kind::Trailing ? "trailing characters" : want.text;
    ASSERT_EQ(got.error().message(), message + " " + position_of(doc, std::min(want.offset, doc.size())))
        << testing::PrintToString(doc);
  }
  // Most mutations break the document, and nearly all are compared.
  EXPECT_GT(compared, 20000u);
  EXPECT_GT(refused, compared / 2);
}

TEST(JsonSyntax, EachPlaceOfAnErrorIsNamed) {
  struct Case {
    const char* name;
    std::string doc;
    const char* want;
  };
  const Case cases[] = {
      {"no value", "",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal "
       "at line 1 column 1"},
      {"a bad literal", "[tru]",
       "syntax error while parsing value - invalid literal; last read: '[tru]' at line 1 column 5"},
      {"no key", "{1}",
       "syntax error while parsing object key - unexpected number literal; expected string literal at line 1 column 2"},
      {"no separator", "{\"a\" 1}",
       "syntax error while parsing object separator - unexpected number literal; expected ':' at line 1 column 6"},
      {"an unclosed array", "[1 2]",
       "syntax error while parsing array - unexpected number literal; expected ']' at line 1 column 4"},
      {"an unclosed object", "{\"a\": 1 \"b\"}",
       "syntax error while parsing object - unexpected string literal; expected '}' at line 1 column 11"},
      {"a bad byte order mark", "\xEF\xBB[]",
       "syntax error while parsing value - invalid BOM; must be 0xEF 0xBB 0xBF if given; last read: '\xEF\xBF\xBD[' at "
       "line 1 column 3"},
      {"a bad escape", "[\"\\x\"]",
       "syntax error while parsing value - invalid string: forbidden character after backslash; last read: '\"\\x' at "
       "line 1 column 4"},
      {"a short \\u escape", "[\"\\u12\"]",
       "syntax error while parsing value - invalid string: '\\u' must be followed by 4 hex digits; last read: "
       "'\"\\u12\"' at line 1 column 7"},
      {"a line feed in a string", "[\"a\nb\"]",
       "syntax error while parsing value - invalid string: control character U+000A (LF) must be escaped to \\u000A or "
       "\\n; last read: '\"a<U+000A>' at line 1 column 4"},
      {"a surrogate as UTF-8", "[\"\xED\xA0\x80\"]",
       "syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: "
       "'\"\xEF\xBF\xBD\xEF\xBF\xBD' at line 1 column 4"},
      {"line feeds after a number: each marker shown whole", "[3" + std::string(10, '\n') + "x]",
       "syntax error while parsing array - invalid literal; last read: '3<U+000A><U+000A><U+000A><U+000A><U+000A>…'; "
       "expected ']' at line 11 column 1"},
      {"an exponent without digits", "[1e]",
       "syntax error while parsing value - invalid number; expected '+', '-', or digit after exponent; last read: "
       "'1e]' at line 1 column 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = JsonReader::open(c.doc);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.want);
  }
}

}  // namespace
}  // namespace varnalo::core
