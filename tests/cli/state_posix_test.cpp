// state.toml as what only POSIX file systems hold: an endless device and a FIFO.
#include "cli/state.h"

#include <utility>

#include <gtest/gtest.h>

#include "core/config.h"
#include "tests/support/hostile_files.h"
#include "tests/support/temp_folder.h"

namespace varnalo::cli {
namespace {

using test::TempFolder;

TEST(LoadState, AnEndlessFileOrAFifoGivesTheDefaultWithoutAHang) {
  using test::Hostile;
  for (const auto& [name, kind] : {std::pair{"endless file", Hostile::EndlessFile}, std::pair{"FIFO", Hostile::Fifo}}) {
    SCOPED_TRACE(name);
    TempFolder dir;
    make_hostile(kind, dir / "state.toml", "token-help-shown = true\n", core::kSettingsFileMaxBytes);
    EXPECT_EQ(load_state(dir / "config.toml"), State{});
  }
}

}  // namespace
}  // namespace varnalo::cli
