// Replacing a file through a temporary one: what becomes of a file already standing at
// a fixed temporary name.
#include "core/base/replace_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_folder.h"

namespace varnalo::core {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

TEST(ReplaceFile, AFileAtAFixedTemporaryNameIsReusedOrLeftAlone) {
  struct Case {
    const char* name;
    TempName temp;
    const char* temp_name;
    bool exclusive;
    bool want_replaced;
  };
  const Case cases[] = {
      {"new extension removes a leftover", TempName::new_extension("toml.tmp"), "target.toml.tmp", false, true},
      {"new extension, exclusive", TempName::new_extension("toml.tmp"), "target.toml.tmp", true, false},
      {"added suffix empties the file", TempName::added_suffix(".tmp"), "target.json.tmp", false, true},
      {"added suffix, exclusive", TempName::added_suffix(".tmp"), "target.json.tmp", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder dir;
    const fs::path target = dir / (c.temp.form == TempName::Form::NewExtension ? "target.toml" : "target.json");
    const fs::path temp = dir / c.temp_name;
    write_file(target, "old");
    write_file(temp, "a longer file in the making");
    ReplaceOptions options;
    options.temp = c.temp;
    options.sync = Durability::None;
    options.exclusive_temporary = c.exclusive;
    const auto replaced = replace_file(target, "new", options);
    ASSERT_EQ(replaced.has_value(), c.want_replaced);
    if (c.want_replaced) {
      EXPECT_EQ(read_file(target), "new");
      EXPECT_FALSE(fs::exists(temp));
    } else {
      EXPECT_EQ(replaced.error(), std::errc::file_exists);
      EXPECT_EQ(read_file(target), "old");
      EXPECT_EQ(read_file(temp), "a longer file in the making");
    }
  }
}

}  // namespace
}  // namespace varnalo::core
