// The response cache: file names, freshness by modification time, writing through the
// temporary name, pruning, and the cached requests against the fake service.
#include "core/discogs/cache.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <expected>
#include <optional>
#include <utility>

#include "core/base/path_text.h"
#include "core/discogs/client.h"
#include "core/discogs/utf8.h"
#include "tests/support/fake_discogs.h"
#include "tests/support/quick_client.h"
#include "tests/support/hostile_files.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::discogs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeAnswer;
using test::FakeDiscogs;

using TempDir = test::TempFolder;
using test::read_file;
using test::write_file;

// The client's default body limit, passed as the read cap where a test is not about size, so that
// its small entries are not refused for their length.
const std::uint64_t kBodyCap = ClientSettings{}.max_body_bytes;

// The temporary name beside a cache file.
fs::path temporary_of(const fs::path& file) {
  // `+=` on a path appends to the last name without a separator, so `x.json` becomes `x.json.tmp`;
  // `/=` would name a file inside a folder `x.json`.
  fs::path temp = file;
  temp += ".tmp";
  return temp;
}

// Sets the modification time `age` before now (a negative age lies in the future).
void set_age(const fs::path& p, fs::file_time_type::duration age) {
  // The file has to exist by now, since last_write_time throws on a missing path. Subtracting an
  // age of -1h gives a time one hour ahead.
  fs::last_write_time(p, fs::file_time_type::clock::now() - age);
}

// The file names of cached images come from this hash, so a changed result would make every stored
// image a miss. The pinned values keep the names the same from build to build.
TEST(CacheNames, Fnv1a64KnownValues) {
  EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(fnv1a_64("foobar"), 0x85944171f73967e8ULL);
}

// One underscore replaces a whole character, not a byte: a two-byte letter gives one, while two
// stray bytes that form no character give two. ASCII letters, digits and hyphens stay. Different
// keys can share a name, as a dot and a space both become an underscore, so keys must differ in
// more than that.
TEST(CacheNames, SanitizeKey) {
  struct Case {
    const char* name;
    std::string key;
    std::string want;
  };
  // One literal below is split before its digit 5, because a hex escape takes in every hex digit
  // that follows it and would swallow the 5.
  const Case cases[] = {
      {"release", "discogs/releases/12", "discogs_releases_12"},
      {"dots and hyphens", "a-b.c d", "a-b_c_d"},
      {"two-byte letter", "k\xC3\xB6ln", "k_ln"},
      {"three-byte sign", "\xE2\x82\xAC" "5", "_5"},
      {"four-byte character", "x\xF0\x9F\x98\x80y", "x_y"},
      {"stray bytes one each", "a\xFF\xFE", "a__"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sanitize_cache_key(c.key), c.want);
  }
}

// The slashes of a key become underscores, so an entry lies directly in the cache folder and needs
// no subfolder. The extension is added after the key has been made into a name.
TEST(CacheNames, FilePathInTheFolder) {
  const ResponseCache cache{"/var/cache/v", 6h};
  EXPECT_EQ(cache_file_path(cache, "discogs/releases/12", "json"), fs::path("/var/cache/v/discogs_releases_12.json"));
  EXPECT_EQ(cache_file_path(cache, "discogs/images/00ab12cd34ef5678", "bin"),
            fs::path("/var/cache/v/discogs_images_00ab12cd34ef5678.bin"));
}

