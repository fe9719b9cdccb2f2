// The response cache where the system is POSIX: symbolic links in the cache's place, a
// FIFO, and failing or interleaved writes through the system-call seam.
#include "core/discogs/cache.h"

#include <gtest/gtest.h>

#include <expected>
#include <iterator>
#include <optional>
#include <utility>

#include <unistd.h>

#include "core/base/sys_calls_posix.h"
#include "core/discogs/client.h"
#include "tests/support/fake_discogs.h"
#include "tests/support/quick_client.h"
#include "tests/support/hostile_files.h"
#include "tests/support/sys_faults_posix.h"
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

// Drives the cache on a real folder: reading an entry, writing it, pruning, and fetching through a
// client that stores its answers. A write goes to the entry's name plus ".tmp" and then takes the
// entry's place, so the tests look at both names afterwards. Failures, and a second run acting in
// the middle of a write, come in through the table sys_calls() returns, and ScopedSysCalls must be
// set up before that table is changed. The second run is played by Intrusion, whose static fields
// each case sets anew before it writes.
const std::uint64_t kBodyCap = ClientSettings{}.max_body_bytes;

// Sets the modification time `age` before now.
void set_age(const fs::path& p, fs::file_time_type::duration age) {
  // Uses the file clock's own now(), as its epoch need not be that of the system clock.
  fs::last_write_time(p, fs::file_time_type::clock::now() - age);
}

TEST(CacheFreshness, ASymbolicLinkOrAFifoIsAMiss) {
  TempDir dir;
  const ResponseCache cache{dir.path(), 6h};
  // The target is fresh and readable, so the link itself is the sole reason for the miss below.
  write_file(dir.path() / "elsewhere.json", "{}");
  fs::create_symlink(dir.path() / "elsewhere.json", cache_file_path(cache, "discogs/releases/2", "json"));
  EXPECT_FALSE(read_cached(cache, "discogs/releases/2", "json", kBodyCap).has_value());

  // Nothing ever writes to this FIFO, so a read that waited for data would hang the test.
  test::make_hostile(test::Hostile::Fifo, cache_file_path(cache, "discogs/releases/1", "json"));
  EXPECT_FALSE(read_cached(cache, "discogs/releases/1", "json", 1000).has_value());
}

TEST(CacheWrite, NeverWritesThroughSymbolicLinks) {
  TempDir dir;
  const ResponseCache cache{dir.path(), 6h};
  const fs::path victim = dir.path() / "victim.txt";
  write_file(victim, "precious");

  // A link in the entry's place is replaced, not written through.
  const fs::path entry = cache_file_path(cache, "discogs/releases/4", "json");
  fs::create_symlink(victim, entry);
  ASSERT_TRUE(write_cached(cache, "discogs/releases/4", "json", "new").has_value());
  EXPECT_FALSE(fs::is_symlink(entry));
  EXPECT_EQ(read_file(entry), "new");
  EXPECT_EQ(read_file(victim), "precious");

  // A link in the temporary file's place fails the write.
  const fs::path other = cache_file_path(cache, "discogs/releases/5", "json");
  fs::create_symlink(victim, other.string() + ".tmp");
  // Unlike save_config, which clears whatever link it finds at the temporary name, the cache gives
  // up on this write and leaves the entry unmade.
  EXPECT_FALSE(write_cached(cache, "discogs/releases/5", "json", "new").has_value());
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_FALSE(fs::exists(other));
}

TEST(CacheWrite, AFailingWriteLeavesNoHalfWrittenFile) {
  for (const test::SysFault& fault : test::kWriteFaults) {
    SCOPED_TRACE(fault.name);
    TempDir dir;
    const ResponseCache cache{dir.path(), 6h};
    const fs::path entry = cache_file_path(cache, "discogs/releases/6", "json");
    // The older answer must outlive the failure, which shows that the entry isn't touched before
    // the new bytes are complete.
    write_file(entry, "older");
    std::expected<void, std::error_code> written;
    {
      ScopedSysCalls restore;
      fault.inject(sys_calls());
      written = write_cached(cache, "discogs/releases/6", "json", "a longer, newer answer");
    }
    ASSERT_FALSE(written.has_value());
    // Error codes are equal when both number and category match, so the errno must arrive in the
    // generic category.
    EXPECT_EQ(written.error(), std::error_code(fault.errno_value, std::generic_category()));
    EXPECT_EQ(read_file(entry), "older");
    // The one file is the entry: a failed cache write cleans up after itself, while a failed
    // save_config leaves its temporary file for the next save.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "no temporary file is left";
  }
}

// What another run does to the entry while this run is half-way through writing it.
struct Intrusion {
  // Static, because the table's write entry is set to a plain function, which can't carry a
  // pointer to the test's data.
  static inline const ResponseCache* cache = nullptr;
  // Null means no act is waiting, and writes then pass straight through.
  static inline void (*act)() = nullptr;
  static inline std::expected<void, std::error_code> other_run;

