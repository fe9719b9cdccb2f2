// Fetching a release: the address and cache file, the real release documents, and the
// errors that pass through.
#include "core/discogs/fetch.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/discogs/cache.h"
#include "core/discogs/client.h"
#include "core/raw_release.h"
#include "tests/support/data_files.h"
#include "tests/support/fake_discogs.h"
#include "tests/support/quick_client.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::discogs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeAnswer;
using test::FakeDiscogs;


class FetchTest : public testing::Test {
 protected:
  // Without a token the client sends no Authorization header. The cache settings are read at the
  // time of the call, so a test that changes them must do so before building its client.
  DiscogsClient client(std::string base, std::optional<std::string> token = std::nullopt) {
    ClientSettings s = test::quick_client_settings(std::move(base));
    s.token = std::move(token);
    s.cache = cache;
    return build_client(std::move(s));
  }

  FakeDiscogs fake;
  test::TempFolder dir;
  // This is initialised from the folder above, so it must stay declared after it.
  ResponseCache cache{dir.path(), 6h};
};

TEST_F(FetchTest, RealReleasesThroughTheCache) {
  for (const std::uint64_t id : {5967ULL, 1080ULL}) {
    SCOPED_TRACE(id);
    // The same body is used three times: served by the fake, parsed into the expected release, and
    // compared with the cache file.
    const FakeAnswer answer = FakeAnswer::file(test::data_path(fmt::format("discogs/release-{}.json", id)));
    fake.answer(fmt::format("/releases/{}", id), answer);
    // The fake serves both ids, so the count is reset to let each round expect exactly one
    // request.
    fake.clear_requests();
    const DiscogsClient c = client(fake.base_url());

    auto first = get_release(c, id);
    ASSERT_TRUE(first.has_value()) << first.error().debug();
    auto raw = parse_raw_release(answer.body);
    ASSERT_TRUE(raw.has_value());
    // The expected value is made by the same conversion, so this checks that fetching adds or
    // loses nothing; the id and track checks after it guard against an empty result.
    EXPECT_EQ(*first, release_from_raw(std::move(*raw)));
    EXPECT_EQ(first->discogs_id, id);
    EXPECT_FALSE(first->tracks.empty());

    auto again = get_release(c, id);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(fake.request_count(), 1U);
    // The file name comes from the request path with slashes turned into underscores, so
    // /releases/1080 gives discogs_releases_1080.json. It holds the body as sent, not the
    // converted release.
    EXPECT_EQ(test::read_file(dir / fmt::format("discogs_releases_{}.json", id)), answer.body);
  }
}

TEST_F(FetchTest, AddressUnderTheBaseWithOrWithoutToken) {
  fake.answer("/api/releases/7", FakeAnswer::json(R"({"id": 7, "title": " T "})"));
  // Built without the fixture's helper, so it isn't given the shared cache folder; the fetch with
  // a token then finds nothing stored there and makes the second request.
  const DiscogsClient anonymous = build_client([&] {
    ClientSettings s;
    // Both trailing slashes must go: /api// and release 7 have to meet at /api/releases/7.
    s.base_url = fake.url("/api//");
    s.min_interval = 0ms;
    return s;
  }());
  auto got = get_release(anonymous, 7);
  ASSERT_TRUE(got.has_value()) << got.error().debug();
  // The title was sent as " T ", so the spaces around it are trimmed on the way.
  EXPECT_EQ(got->title, "T");

  auto with_token = get_release(client(fake.url("/api"), "abc"), 7);
  ASSERT_TRUE(with_token.has_value());
  const auto requests = fake.requests_to("/api/releases/7");
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(requests[1].header("Authorization"), "Discogs token=abc");
}

TEST_F(FetchTest, TheAnswersIdIsNotCompared) {
  // The document for 1080 is served under 5, and the result keeps the document's own id. A caller
  // that needs the two to match has to compare them itself.
  fake.answer("/releases/5", FakeAnswer::file(test::data_path("discogs/release-1080.json")));
  auto got = get_release(client(fake.base_url()), 5);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->discogs_id, 1080U);
}

TEST_F(FetchTest, ErrorsPassThroughAndRefusedAnswersStayCached) {
  struct Case {
    const char* name;
    FakeAnswer answer;
    DiscogsError::Kind kind;
    // Only the start is compared, which leaves the parser's further details free to differ.
    std::string want_start;
    std::size_t want_requests;  // after two fetches
  };
  // Two requests mean nothing was stored, as for the 404 and the reply that isn't UTF-8. One means
  // the text was cached although it couldn't be parsed, so the second fetch fails from the cache.
  // Index 21 is the \xFF byte, right after the title's opening quote at 20.
  const Case cases[] = {
      {"not found", FakeAnswer::status_only(404, "{}"), DiscogsError::Kind::NotFound,
       "not found on Discogs: /releases/99", 2},
      {"no id", FakeAnswer::json(R"({"title": "x"})"), DiscogsError::Kind::Parse,
       "unexpected response from Discogs: missing field `id`", 1},
      {"id as text", FakeAnswer::json(R"({"id": "99"})"), DiscogsError::Kind::Parse,
       "unexpected response from Discogs: invalid type", 1},
      {"trailing text", FakeAnswer::json(R"({"id": 99} [])"), DiscogsError::Kind::Parse,
       "unexpected response from Discogs: ", 1},
      {"not UTF-8", FakeAnswer::json("{\"id\": 99, \"title\": \"\xFF\"}"), DiscogsError::Kind::NotText,
       "Discogs sent a reply that is not UTF-8 text: invalid utf-8 sequence of 1 bytes from index 21", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases use the same address, so with a shared folder a reply cached by one would answer
    // the next. The folder must be set before the client is built.
    test::TempFolder own;
    cache.dir = own.path();
    fake.answer("/releases/99", c.answer);
    fake.clear_requests();
    const DiscogsClient cl = client(fake.base_url());
    // Both fetches must give the same error, whether the second comes from the server or from the
    // cache.
    for (int i = 0; i < 2; ++i) {
      auto got = get_release(cl, 99);
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind, c.kind);
      EXPECT_TRUE(got.error().message().starts_with(c.want_start)) << got.error().message();
    }
    EXPECT_EQ(fake.request_count(), c.want_requests);
  }
}

}  // namespace
}  // namespace varnalo::core::discogs
