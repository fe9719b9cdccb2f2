// The run's Discogs client: its token, cache lifetime and pruning, base address.
#include "core/discogs/setup.h"

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/discogs/cache.h"
#include "tests/support/env_guard.h"
#include "tests/support/fake_discogs.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::discogs {
namespace {

using test::EnvGuard;
using test::FakeAnswer;
using test::FakeDiscogs;
using test::TempFolder;
using test::write_file;

// Tests fill config_ and the environment, open a client with open_discogs_client, and look at what
// it holds or at the files under paths_. The settings are passed in as objects, so no config file
// has to exist.
class SetupTest : public ::testing::Test {
 protected:
  // Clears the current and the older names of both variables, so that values set on the machine
  // running the tests can't decide a token or an address.
  void SetUp() override {
    for (const char* v : {"VARNALO_DISCOGS_TOKEN", "VARNAL_DISCOGS_TOKEN", "VARNALO_DISCOGS_URL", "VARNAL_DISCOGS_URL"}) {
      env_.unset(v);
    }
    paths_.config_file = dir_ / "config.toml";
    paths_.cache_dir = dir_ / "cache";
  }
  // A cache file of `key` last written `age` ago.
  std::filesystem::path cached(std::string_view key, std::chrono::seconds age) {
    const auto path = cache_file_path(ResponseCache{paths_.cache_dir}, key, "json");
    write_file(path, "{}");
    // Must come after write_file, which would set the time back to now. The age is taken from the
    // file clock because last_write_time expects a time point of that clock.
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
    return path;
  }

