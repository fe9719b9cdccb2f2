// Paths as error messages quote them.
#include "core/base/path_text.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace varnalo::core {
namespace {

TEST(MarkedPath, ReadableButForItsControlCharacters) {
  struct Case {
    const char* name;
    std::filesystem::path path;
    std::string want;
  };
  const Case cases[] = {
      {"spaces and accents as they are", "/music/Caf\u00e9 del Mar/A1 - Intro.wav", "/music/Caf\u00e9 del Mar/A1 - Intro.wav"},
      {"a line feed in a folder's name", "/music/new\nalbum/side a.wav", "/music/new<U+000A>album/side a.wav"},
      {"an escape in a file's name", "side\x1b[2Ja.wav", "side<U+001B>[2Ja.wav"},
      {"bytes that are not UTF-8", "/music/a\xff\n.wav", "/music/a\uFFFD<U+000A>.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(marked_path(c.path), c.want);
  }
}

}  // namespace
}  // namespace varnalo::core
