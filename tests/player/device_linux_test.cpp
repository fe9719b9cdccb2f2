// Which sound card the hardware backend plays to where no sound server runs.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "player/backends.h"

namespace varnalo::player {
namespace {

TEST(ChooseAlsaOutput, TheDefaultDeviceRatherThanTheFirstCard) {
  struct Case {
    const char* name;
    std::vector<detail::ListedOutput> listed;  // in RtAudio's order
    std::optional<unsigned> want;
    int lookups;  // devices probed to decide
  };
  const Case cases[] = {
      {"cards first, default last", {{"hw:HDMI,3", 8}, {"hw:PCH,0", 2}, {"default", 2}}, 2, 1},
      {"default listed first", {{"default", 2}, {"hw:PCH,0", 2}}, 0, 2},
      {"no default: the first card with outputs", {{"hw:Mic,0", 0}, {"hw:PCH,0", 2}}, 1, 2},
      {"a default without outputs is not passed over for a card", {{"hw:PCH,0", 2}, {"default", 0}}, std::nullopt, 1},
      {"nothing listed", {}, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int lookups = 0;
    const auto got = detail::choose_alsa_output(static_cast<unsigned>(c.listed.size()), [&](unsigned id) {
      ++lookups;
      return c.listed.at(id);
    });
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(lookups, c.lookups);
  }
}

}  // namespace
}  // namespace varnalo::player