  EnvGuard env_;
  TempFolder dir_;
  ConfigPaths paths_;
  Config config_;
};

// Which token wins is discogs_token's table (settings_test.cpp); the client holds that
// token, and has_token tells whether there is one.
TEST_F(SetupTest, TheClientHoldsTheRunsToken) {
  // The token is trimmed before it is used, so one made only of spaces counts as no token: the
  // client then holds nullopt, not an empty string.
  config_.discogs_token = " file-token ";
  const OpenedClient with = open_discogs_client(config_, paths_, /*no_cache=*/false);
  EXPECT_EQ(with.client.token(), "file-token");
  EXPECT_TRUE(with.has_token);

  config_.discogs_token = "  ";
  const OpenedClient without = open_discogs_client(config_, paths_, /*no_cache=*/false);
  EXPECT_EQ(without.client.token(), std::nullopt);
  EXPECT_FALSE(without.has_token);
}

TEST_F(SetupTest, CacheLifetimeIsCappedAtSixHours) {
  struct Case {
    std::optional<std::uint64_t> hours;
    std::chrono::seconds want;
  };
  // Unset means the full six hours, 21,600 seconds; 3 hours give 3 * 3600 = 10,800, and 10 are cut
  // to the cap. UINT64_MAX shows that the cap must apply before the conversion, since that many
  // hours overflow when counted in seconds. Zero is kept as zero and not taken for unset.
  const Case cases[] = {{std::nullopt, std::chrono::seconds(21'600)},
                        {3, std::chrono::seconds(10'800)},
                        {10, std::chrono::seconds(21'600)},
                        {UINT64_MAX, std::chrono::seconds(21'600)},
                        {0, std::chrono::seconds(0)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want.count());
    config_.cache_ttl_hours = c.hours;
    const OpenedClient opened = open_discogs_client(config_, paths_, /*no_cache=*/false);
    ASSERT_TRUE(opened.client.cache().has_value());
    EXPECT_EQ(opened.client.cache()->dir, paths_.cache_dir);
    EXPECT_EQ(opened.client.cache()->ttl, c.want);
  }
}

TEST_F(SetupTest, PrunesStaleFilesAlsoWithoutCache) {
  for (const bool no_cache : {true, false}) {
    SCOPED_TRACE(no_cache);
    config_.cache_ttl_hours = 2;
    // Written anew in each round, because opening the client in the first round has already
    // deleted it. With a lifetime of two hours, the three-hour-old file goes and the one-hour-old
    // file stays.
    const auto stale = cached("discogs/releases/1", std::chrono::hours(3));
    const auto fresh = cached("discogs/releases/2", std::chrono::hours(1));
    const OpenedClient opened = open_discogs_client(config_, paths_, no_cache);
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(fresh));
    EXPECT_EQ(opened.client.cache().has_value(), !no_cache);
  }
  config_.cache_ttl_hours = 0;
  // Only five seconds old, so nothing but the zero lifetime can make it stale.
  const auto recent = cached("discogs/releases/3", std::chrono::seconds(5));
  (void)open_discogs_client(config_, paths_, /*no_cache=*/true);
  EXPECT_FALSE(std::filesystem::exists(recent)) << "a ttl of zero leaves nothing fresh";
}

// A value that is not text: setup_posix_test.cpp (bytes) and setup_windows_test.cpp (UTF-16).
TEST_F(SetupTest, BaseAddressFromTheEnvironment) {
  struct Case {
    std::string name;
    std::optional<std::string> env;
    std::optional<std::string> old_env;
    std::string want;
  };
  // Unlike the token, the address is not trimmed; only the trailing slash goes. An empty value
  // counts as unset, so the older variable is asked next and then the public API.
  const Case cases[] = {
      {"unset: the public API", std::nullopt, std::nullopt, std::string(kDiscogsApiUrl)},
      {"trailing slash dropped by the client", "http://127.0.0.1:9/api/", std::nullopt, "http://127.0.0.1:9/api"},
      {"spaces kept", " http://127.0.0.1:9 ", std::nullopt, " http://127.0.0.1:9 "},
      {"empty: the older name", "", "http://127.0.0.1:8", "http://127.0.0.1:8"},
      {"empty and no older name", "", std::nullopt, std::string(kDiscogsApiUrl)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One guard per round, so a case's values don't outlive it: the last case expects no older
    // name, and the case before it sets one.
    EnvGuard env;
    if (c.env) env.set("VARNALO_DISCOGS_URL", *c.env);
    if (c.old_env) env.set("VARNAL_DISCOGS_URL", *c.old_env);
    EXPECT_EQ(open_discogs_client(config_, paths_, /*no_cache=*/false).client.base_url(), c.want);
  }
}

TEST_F(SetupTest, RequestsCarryTheEnvironmentTokenAndHonourNoCache) {
  FakeDiscogs fake;
  fake.answer("/releases/7", FakeAnswer::json("{\"id\":7}"));
  // The environment and the config each hold a token, so the header checked at the end shows that
  // the environment's wins.
  env_.set("VARNALO_DISCOGS_URL", fake.base_url() + "/").set("VARNALO_DISCOGS_TOKEN", "env-token");
  config_.discogs_token = "file-token";
  // Neither folder exists yet. The run without a cache must leave it that way, and the cached run
  // has to create both before it can store its file.
  paths_.cache_dir = dir_ / "not" / "yet";

  {
    const OpenedClient opened = open_discogs_client(config_, paths_, /*no_cache=*/true);
    ASSERT_TRUE(get_text_cached(opened.client, "discogs/releases/7", fake.url("/releases/7")).has_value());
    EXPECT_FALSE(std::filesystem::exists(paths_.cache_dir)) << "nothing is cached under --no-cache";
  }
  {
    const OpenedClient opened = open_discogs_client(config_, paths_, /*no_cache=*/false);
    ASSERT_TRUE(get_text_cached(opened.client, "discogs/releases/7", fake.url("/releases/7")).has_value());
    // Answered from the file the line above stored. Together with the one request of the uncached
    // run, that makes the two requests counted below.
    ASSERT_TRUE(get_text_cached(opened.client, "discogs/releases/7", fake.url("/releases/7")).has_value());
    EXPECT_TRUE(std::filesystem::exists(cache_file_path(*opened.client.cache(), "discogs/releases/7", "json")));
  }
  const auto requests = fake.requests_to("/releases/7");
  ASSERT_EQ(requests.size(), 2u) << "the second read of the cached run came from the cache";
  for (const auto& r : requests) EXPECT_EQ(r.header("Authorization"), "Discogs token=env-token");
}

}  // namespace
}  // namespace varnalo::core::discogs
