// The cover download: which picture, how it is told apart, the failure texts, the cache.
#include "core/discogs/cover.h"

#include <gtest/gtest.h>

#include "core/discogs/cache.h"
#include "core/discogs/client.h"
#include "tests/support/fake_discogs.h"
#include "tests/support/quick_client.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::discogs {
namespace {

using namespace std::chrono_literals;
using test::FakeAnswer;
using test::FakeDiscogs;

// The length is given so that the constant is exactly the eight signature bytes; a test below cuts
// it to seven to check that a shorter start is refused.
const std::string kPng("\x89PNG\r\n\x1A\n", 8);

class CoverTest : public testing::Test {
 protected:
  // The API and the image host are two different servers, as with Discogs.
  DiscogsClient client(std::uint64_t max_body = 50ULL * 1'048'576) {
    // Only the API address goes into the settings. Picture addresses come whole from the release,
    // so a download has to follow them to the other server.
    ClientSettings s = test::quick_client_settings(api.base_url());
    // A token is set so that the check for a missing Authorization header on picture requests
    // proves something.
    s.token = "t";
    // Clients built within one test share this folder, so a later one can find what an earlier one
    // stored.
    s.cache = ResponseCache{dir.path(), 6h};
    s.max_body_bytes = max_body;
    return build_client(std::move(s));
  }
  Release with_images(std::vector<std::string> paths) {
    Release r;
    r.discogs_id = 1;
    // Only the first picture gets true as its first value. An empty list of paths gives a release
    // without images.
    for (std::size_t i = 0; i < paths.size(); ++i) r.images.push_back(Image{i == 0, images.url(paths[i]), 600, 600});
    return r;
  }

  FakeDiscogs api;
  FakeDiscogs images;
  test::TempFolder dir;
};

TEST_F(CoverTest, ToldApartBySignature) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<bool> want_png;  // absent: refused
  };
  // The cases sit on both sides of each limit: three JPEG bytes are enough and two are not, eight
  // PNG bytes are enough and seven are not.
  const Case cases[] = {
      {"three-byte JPEG start", "\xFF\xD8\xFF", false},
      {"JPEG", "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", false},
      {"PNG", kPng + "\x00\x00\x00\rIHDR", true},
      {"PNG signature alone", kPng, true},
      {"seven bytes of the PNG signature", kPng.substr(0, 7), std::nullopt},
      {"two bytes of a JPEG", "\xFF\xD8", std::nullopt},
      {"GIF", "GIF89a\x01\x00\x01\x00", std::nullopt},
      {"WebP", "RIFF\x24\x00\x00\x00WEBPVP8 ", std::nullopt},
      {"empty", "", std::nullopt},
  };
  const DiscogsClient c = client();
  int n = 0;
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    // Each case needs its own path, /images/0 to /images/8, because the client is shared and its
    // cache would otherwise answer with an earlier case's bytes.
    const std::string path = "/images/" + std::to_string(n++);
    // The content type says JPEG in every case, so a PNG or a refusal can only come from looking
    // at the bytes.
    images.answer(path, FakeAnswer::bytes(cs.bytes, "image/jpeg"));
    auto got = fetch_cover_art(c, with_images({path}));
    // This asks whether a value is present, not whether it is true: a JPEG holds false and goes on
    // to the checks below.
    if (!cs.want_png) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), "the Discogs image isn't a JPEG or PNG");
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->png, *cs.want_png);
    EXPECT_EQ(std::string(got->data.begin(), got->data.end()), cs.bytes);
  }
}

TEST_F(CoverTest, NoImageMakesNoRequest) {
  auto got = fetch_cover_art(client(), with_images({}));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "Discogs has no image for this release");
  EXPECT_EQ(api.request_count() + images.request_count(), 0U);
}

TEST_F(CoverTest, DownloadFailures) {
  // The body is 3 + 1,048,576 bytes, three over the limit set below. It starts like a JPEG, so the
  // size alone makes it fail.
  images.answer("/big.jpg", FakeAnswer::bytes("\xFF\xD8\xFF" + std::string(1'048'576, 'x')));
  const DiscogsClient c = client(1'048'576);

  auto big = fetch_cover_art(c, with_images({"/big.jpg"}));
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error(), "couldn't download it: Discogs response is too large (over 1 MB)");

  // Only the first image is tried; a 404 names the whole address of another host.
  images.answer("/second.jpg", FakeAnswer::bytes("\xFF\xD8\xFF"));
  // No answer is set up for /gone.jpg, which gives the 404. The second picture would pass if it
  // were tried.
  auto missing = fetch_cover_art(c, with_images({"/gone.jpg", "/second.jpg"}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "couldn't download it: not found on Discogs: " + images.url("/gone.jpg"));
  EXPECT_TRUE(images.requests_to("/second.jpg").empty());
  for (const auto& r : images.requests()) EXPECT_EQ(r.header("Authorization"), std::nullopt);
}

TEST_F(CoverTest, ALaterRunUsesTheCacheAlsoForARefusedPicture) {
  images.answer("/a.png", FakeAnswer::bytes(kPng + "rest", "image/png"));
  images.answer("/b.gif", FakeAnswer::bytes("GIF89a", "image/gif"));
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    // Each run builds a new client, so only the files in the shared folder carry over from the
    // first run to the second.
    const DiscogsClient c = client();
    auto png = fetch_cover_art(c, with_images({"/a.png"}));
    ASSERT_TRUE(png.has_value()) << png.error();
    EXPECT_TRUE(png->png);
    auto gif = fetch_cover_art(c, with_images({"/b.gif"}));
    ASSERT_FALSE(gif.has_value());
    EXPECT_EQ(gif.error(), "the Discogs image isn't a JPEG or PNG");
  }
  // One request over two runs shows that the second was served from the cache. The same holds for
  // the GIF, whose bytes are kept though the picture is refused each time.
  EXPECT_EQ(images.requests_to("/a.png").size(), 1U);
  EXPECT_EQ(images.requests_to("/b.gif").size(), 1U);
}

}  // namespace
}  // namespace varnalo::core::discogs
