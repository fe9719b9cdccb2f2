// A POSIX name is bytes, which need not be UTF-8: messages and terminal lines show what
// is not as U+FFFD.
#include "core/base/path_text.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace varnalo::core {
namespace {

TEST(MarkedPath, BytesThatAreNotUtf8AreReplaced) {
  struct Case {
    const char* name;
    std::filesystem::path path;
    std::string want;  // marked and on the terminal alike
  };
  const Case cases[] = {
      {"beside a line feed", "/music/a\xff\n.wav", "/music/a\uFFFD<U+000A>.wav"},
      {"a lone byte", "/a\xff.wav", "/a\uFFFD.wav"},
      {"a sequence cut short", "/a\xc3.wav", "/a\uFFFD.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(marked_path(c.path), c.want);
    EXPECT_EQ(terminal_path(c.path), c.want);
  }
}

}  // namespace
}  // namespace varnalo::core
