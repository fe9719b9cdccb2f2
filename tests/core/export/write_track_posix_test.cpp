// Writing one track through a disk that changes a byte of what it is given, and a
// recording cut short between the write and the verification, put into the system-call
// seam.
#include "core/export/write_track.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/sys_calls_posix.h"
#include "tests/core/export/track_files.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::export_ {
namespace {

namespace stdfs = std::filesystem;
using track_files::export_options;
using track_files::make_job;
using varnalo::test::TempFolder;

TEST(WriteTrack, ABadWriteIsCaughtByVerification) {
  // A disk that silently changes one byte of what it is given.
  TempFolder dir;
  auto source = dir / "source.wav";
  test::write_file(source, test::audio::simple_wav(2, 44100, 16, track_files::test_signal(30000, 2, 16)));
  struct Case {
    const char* name;
    bool flac;
    std::string want_prefix;
  };
  const std::vector<Case> cases = {
      {"WAV", false,
       "verification failed for /final/Album/01 Song.wav: decoded audio differs from the source"},
      {"FLAC", true, "verification failed for /final/Album/01 Song.flac: Ill-formed FLAC stream: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedSysCalls restore;
    static int writes;
    static bool done;
    writes = 0;
    done = false;
    // The first large write after the one holding the header carries audio.
    sys_calls().write = [](int fd, const void* buf, size_t n) -> ssize_t {
      std::vector<uint8_t> copy(static_cast<const uint8_t*>(buf), static_cast<const uint8_t*>(buf) + n);
      if (++writes >= 2 && n >= 4096 && !done) {
        copy[n / 2] ^= 0x10;
        done = true;
      }
      return ::write(fd, copy.data(), n);
    };
    auto temp = dir / (c.flac ? ".01 Song.flac.part.flac" : ".01 Song.wav.part.wav");
    auto job = make_job(source, temp, 44100, 2, 0, 30000, {GainSpec::kUnchanged, 16, 1.0}, 16);
    auto r = write_track(job, export_options(c.flac), std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ExportError::Kind::Verify);
    EXPECT_TRUE(r.error().message().starts_with(c.want_prefix)) << r.error().message();
  }
}

TEST(WriteTrack, ARecordingThatFailsToReadDuringVerificationIsItsReadError) {
  // The recording is cut short after the writer has read it and before the verification
  // reads it again: the moment the track's audio reaches the disk.
  TempFolder dir;
  static stdfs::path source;
  source = dir / "source.wav";
  struct Case {
    const char* name;
    bool flac;
  };
  const std::vector<Case> cases = {{"WAV", false}, {"FLAC", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(source, test::audio::simple_wav(2, 44100, 16, track_files::test_signal(30000, 2, 16)));
    ScopedSysCalls restore;
    static bool done;
    done = false;
    sys_calls().write = [](int fd, const void* buf, size_t n) -> ssize_t {
      if (n >= 4096 && !done) {
        stdfs::resize_file(source, 44 + 1000);
        done = true;
      }
      return ::write(fd, buf, n);
    };
    auto temp = dir / (c.flac ? ".01 Song.flac.part.flac" : ".01 Song.wav.part.wav");
    auto job = make_job(source, temp, 44100, 2, 0, 30000, {GainSpec::kUnchanged, 16, 1.0}, 16);
    auto r = write_track(job, export_options(c.flac), std::nullopt);
    ASSERT_TRUE(done);
    ASSERT_FALSE(r);
    stdfs::remove(temp);
    EXPECT_EQ(r.error().kind, ExportError::Kind::Audio) << r.error().message();
    EXPECT_EQ(r.error().message(), core::path_text(source) + ": damaged audio file: the file ends early");
    EXPECT_TRUE(r.error().audio && r.error().audio->path == source);
  }
}

}  // namespace
}  // namespace varnalo::core::export_
