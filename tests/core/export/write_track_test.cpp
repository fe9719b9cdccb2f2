// Writing one track: the decoded output equals the source range (cut independently by
// sox), the refusals before anything is created, and the errors: a file's name its final
// path, a recording's its own.
#include "core/export/write_track.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/sys_calls_posix.h"
#include "tests/core/export/export_test_util.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/installed.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::export_ {
namespace {

namespace stdfs = std::filesystem;
using testing::export_options;
using testing::make_job;
using testing::quote;
using testing::read_bytes;
using testing::run_command;
using varnalo::test::TempFolder;

// The source's frames [start, end) as raw little-endian samples, cut by sox.
std::vector<uint8_t> sox_cut(const stdfs::path& source, uint64_t start, uint64_t end, int bits,
                             const TempFolder& dir) {
  auto raw = dir / "cut.raw";
  auto r = run_command("sox " + quote(source) + " -t raw -e signed -b " + std::to_string(bits) +
                       " -L " + quote(raw) + " trim " + std::to_string(start) + "s =" +
                       std::to_string(end) + "s");
  EXPECT_EQ(r.status, 0) << r.out;
  return read_bytes(raw);
}

std::vector<uint8_t> decoded_raw(const stdfs::path& file, bool flac, int bits,
                                 const TempFolder& dir) {
  auto raw = dir / "out.raw";
  std::string cmd = flac ? "flac -d -s -f --force-raw-format --endian=little --sign=signed -o " +
                               quote(raw) + " " + quote(file)
                         : "sox " + quote(file) + " -t raw -e signed -b " + std::to_string(bits) +
                               " -L " + quote(raw);
  auto r = run_command(cmd);
  EXPECT_EQ(r.status, 0) << r.out;
  return read_bytes(raw);
}

struct RangeCase {
  const char* name;
  bool flac;
  uint16_t channels;
  uint16_t bits;
  uint64_t start, end;
};

TEST(WriteTrack, OutputEqualsTheSourceRangeSampleForSample) {
  if (!test::require_programs({"sox", "flac"})) return;
  TempFolder dir;
  const std::vector<RangeCase> cases = {
      {"FLAC 16-bit stereo, across read blocks", true, 2, 16, 1234, 150000},
      {"FLAC 24-bit mono", true, 1, 24, 0, 50001},
      {"FLAC one frame", true, 2, 16, 99, 100},
      {"WAV 16-bit stereo", false, 2, 16, 70000, 140000},
      {"WAV 24-bit mono, odd bytes", false, 1, 24, 5, 12346},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = dir / "source.wav";
    test::write_file(source,
                     test::audio::simple_wav(c.channels, 48000, c.bits, testing::test_signal(160000, c.channels, c.bits)));
    auto temp = dir / (c.flac ? ".01 Song.flac.part.flac" : ".01 Song.wav.part.wav");
    auto job = make_job(source, temp, 48000, c.channels, c.start, c.end,
                        {GainSpec::kUnchanged, c.bits, 1.0}, c.bits);
    auto r = write_track(job, export_options(c.flac), std::nullopt);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(decoded_raw(temp, c.flac, c.bits, dir) == sox_cut(source, c.start, c.end, c.bits, dir));
    if (c.flac) {
      auto t = run_command("flac -t -s " + quote(temp));
      EXPECT_EQ(t.status, 0) << t.out;
    }
    EXPECT_FALSE(stdfs::exists(job.path));
    stdfs::remove(temp);
  }
}

TEST(WriteTrack, FloatSourceBecomesDithered24BitFlacAndVerifies) {
  if (!test::require_programs({"flac"})) return;
  TempFolder dir;
  auto source = dir / "float.wav";
  std::vector<float> samples;
  for (int i = 0; i < 30000; ++i) samples.push_back(0.8f * std::sin(float(i) * 0.01f));
  testing::write_float_wav(source, 96000, 2, samples);
  auto temp = dir / ".t.flac.part.flac";
  auto job = make_job(source, temp, 96000, 2, 0, 15000,
                      {GainSpec::kRequantize, 24, 8388608.0 * 0.5}, 24);
  job.ordinal = 7;
  ASSERT_TRUE(write_track(job, export_options(true), std::nullopt));
  auto t = run_command("flac -t -s " + quote(temp));
  EXPECT_EQ(t.status, 0) << t.out;
}

TEST(WriteTrack, FloatWavKeepsNaNBitPatterns) {
  TempFolder dir;
  auto source = dir / "float.wav";
  std::vector<float> samples(2000, 0.25f);
  samples[10] = std::numeric_limits<float>::quiet_NaN();
  samples[11] = -0.0f;
  testing::write_float_wav(source, 44100, 1, samples);
  auto temp = dir / ".t.wav.part.wav";
  auto job = make_job(source, temp, 44100, 1, 0, 2000, {GainSpec::kUnchanged, 0, 1.0}, 32, true);
  auto r = write_track(job, export_options(false), std::nullopt);
  ASSERT_TRUE(r) << r.error().message();
  auto bytes = read_bytes(temp);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 58, bytes.begin() + 58 + 8000),
            [&] {
              std::vector<uint8_t> want(8000);
              std::memcpy(want.data(), samples.data(), 8000);
              return want;
            }());
}

TEST(WriteTrack, Refusals) {
  TempFolder dir;
  auto source = dir / "source.wav";
  test::write_file(source, test::audio::simple_wav(2, 44100, 16, testing::test_signal(10000, 2, 16)));
  struct Case {
    const char* name;
    bool flac;
    uint64_t start, end;
    ExportError::Kind kind;
    std::string want;
    bool file_left;
  };
  const std::vector<Case> cases = {
      {"empty FLAC track", true, 500, 500, ExportError::Kind::Encode,
       "could not encode /final/Album/01 Song.flac: the track is empty", false},
      {"empty WAV track, end below start", false, 600, 500, ExportError::Kind::Encode,
       "could not encode /final/Album/01 Song.wav: the track is empty", false},
      {"recording ends before the track", true, 9000, 12000, ExportError::Kind::Audio,
       source.string() + ": damaged audio file: the file ends before the track does", true},
      {"start past the recording", false, 20000, 30000, ExportError::Kind::Audio,
       source.string() + ": damaged audio file: can't seek to frame 20000 of 10000", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto temp = dir / (c.flac ? ".01 Song.flac.part.flac" : ".01 Song.wav.part.wav");
    stdfs::remove(temp);
    auto job = make_job(source, temp, 44100, 2, c.start, c.end, {GainSpec::kUnchanged, 16, 1.0}, 16);
    job.frames = 0;
    auto r = write_track(job, export_options(c.flac), std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().message(), c.want);
    EXPECT_EQ(stdfs::exists(temp), c.file_left);
  }
}

TEST(WriteTrack, ABadWriteIsCaughtByVerification) {
  // A disk that silently changes one byte of what it is given.
  TempFolder dir;
  auto source = dir / "source.wav";
  test::write_file(source, test::audio::simple_wav(2, 44100, 16, testing::test_signal(30000, 2, 16)));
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
    test::write_file(source, test::audio::simple_wav(2, 44100, 16, testing::test_signal(30000, 2, 16)));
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
    EXPECT_EQ(r.error().message(), source.string() + ": damaged audio file: the file ends early");
    EXPECT_TRUE(r.error().audio && r.error().audio->path == source);
  }
}

}  // namespace
}  // namespace varnalo::core::export_
