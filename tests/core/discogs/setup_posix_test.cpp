// The base address on POSIX, where an environment value is bytes: bytes that are not
// UTF-8 are no address, and the client talks to the public API.
#include "core/discogs/setup.h"

#include <gtest/gtest.h>

#include "tests/support/env_guard.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::discogs {
namespace {

TEST(SetupOnPosix, ABaseAddressOfBytesThatAreNotUtf8IsThePublicApi) {
  test::EnvGuard env;
  env.unset("VARNAL_DISCOGS_URL");
  env.set("VARNALO_DISCOGS_URL", "http://127.0.0.1:9/caf\xE9");
  test::TempFolder dir;
  ConfigPaths paths;
  paths.config_file = dir.path() / "config.toml";
  paths.cache_dir = dir.path() / "cache";
  EXPECT_EQ(open_discogs_client(Config{}, paths, /*no_cache=*/true).client.base_url(), kDiscogsApiUrl);
}

}  // namespace
}  // namespace varnalo::core::discogs
