// Track names on POSIX, where only a device's name itself is marked: the system there
// opens no device by a file's name, and a name with more around it is left as it is.
#include "core/template.h"

#include <string>

#include <gtest/gtest.h>

namespace varnalo::core {
namespace {

TEST(SanitizeComponent, ADevicesNameWithMoreInItsStemIsKept) {
  struct Case {
    const char* input;
    const char* want;
  };
  const Case cases[] = {
      {"CON .flac", "CON .flac"},
      {"COM\u00b9", "COM\u00b9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(sanitize_component(c.input), c.want);
  }
}

}  // namespace
}  // namespace varnalo::core
