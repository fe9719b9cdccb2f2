// The whole binary on Windows with no variable naming its folders: the settings go to the
// user's roaming AppData folder and the cache to the local one, as Windows names them;
// under Wine, into the Wine prefix's.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/path_text.h"
#include "tests/support/known_folders_windows.h"
#include "tests/cli/program.h"
#include "tests/support/checkers.h"
#include "tests/support/wine.h"

namespace varnalo::test {
namespace {

namespace fs = std::filesystem;

// Removes the folders a test made in the user's own, however the test ends.
class MadeFolders {
 public:
  explicit MadeFolders(std::vector<fs::path> folders) : folders_(std::move(folders)) {}
  MadeFolders(const MadeFolders&) = delete;
  MadeFolders& operator=(const MadeFolders&) = delete;
  ~MadeFolders() {
    std::error_code ec;
    for (const fs::path& f : folders_) fs::remove_all(f, ec);
  }

 private:
  std::vector<fs::path> folders_;
};

TEST(WindowsFolders, SettingsAndTheCacheLandInTheUsersAppData) {
  const fs::path roaming = known_folder(FOLDERID_RoamingAppData) / "varnalo";
  const fs::path local = known_folder(FOLDERID_LocalAppData) / "varnalo";
  for (const fs::path& f : {roaming, local}) {
    if (fs::exists(f)) GTEST_SKIP() << "the user's own " << core::path_text(f) << " is there; this test leaves it alone";
  }
  const MadeFolders made({roaming, local});
  Program p;
  p.serve_release(101, release_document(101, "The Band", "First LP", {{"A1", "Opening", "3:05"}}));
  BinaryOptions o = p.options();
  o.env["VARNALO_CONFIG_DIR"] = std::nullopt;
  o.env["VARNALO_CACHE_DIR"] = std::nullopt;
  const fs::path config = roaming / "Varnalo" / "config";
  const fs::path cache = local / "Varnalo" / "cache";

  const BinaryRun path = run_binary({"config", "path"}, o);
  EXPECT_EQ(path.code, 0) << path.err;
  EXPECT_EQ(path.out, "config: " + core::path_text(config / "config.toml") + "\ncache:  " + core::path_text(cache) + "\n");
  const BinaryRun set = run_binary({"config", "set", "format", "wav"}, o);
  EXPECT_EQ(set.code, 0) << set.err;
  EXPECT_EQ(set.out, "Saved format.\n");
  EXPECT_EQ(run_binary({"config", "get", "format"}, o).out, "wav\n");
  EXPECT_EQ(read_file(config / "config.toml"), "format = \"wav\"\n");

  const BinaryRun identify = run_binary({"identify", "--release", "101"}, o);
  EXPECT_EQ(identify.code, 0) << identify.err;
  std::size_t cached = 0;
  for (const auto& e : fs::recursive_directory_iterator(cache)) cached += e.is_regular_file() ? 1 : 0;
  EXPECT_GT(cached, 0u) << "nothing cached in " << core::path_text(cache);
  // The cache serves the second look.
  EXPECT_EQ(run_binary({"identify", "--release", "101"}, o).out, identify.out);
  EXPECT_EQ(p.discogs.requests_to("/releases/101").size(), 1u);

  if (!under_wine()) return;
  // Seen from the Linux side: the files are in the Wine prefix's own user folders.
  if (!require_checkers({"cat", "id"})) return;
  const ShellRun seen = run_checker(
      "cat \"$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/varnalo/Varnalo/config/config.toml\" && "
      "ls \"$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/varnalo/Varnalo/cache\" >/dev/null");
  EXPECT_EQ(seen.status, 0) << seen.out;
  EXPECT_EQ(seen.out, "format = \"wav\"\n");
}

}  // namespace
}  // namespace varnalo::test
