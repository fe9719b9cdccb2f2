// config.toml on Windows: the file, which may hold the Discogs token, lets in its user
// alone however it came to be, and a path that is not Unicode text is never written.
#include "core/config.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/base/path_text.h"
#include "tests/core/owner_only_windows.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core {
namespace {

using test::read_file;
using test::TempFolder;
using test::write_file;

TEST(WindowsConfig, TheSavedFileLetsInItsUserAlone) {
  struct Case {
    const char* name;
    const char* before;  // what stands at config.toml before the save; null: nothing
  };
  const Case cases[] = {
      {"a new file", nullptr},
      {"a file written by hand, which others may read", "normalize = false\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const auto path = dir / L"J\u00fcrgen" / L"config.toml";
    if (c.before != nullptr) {
      write_file(path, c.before);
      ASSERT_FALSE(test::owner_only(path)) << "the test's own file must let others in";
    }
    Config config;
    config.discogs_token = "secret";
    ASSERT_TRUE(save_config(config, path).has_value());
    EXPECT_EQ(read_file(path), "discogs-token = \"secret\"\n");
    EXPECT_TRUE(test::owner_only(path));
  }
}

TEST(WindowsConfig, APathThatIsNotUnicodeIsRefusedAndShownWithAReplacement) {
  TempFolder dir;
  const auto path = dir / "config.toml";
  write_file(path, "normalize = false\n");
  Config config;
  config.output_dir = std::filesystem::path(L"C:\\music\\caf\xD800");  // a lone surrogate
  const auto saved = save_config(config, path);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind, ConfigError::Kind::Io);
  EXPECT_EQ(read_file(path), "normalize = false\n");

  EXPECT_EQ(ConfigError::io(std::filesystem::path(L"C:\\x\\caf\xD800.toml"), "boom").message(),
            "could not access C:\\x\\caf\uFFFD\uFFFD\uFFFD.toml: boom");
}

}  // namespace
}  // namespace varnalo::core
