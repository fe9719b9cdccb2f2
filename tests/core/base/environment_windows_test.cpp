// Environment variables on Windows: the wide value as UTF-8, whatever it holds, and back
// to the same UTF-16 as a path.
#include "core/base/environment.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/base/path_text.h"
#include "tests/support/wide_variable_windows.h"

namespace varnalo::core {
namespace {

using test::WideVariable;

TEST(WindowsEnvironment, TheWideValueAsUtf8) {
  struct Case {
    const char* name;
    std::optional<std::wstring> value;  // nothing: unset
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"ASCII", L"C:\\Music", "C:\\Music"},
      {"a character outside the code page", L"C:\\Users\\J\u00fcrgen \u65e5\u672c", "C:\\Users\\J\xC3\xBCrgen \xE6\x97\xA5\xE6\x9C\xAC"},
      {"a surrogate pair", L"\xD83C\xDFB5", "\xF0\x9F\x8E\xB5"},
      {"a lone surrogate, kept as its own three bytes", L"a\xD800" L"b", "a\xED\xA0\x80" "b"},
      {"longer than the first buffer", std::wstring(5000, L'x'), std::string(5000, 'x')},
      {"white space is a value", L"  ", "  "},
      {"empty", L"", std::nullopt},
      {"unset", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WideVariable variable(L"VARNALO_TEST_WIDE", c.value);
    const auto got = environment_variable("VARNALO_TEST_WIDE");
    EXPECT_EQ(got, c.want);
    // A folder named there is the folder the user named, unpaired surrogates included.
    if (got) {
      EXPECT_EQ(text_path(*got).native(), *c.value);
    }
  }
}

TEST(WindowsEnvironment, ANameOutsideAsciiIsLookedUpByItsCharacters) {
  WideVariable variable(L"VARNALO_TEST_\u00c4", L"set");
  EXPECT_EQ(environment_variable("VARNALO_TEST_\xC3\x84"), std::optional<std::string>("set"));
}

}  // namespace
}  // namespace varnalo::core
