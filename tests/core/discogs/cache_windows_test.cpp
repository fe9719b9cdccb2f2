// The response cache on Windows: a folder under a cache file's name, however old, is no
// cache file, and a cache folder outside the ANSI code page is written and read.
#include "core/discogs/cache.h"

#include <windows.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

namespace varnalo::core::discogs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Makes a folder's modification time seven hours old (the C runtime sets no folder's time).
void age_folder(const fs::path& folder) {
  const HANDLE h = CreateFileW(folder.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER t{};
  t.LowPart = now.dwLowDateTime;
  t.HighPart = now.dwHighDateTime;
  t.QuadPart -= 7ULL * 3600 * 10'000'000;  // 100 ns units
  const FILETIME old{t.LowPart, t.HighPart};
  EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &old)) << GetLastError();
  CloseHandle(h);
}

TEST(WindowsCache, AnOldFolderWithACacheNameIsLeftAlone) {
  test::TempFolder dir;
  test::write_file(dir / "discogs_folder.json" / "inside", "x");
  age_folder(dir / "discogs_folder.json");
  prune_cache(ResponseCache{dir.path(), 6h});
  EXPECT_TRUE(fs::is_directory(dir / "discogs_folder.json"));
  EXPECT_TRUE(fs::exists(dir / "discogs_folder.json" / "inside"));
}

TEST(WindowsCache, AFolderOutsideTheCodePageHoldsTheCache) {
  test::TempFolder dir;
  const ResponseCache cache{dir / L"J\u00fcrgen \u30ad\u30e3\u30c3\u30b7\u30e5", 6h};
  ASSERT_TRUE(write_cached(cache, "discogs/releases/3", "json", "{\"id\":3}").has_value());
  EXPECT_EQ(test::read_file(cache.dir / L"discogs_releases_3.json"), "{\"id\":3}");
  EXPECT_EQ(read_cached(cache, "discogs/releases/3", "json", 1000), "{\"id\":3}");
}

}  // namespace
}  // namespace varnalo::core::discogs