// An entry's age is judged by its modification time against the ttl. A time in the future counts
// as fresh whatever the ttl, even a ttl of zero. The 5 h 59 min case leaves a minute for a slow
// machine; the 6 h 1 s case can only grow older while the test runs.
TEST(CacheFreshness, ByModificationTime) {
  struct Case {
    const char* name;
    std::chrono::seconds ttl;
    fs::file_time_type::duration age;  // negative: modified in the future
    bool want_hit;
  };
  const Case cases[] = {
      {"5 h 59 min of 6 h", 6h, 5h + 59min, true},
      {"6 h 1 s of 6 h", 6h, 6h + 1s, false},
      {"future, 6 h", 6h, -1h, true},
      {"ttl zero, a second old", 0s, 1s, false},
      {"ttl zero, future", 0s, -1h, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const ResponseCache cache{dir.path(), c.ttl};
    const fs::path file = cache_file_path(cache, "discogs/releases/1", "json");
    write_file(file, "{\"id\":1}");
    // The age is set after the write, because writing the file puts its time back to now.
    set_age(file, c.age);
    const auto got = read_cached(cache, "discogs/releases/1", "json", kBodyCap);
    EXPECT_EQ(got.has_value(), c.want_hit);
    if (c.want_hit) EXPECT_EQ(*got, "{\"id\":1}");
    EXPECT_TRUE(fs::exists(file)) << "a read never deletes";
  }
}

// A symbolic link: cache_posix_test.cpp.
TEST(CacheFreshness, MissingFolderIsAMiss) {
  TempDir dir;
  // The folder was not made, so the read has to give an empty result and must not let a file
  // system exception out.
  EXPECT_FALSE(read_cached(ResponseCache{dir.path() / "none", 6h}, "discogs/releases/1", "json", kBodyCap).has_value());
}

// A folder under the entry's name and a file past the cap give the same empty result as a missing
// file, so a caller handles them all by asking the service.
TEST(CacheFreshness, WhatIsNotARegularFileOrPastTheCapIsAMiss) {
  using test::Hostile;
  for (const auto& [name, kind] : {std::pair{"folder", Hostile::Folder}, std::pair{"oversize", Hostile::Oversize}}) {
    SCOPED_TRACE(name);
    TempDir dir;
    const ResponseCache cache{dir.path(), 6h};
    make_hostile(kind, cache_file_path(cache, "discogs/releases/1", "json"), "{}", 1000);
    EXPECT_FALSE(read_cached(cache, "discogs/releases/1", "json", 1000).has_value());
  }
  TempDir dir;
  const ResponseCache cache{dir.path(), 6h};
  // The boundary case: 1000 bytes against a cap of 1000 still come back whole, so the cap is
  // inclusive.
  write_file(cache_file_path(cache, "discogs/releases/1", "json"), std::string(1000, ' '));
  EXPECT_EQ(read_cached(cache, "discogs/releases/1", "json", 1000), std::string(1000, ' ')) << "the cap itself is kept";
}

// Neither `a` nor `a/b` exists at first, so the write has to make both levels.
TEST(CacheWrite, ThroughTheTemporaryNameIntoNewFolders) {
  TempDir dir;
  const ResponseCache cache{dir.path() / "a" / "b", 6h};
  ASSERT_TRUE(write_cached(cache, "discogs/releases/3", "json", "first").has_value());
  // The second write needs the temporary name free again: a fresh file left there by the first
  // would make it fail with file_exists, as the next test shows. It also has to replace an entry
  // that already exists.
  ASSERT_TRUE(write_cached(cache, "discogs/releases/3", "json", "second").has_value());
  const fs::path file = cache_file_path(cache, "discogs/releases/3", "json");
  EXPECT_EQ(read_file(file), "second");
  EXPECT_FALSE(fs::exists(temporary_of(file)));
  EXPECT_EQ(read_cached(cache, "discogs/releases/3", "json", kBodyCap), "second");
}

// A temporary file beside the entry marks a write in progress. While its time is close to now,
// before or after, a second writer gives up; further away it counts as abandoned and is taken
// over. The cases place the limit between 4 and 6 minutes in the past, and between a minute and an
// hour in the future. Without the future rule, a file stamped an hour ahead by a wrong clock would
// block the entry for over an hour.
TEST(CacheWrite, AnotherRunsTemporaryFileIsLeftAloneUntilStale) {
  struct Case {
    const char* name;
    fs::file_time_type::duration age;  // of the planted temporary file; negative: in the future
    bool want_written;
  };
  const Case cases[] = {
      {"being written now", 0s, false},
      {"last written 4 min ago", 4min, false},
      {"a minute in the future", -1min, false},
      {"untouched for 6 min", 6min, true},
      {"an hour in the future", -1h, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const ResponseCache cache{dir.path(), 6h};
    const fs::path entry = cache_file_path(cache, "discogs/releases/7", "json");
    const fs::path temp = temporary_of(entry);
    write_file(entry, "older");
    // Text broken off in the middle, so that the file of the other run can be told from anything
    // this write produces.
    write_file(temp, "{\"id\":7,\"tit");
    set_age(temp, c.age);
    const auto written = write_cached(cache, "discogs/releases/7", "json", "{\"id\":7}");
    // This has to be an ASSERT: the branches below rely on the outcome, and error() may not be
    // asked of a write that succeeded.
    ASSERT_EQ(written.has_value(), c.want_written);
    if (c.want_written) {
      EXPECT_EQ(read_file(entry), "{\"id\":7}");
      EXPECT_FALSE(fs::exists(temp));
    } else {
      EXPECT_EQ(written.error(), std::errc::file_exists);
      EXPECT_EQ(read_file(entry), "older");
      EXPECT_EQ(read_file(temp), "{\"id\":7,\"tit") << "another run's temporary file is not touched";
    }
  }
}

// The cache folder's path is taken by a plain file, so no folder can be made there. The failure
// has to come back as a result and not as an exception.
TEST(CacheWrite, FolderThatIsAFileFails) {
  TempDir dir;
  write_file(dir.path() / "plain", "x");
  EXPECT_FALSE(write_cached(ResponseCache{dir.path() / "plain", 6h}, "discogs/releases/1", "json", "{}").has_value());
}

// A file goes when its name and its age both allow it: a prefix `discogs_` or `musicbrainz_`, an
// ending `.json` or `.bin` with or without `.tmp`, and a time further back than the ttl.
TEST(CachePrune, DeletesOnlyStaleCacheFiles) {
  struct Entry {
    const char* name;
    fs::file_time_type::duration age;
    bool want_kept;
  };
  // The ttl is 6 h, so what is kept at 7 h is kept for its name alone. The last two have cache
  // names and stay for their age: one hour old, and one hour ahead.
  const Entry entries[] = {
      {"discogs_releases_12.json", 7h, false},
      {"discogs_search_00ab12cd34ef5678.json.tmp", 7h, false},
      {"musicbrainz_x.bin", 7h, false},
      {"discogs_images_1.bin.tmp", 7h, false},
      {"other.json", 7h, true},
      {"discogs_notes.txt", 7h, true},
      {"discogs_releases_1.json.bak", 7h, true},
      {"xdiscogs_releases_1.json", 7h, true},
      {"discogs_releases_13.json", 1h, true},
      {"discogs_releases_14.json", -1h, true},
  };
  TempDir dir;
  // All the files lie in one folder and are pruned in one call, so a kept file must not end the
  // walk early.
  for (const Entry& e : entries) {
    write_file(dir.path() / e.name, "x");
    set_age(dir.path() / e.name, e.age);
  }
  // What is not a regular file (a folder, a link) under a cache name: cache_posix_test.cpp
  // and cache_windows_test.cpp.

  prune_cache(ResponseCache{dir.path(), 6h});
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(fs::exists(dir.path() / e.name), e.want_kept);
  }
}

// With a ttl of zero, a file one second old is deleted while one stamped a minute ahead stays, the
// same rule that reads follow.
TEST(CachePrune, TtlZeroAndMissingFolder) {
  TempDir dir;
  write_file(dir.path() / "discogs_releases_1.json", "x");
  set_age(dir.path() / "discogs_releases_1.json", 1s);
  write_file(dir.path() / "discogs_releases_2.json", "x");
  set_age(dir.path() / "discogs_releases_2.json", -1min);
  prune_cache(ResponseCache{dir.path(), 0s});
  EXPECT_FALSE(fs::exists(dir.path() / "discogs_releases_1.json"));
  EXPECT_TRUE(fs::exists(dir.path() / "discogs_releases_2.json"));

  // Pruning a folder that does not exist has to return quietly and must not create it.
  prune_cache(ResponseCache{dir.path() / "missing", 0s});
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

// The index counts the good bytes before the fault, and the length counts the bytes that still
// fitted the character. One letter, a three-byte lead, one good continuation and then an x give 2
// bytes from index 1. A second byte that its lead does not allow leaves a length of 1. Text that
// ends inside a character is called incomplete instead, without a length.
TEST(Utf8Faults, DescribeTheBadSequence) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"valid mixed", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", std::nullopt},
      {"stray continuation", "ab\x80" "cd", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"byte FF", "\xFF", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"overlong two-byte lead", "\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"three-byte lead then ASCII", "a\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"four-byte lead, two good, then ASCII", "\xF0\x9F\x98x", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"surrogate", "ok\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"overlong three-byte", "\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"lead F5", "\xF5\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ends inside a two-byte character", "abc\xC3", "incomplete utf-8 byte sequence from index 3"},
      {"ends inside a four-byte character", "\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fault = check_utf8(c.bytes);
    // Once both sides agree on whether there is a fault, a fault below implies an expected text,
    // so reading `*c.want` is valid.
    ASSERT_EQ(fault.has_value(), c.want.has_value());
    if (fault) EXPECT_EQ(detail::describe_utf8_error(*fault), *c.want);
  }
}

// Gives each test its own service, folder and cache. The client and entry() use the same `cache`,
// so a test looks at the very files the client reads and writes.
class CachedRequests : public testing::Test {
 protected:
  // An interval of zero turns pacing off, so a test that makes two requests does not wait between
  // them.
  DiscogsClient client(bool with_cache = true, std::chrono::milliseconds interval = 0ms) {
    ClientSettings s = test::quick_client_settings(fake.base_url());
    s.min_interval = interval;
    if (with_cache) s.cache = cache;
    return build_client(std::move(s));
  }
  fs::path entry(std::string_view key, std::string_view ext = "json") const { return cache_file_path(cache, key, ext); }

  FakeDiscogs fake;
  TempDir dir;
  // Declared after `dir` because its initializer reads the path, and members are initialized in
  // the order of declaration. The subfolder does not exist at the start, so a first store has to
  // create it.
  ResponseCache cache{dir.path() / "cache", 6h};
};

TEST_F(CachedRequests, TextIsStoredAndServedWithoutARequestOrPacing) {
  fake.answer("/releases/7", FakeAnswer::json("{\"id\":7}"));
  // A paced second request would wait an hour; a cache hit does not pace.
  const DiscogsClient c = client(true, std::chrono::hours(1));
  // The first round fetches and stores; the second has to be answered from the file, which the
  // single counted request below confirms.
  for (int i = 0; i < 2; ++i) {
    auto got = get_text_cached(c, "discogs/releases/7", fake.url("/releases/7"));
    ASSERT_TRUE(got.has_value()) << got.error().debug();
    EXPECT_EQ(*got, "{\"id\":7}");
  }
  EXPECT_EQ(fake.request_count(), 1U);
  EXPECT_EQ(read_file(entry("discogs/releases/7")), "{\"id\":7}");
}

// The last case is a minute old and so fresh by time; its content alone sends the client to the
// service. In both refetching cases the new answer also takes the old file's place.
TEST_F(CachedRequests, StaleOrNonUtf8EntriesAreFetchedAgainAndReplaced) {
  struct Case {
    const char* name;
    std::string cached;
    fs::file_time_type::duration age;
    bool want_request;
  };
  const Case cases[] = {
      {"fresh", "old", 5h + 59min, false},
      {"stale", "old", 6h + 1s, true},
      {"not UTF-8", "o\xFF" "d", 1min, true},
  };
  fake.answer("/releases/8", FakeAnswer::json("new"));
  const DiscogsClient c = client();
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    // The cases share one service, so its log is emptied for the count below to cover this case
    // alone.
    fake.clear_requests();
    fs::create_directories(cache.dir);
    write_file(entry("discogs/releases/8"), cs.cached);
    set_age(entry("discogs/releases/8"), cs.age);
    auto got = get_text_cached(c, "discogs/releases/8", fake.url("/releases/8"));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(fake.request_count(), cs.want_request ? 1U : 0U);
    EXPECT_EQ(*got, cs.want_request ? "new" : cs.cached);
    EXPECT_EQ(read_file(entry("discogs/releases/8")), cs.want_request ? "new" : cs.cached);
  }
}

