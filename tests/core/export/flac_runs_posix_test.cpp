// A FLAC track written run by run through a drive that changes what it is given, put
// into the system-call seam: the verification reads back what reached the disk.
#include "core/export/flac_runs.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/sys_calls_posix.h"
#include "core/export/write_track.h"
#include "tests/core/export/track_files.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::export_ {
namespace {

namespace stdfs = std::filesystem;
using track_files::read_bytes;
using varnalo::test::TempFolder;

// A drive that flips one bit of what it is given at one offset of the file, in the
// sequential writes or in the header's rewrite in place.
struct BitFlip {
  enum class Call { Write, Pwrite };
  static inline Call call = Call::Write;
  static inline uint64_t at = 0;
  static inline uint64_t written = 0;  // the sequential writes' offset

  static void install(Call c, uint64_t offset) {
    call = c;
    at = offset;
    written = 0;
    sys_calls().write = [](int fd, const void* buf, size_t count) -> ssize_t {
      std::vector<uint8_t> bytes(static_cast<const uint8_t*>(buf), static_cast<const uint8_t*>(buf) + count);
      if (call == Call::Write) flip(bytes, written);
      written += count;
      return ::write(fd, bytes.data(), count);
    };
    sys_calls().pwrite = [](int fd, const void* buf, size_t count, off_t offset) -> ssize_t {
      std::vector<uint8_t> bytes(static_cast<const uint8_t*>(buf), static_cast<const uint8_t*>(buf) + count);
      if (call == Call::Pwrite) flip(bytes, static_cast<uint64_t>(offset));
      return ::pwrite(fd, bytes.data(), count, offset);
    };
  }
  static void flip(std::vector<uint8_t>& bytes, uint64_t offset) {
    if (at >= offset && at < offset + bytes.size()) bytes[at - offset] ^= 0x10;
  }
};

TEST(FlacRuns, WhatReachesTheDiskIsWhatIsVerified) {
  TempFolder dir;
  auto source = dir / "source.wav";
  test::write_file(source, test::audio::simple_wav(2, 44100, 16, track_files::test_signal(200000, 2, 16)));
  // Three runs: two whole ones and a shorter last.
  auto job = track_files::make_job(source, dir / ".t.flac.part", 44100, 2, 3, 3 + 190000,
                                   {GainSpec::kUnchanged, 16, 1.0}, 16);
  job.path = "/final/01 Song.flac";
  job.ordinal = 2;
  ExportOptions options;
  options.flac = true;
  ASSERT_TRUE(write_track(job, options, std::nullopt));
  const std::vector<uint8_t> clean = read_bytes(job.temp_path);
  stdfs::remove(job.temp_path);
  const std::string title = "TITLE=Song";
  const auto tag_at = static_cast<uint64_t>(
      std::search(clean.begin(), clean.end(), title.begin(), title.end()) - clean.begin());
  ASSERT_LT(tag_at, 4096u);

  const std::string failed = "verification failed for /final/01 Song.flac: ";
  const std::string header = failed + "the metadata read back differs from what was written";
  struct Case {
    const char* name;
    BitFlip::Call call;
    uint64_t at;
    std::string want_prefix;
  };
  const std::vector<Case> cases = {
      {"audio of the first run", BitFlip::Call::Write, 60000, failed},
      {"audio of the last run", BitFlip::Call::Write, clean.size() - 500, failed},
      {"a tag, written before the frames", BitFlip::Call::Write, tag_at + title.size() - 1, header},
      {"STREAMINFO's minimum frame size, rewritten last", BitFlip::Call::Pwrite, 13, header},
      {"STREAMINFO's MD5, rewritten last", BitFlip::Call::Pwrite, 30, header},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedSysCalls restore;
    BitFlip::install(c.call, c.at);
    auto r = write_track(job, options, std::nullopt);
    stdfs::remove(job.temp_path);
    EXPECT_FALSE(r) << "committed";
    if (r) continue;
    EXPECT_EQ(r.error().kind, ExportError::Kind::Verify);
    EXPECT_TRUE(r.error().message().starts_with(c.want_prefix)) << r.error().message();
  }
}

}  // namespace
}  // namespace varnalo::core::export_