  // Writes half of the first block, lets the other run act, then goes on as usual.
  static ssize_t write(int fd, const void* buf, size_t count) {
    if (act == nullptr) return ::write(fd, buf, count);
    // Returns a short count, which write allows, so the caller has to come back for the rest. If
    // all 36 bytes of our answer come in one call, 18 are on disk when the other run acts.
    const ssize_t done = ::write(fd, buf, count / 2);
    // Clears act before calling it. The other run may write through this same function, and would
    // otherwise set itself off again without end.
    std::exchange(act, nullptr)();
    return done;
  }
  static fs::path entry() { return cache_file_path(*cache, "discogs/releases/8", "json"); }
  static fs::path temp() { return entry().string() + ".tmp"; }
};

TEST(CacheWrite, TwoRunsWritingOneEntryNeverMixTheirBytes) {
  const std::string ours = "{\"id\":8,\"title\":\"this run's answer\"}";
  struct Case {
    const char* name;
    void (*act)();
    bool other_run_writes;  // and is refused: our temporary file is there
    bool want_written;
    std::string want_entry;
    // Empty means that no temporary file may remain.
    std::optional<std::string> want_temp;
  };
  const Case cases[] = {
      {"it stores the same entry",
       [] { Intrusion::other_run = write_cached(*Intrusion::cache, "discogs/releases/8", "json", "{\"other\":1}"); },
       true, true, ours, std::nullopt},
      // As a run does that took our file for a killed run's leftover, or pruned it.
      {"it removes our temporary file and starts its own",
       [] {
         // On POSIX an open file outlives its name, so our remaining writes still succeed. The
         // loss can be noticed just by checking, before the rename, whose file now stands at the
         // temporary name.
         fs::remove(Intrusion::temp());
         write_file(Intrusion::temp(), "{\"oth");
       },
       false, false, "older", "{\"oth"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const ResponseCache cache{dir.path(), 6h};
    Intrusion::cache = &cache;
    Intrusion::act = c.act;
    // Back to success, so that an error left from an earlier case can't satisfy the check that the
    // second writer was refused.
    Intrusion::other_run = {};
    write_file(Intrusion::entry(), "older");
    std::expected<void, std::error_code> written;
    {
      ScopedSysCalls restore;
      sys_calls().write = Intrusion::write;
      written = write_cached(cache, "discogs/releases/8", "json", ours);
    }
    // If the hook never ran, the write had no rival and the checks below would prove nothing.
    EXPECT_EQ(Intrusion::act, nullptr) << "the other run acted";
    EXPECT_EQ(written.has_value(), c.want_written);
    EXPECT_EQ(read_file(Intrusion::entry()), c.want_entry) << "the entry holds one whole answer";
    EXPECT_EQ(fs::exists(Intrusion::temp()), c.want_temp.has_value());
    if (c.want_temp) EXPECT_EQ(read_file(Intrusion::temp()), *c.want_temp) << "the other run's file is not taken";
    if (c.other_run_writes) {
      EXPECT_FALSE(Intrusion::other_run.has_value()) << "the second writer skips";
      if (!Intrusion::other_run) EXPECT_EQ(Intrusion::other_run.error(), std::errc::file_exists);
    }
  }
}

TEST(CachePrune, AFolderOrALinkWithACacheNameIsLeftAlone) {
  TempDir dir;
  write_file(dir.path() / "other.json", "x");
  // Seven hours is past the six the cache allows, so age alone would condemn this file; it stays
  // because its name lacks the "discogs_" start. As the target of the link made below, it also
  // makes that link look stale to a check that follows it.
  set_age(dir.path() / "other.json", 7h);
  fs::create_directory(dir.path() / "discogs_folder.json");
  set_age(dir.path() / "discogs_folder.json", 7h);
  fs::create_symlink(dir.path() / "other.json", dir.path() / "discogs_link.json");
  prune_cache(ResponseCache{dir.path(), 6h});
  EXPECT_TRUE(fs::is_directory(dir.path() / "discogs_folder.json"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "discogs_link.json"));
  EXPECT_TRUE(fs::exists(dir.path() / "other.json"));
}

TEST(CachedRequestsWithFaults, AFailingCacheWriteStillAnswers) {
  FakeDiscogs fake;
  TempDir dir;
  ClientSettings settings = test::quick_client_settings(fake.base_url());
  // The cache folder doesn't exist yet, and with no older entry each turn of the loop has to ask
  // the server.
  settings.cache = ResponseCache{dir.path() / "cache", 6h};
  const auto entry = [&](std::string_view key) { return cache_file_path(*settings.cache, key, "json"); };
  fake.answer("/releases/13", FakeAnswer::json("{\"id\":13}"));
  const DiscogsClient c = build_client(settings);
  for (const test::SysFault& fault : test::kWriteFaults) {
    SCOPED_TRACE(fault.name);
    std::expected<std::string, DiscogsError> got;
    {
      ScopedSysCalls restore;
      fault.inject(sys_calls());
      got = get_text_cached(c, "discogs/releases/13", fake.url("/releases/13"));
    }
    // The cache is merely a help: when storing fails, the caller still gets the body and no error.
    ASSERT_TRUE(got.has_value()) << got.error().debug();
    EXPECT_EQ(*got, "{\"id\":13}");
    // symlink_status doesn't follow links, so even a dangling link left at the name would be
    // noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(entry("discogs/releases/13"))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(entry("discogs/releases/13").string() + ".tmp")));
  }
}

}  // namespace
}  // namespace varnalo::core::discogs
