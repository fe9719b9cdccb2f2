// The base address on Windows, where an environment value is UTF-16: a value outside the
// code page is kept whole as UTF-8, and one with a lone surrogate is no address, so the
// client talks to the public API.
#include "core/discogs/setup.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"
#include "tests/support/wide_variable_windows.h"

namespace varnalo::core::discogs {
namespace {

TEST(SetupOnWindows, ABaseAddressIsItsUnicodeTextOrThePublicApi) {
  struct Case {
    const char* name;
    std::wstring value;
    std::string want;
  };
  const Case cases[] = {
      {"outside the code page", L"http://127.0.0.1:9/\u30ec\u30b3", "http://127.0.0.1:9/\xE3\x83\xAC\xE3\x82\xB3"},
      {"a lone surrogate", L"http://127.0.0.1:9/caf\xD800", std::string(kDiscogsApiUrl)},
  };
  test::TempFolder dir;
  ConfigPaths paths;
  paths.config_file = dir.path() / L"config.toml";
  paths.cache_dir = dir.path() / L"cache";
  const test::WideVariable no_older(L"VARNAL_DISCOGS_URL", std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::WideVariable url(L"VARNALO_DISCOGS_URL", c.value);
    EXPECT_EQ(open_discogs_client(Config{}, paths, /*no_cache=*/true).client.base_url(), c.want);
  }
}

}  // namespace
}  // namespace varnalo::core::discogs
