// JSON strings and TOML basic strings: the bytes we write, and that each format's own
// parser reads them back as the text.
#include "core/base/quoted.h"

#include <string>

#include <gtest/gtest.h>

#include "core/base/json.h"
#include "core/base/toml_text.h"

namespace varnalo::core {
namespace {

TEST(Quoted, JsonAndTomlEscapeAlikeExceptDeleteAndHexCase) {
  struct Case {
    const char* name;
    std::string input;
    std::string json;
    std::string toml;
  };
  // The row of other controls passes its length, 4, because its text starts with a NUL, where a
  // plain literal would end.
  const Case cases[] = {
      {"plain and UTF-8", "Café – «ok» /", "\"Café – «ok» /\"", "\"Café – «ok» /\""},
      {"quote and backslash", "say \"hi\"\\", R"("say \"hi\"\\")", R"("say \"hi\"\\")"},
      {"named escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")", R"("\b\t\n\f\r")"},
      {"other controls", std::string("\0\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")",
       R"("\u0000\u0001\u001B\u001F")"},
      {"delete", "a\x7f", "\"a\x7f\"", R"("a\u007F")"},
      {"bytes past ASCII stay", "\xc2\x85\xff", "\"\xc2\x85\xff\"", "\"\xc2\x85\xff\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_string(c.input), c.json);
    EXPECT_EQ(toml_string(c.input), c.toml);
  }
}

TEST(Quoted, EveryAsciiCharacterReadsBackThroughBothParsers) {
  std::string all;
  // Stopping before 0x80 keeps the text valid UTF-8: 128 characters, NUL through DEL.
  for (int c = 0; c < 0x80; ++c) all += static_cast<char>(c);

  auto json = parse_json<std::string>(json_string(all));
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ(*json, all);

  // A TOML document can't be a bare value, so the string gets a key.
  auto toml = parse_toml_table("k = " + toml_string(all) + "\n");
  ASSERT_TRUE(toml.has_value()) << toml.error().description;
  ASSERT_EQ(toml->size(), 1U);
  EXPECT_EQ(toml->front().type, TomlEntry::Type::String);
  EXPECT_EQ(toml->front().string, all);
}

}  // namespace
}  // namespace varnalo::core
