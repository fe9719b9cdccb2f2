// Paths made from the program's text as error messages and terminal lines show them.
#include "core/base/path_text.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace varnalo::core {
namespace {

TEST(MarkedPath, ReadableButForItsControlCharacters) {
  struct Case {
    const char* name;
    std::string path;  // the program's text, UTF-8
    std::string want;
  };
  const Case cases[] = {
      {"spaces and accents as they are", "/music/Caf\u00e9 del Mar/A1 - Intro.wav", "/music/Caf\u00e9 del Mar/A1 - Intro.wav"},
      {"a line feed in a folder's name", "/music/new\nalbum/side a.wav", "/music/new<U+000A>album/side a.wav"},
      {"an escape in a file's name", "side\x1b[2Ja.wav", "side<U+001B>[2Ja.wav"},
      // The bytes of a lone surrogate, which a name on Windows may hold and UTF-8 may not.
      {"a lone surrogate", "/music/a\xed\xa0\x80\n.wav", "/music/a\uFFFD\uFFFD\uFFFD<U+000A>.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(marked_path(text_path(c.path)), c.want);
  }
}

// Every line that names a path shows it as terminal_path does.
TEST(TerminalPath, MarksControlsReplacesWhatIsLeft) {
  struct Case {
    const char* name;
    std::string path;  // the program's text, UTF-8
    std::string want;
  };
  const Case cases[] = {
      {"as it is", "/music/Caf\u00e9/A1 - Intro.wav", "/music/Caf\u00e9/A1 - Intro.wav"},
      {"an escape", "/music/side\x1b[2Ja.wav", "/music/side<U+001B>[2Ja.wav"},
      {"a line feed and a carriage return", "/a\nb\rc", "/a<U+000A>b<U+000D>c"},
      {"an override that would show the name backwards", "/music/\u202Eside a.wav",
       "/music/<U+202E>side a.wav"},
      {"an isolate", "/music/\u2068x\u2069.wav", "/music/<U+2068>x<U+2069>.wav"},
      {"DEL and C1, which break no line", "/a\x7f\u009bb", "/a\uFFFD\uFFFDb"},
      {"a lone surrogate", "/a\xed\xb0\x80.wav", "/a\uFFFD\uFFFD\uFFFD.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(terminal_path(text_path(c.path)), c.want);
  }
}

}  // namespace
}  // namespace varnalo::core