// The index in the message is that of the check on the body: `{`, a quote and `a` come before the
// bad byte, hence index 3. As nothing is stored, the second case, under the same key, reaches the
// service again.
TEST_F(CachedRequests, NonUtf8AnswerIsToldAsSuchAndNotStored) {
  struct Case {
    const char* name;
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {"bad byte", "{\"a\xFF\"}",
       "Discogs sent a reply that is not UTF-8 text: invalid utf-8 sequence of 1 bytes from index 3"},
      {"ends inside a character", "{}\xE2\x82",
       "Discogs sent a reply that is not UTF-8 text: incomplete utf-8 byte sequence from index 2"},
  };
  const DiscogsClient c = client();
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    fake.answer("/releases/9", FakeAnswer::json(cs.body));
    auto got = get_text_cached(c, "discogs/releases/9", fake.url("/releases/9"));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, DiscogsError::Kind::NotText);
    EXPECT_EQ(got.error().message(), cs.want);
    EXPECT_FALSE(fs::exists(entry("discogs/releases/9")));
  }
}

// The cache checks for UTF-8 and nothing more, so a web page sent with a success status is kept
// like a release. A caller has to parse a hit as carefully as a live reply.
TEST_F(CachedRequests, AnyValidTextIsStoredButErrorsAreNot) {
  fake.answer("/releases/10", FakeAnswer::json("<html>maintenance</html>"));
  fake.answer("/releases/11", FakeAnswer::status_only(404, "gone"));
  const DiscogsClient c = client();
  ASSERT_TRUE(get_text_cached(c, "discogs/releases/10", fake.url("/releases/10")).has_value());
  EXPECT_EQ(read_file(entry("discogs/releases/10")), "<html>maintenance</html>");
  auto missing = get_text_cached(c, "discogs/releases/11", fake.url("/releases/11"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "not found on Discogs: /releases/11");
  EXPECT_FALSE(fs::exists(entry("discogs/releases/11")));
}

// An entry that would be a hit lies under the key, yet both calls go to the service and the file
// keeps its old text.
TEST_F(CachedRequests, WithoutACacheNothingIsReadOrWritten) {
  fake.answer("/releases/12", FakeAnswer::json("live"));
  fs::create_directories(cache.dir);
  write_file(entry("discogs/releases/12"), "cached");
  const DiscogsClient c = client(false);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(get_text_cached(c, "discogs/releases/12", fake.url("/releases/12")), "live");
  EXPECT_EQ(fake.request_count(), 2U);
  EXPECT_EQ(read_file(entry("discogs/releases/12")), "cached");
}

TEST_F(CachedRequests, ImageBytesByAddressHash) {
  // The length is given because the bytes contain a zero, at which a plain literal would end. They
  // are not valid UTF-8 either, so the check made for text must not apply to images.
  const std::string png("\x89PNG\r\n\x1A\n\xFF\x00\xFE", 11);
  fake.answer("/images/a.png", FakeAnswer::bytes(png, "image/png"));
  const DiscogsClient c = client();
  const std::string address = fake.url("/images/a.png");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(get_bytes_cached(c, address), png);
  EXPECT_EQ(fake.request_count(), 1U);
  // Padded to 16 hex digits, so a hash with leading zeros gives a name of the same length: 19
  // fixed characters and 16 digits make 35.
  const std::string key = fmt::format("discogs/images/{:016x}", fnv1a_64(address));
  EXPECT_EQ(read_file(entry(key, "bin")), png);
  EXPECT_EQ(name_text(entry(key, "bin")).size(), std::string("discogs_images_.bin").size() + 16);
}

}  // namespace
}  // namespace varnalo::core::discogs
