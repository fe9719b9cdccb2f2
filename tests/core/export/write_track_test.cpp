// Writing one track: the decoded output equals the source range (cut independently by
// sox), the refusals before anything is created, and the errors: a file's name its final
// path, a recording's its own.
#include "core/export/write_track.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/path_text.h"
#include "tests/core/export/track_files.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::export_ {
namespace {

namespace stdfs = std::filesystem;
using track_files::export_options;
using track_files::make_job;
using track_files::quote;
using track_files::read_bytes;
using track_files::require_programs;
using track_files::run_command;
using varnalo::test::TempFolder;

// The source's frames [start, end) as raw little-endian samples, cut by sox.
std::vector<uint8_t> sox_cut(const stdfs::path& source, uint64_t start, uint64_t end, int bits,
                             const TempFolder& dir) {
  auto raw = dir / "cut.raw";
  // The equals sign makes the second trim position count from the start of the recording; without
  // it, it would be a length. Positions 1234 and 150000 thus give 148766 frames. The s suffix
  // makes sox count samples, not seconds.
  auto r = run_command("sox " + quote(source) + " -t raw -e signed -b " + std::to_string(bits) +
                       " -L " + quote(raw) + " trim " + std::to_string(start) + "s =" +
                       std::to_string(end) + "s");
  // A gtest ASSERT can't be used in a function that returns a value, so a failed command is
  // recorded here and the comparison in the caller goes on.
  EXPECT_EQ(r.status, 0) << r.out;
  return read_bytes(raw);
}

std::vector<uint8_t> decoded_raw(const stdfs::path& file, bool flac, int bits,
                                 const TempFolder& dir) {
  // FLAC files are decoded by the flac program and WAV files by sox, both into headerless signed
  // little-endian samples that match the form sox_cut returns. The bit depth is passed only to
  // sox, since flac writes the depth of the stream. The -f lets flac overwrite the out.raw of an
  // earlier row.
  auto raw = dir / "out.raw";
  std::string cmd = flac ? "flac -d -s -f --force-raw-format --endian=little --sign=signed -o " +
                               quote(raw) + " " + quote(file)
                         : "sox " + quote(file) + " -t raw -e signed -b " + std::to_string(bits) +
                               " -L " + quote(raw);
  auto r = run_command(cmd);
  EXPECT_EQ(r.status, 0) << r.out;
  return read_bytes(raw);
}

// The range is half open: end is the first frame not in the track, so 99 to 100 is a single frame.
struct RangeCase {
  const char* name;
  bool flac;
  uint16_t channels;
  uint16_t bits;
  uint64_t start, end;
};

TEST(WriteTrack, OutputEqualsTheSourceRangeSampleForSample) {
  if (!require_programs({"sox", "flac"})) return;
  TempFolder dir;
  // The last row takes 12341 frames of 3 bytes, 37023 in all. The odd count makes the writer add a
  // pad byte, which must not come back as audio.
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
                     test::audio::simple_wav(c.channels, 48000, c.bits, track_files::test_signal(160000, c.channels, c.bits)));
    auto temp = dir / (c.flac ? ".01 Song.flac.part.flac" : ".01 Song.wav.part.wav");
    // With an unchanged gain and equal bit depths, the output can be compared byte for byte.
    auto job = make_job(source, temp, 48000, c.channels, c.start, c.end,
                        {GainSpec::kUnchanged, c.bits, 1.0}, c.bits);
    auto r = write_track(job, export_options(c.flac), std::nullopt);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(decoded_raw(temp, c.flac, c.bits, dir) == sox_cut(source, c.start, c.end, c.bits, dir));
    if (c.flac) {
      // This makes flac check the stream's own checksums too, which the comparison of decoded
      // bytes does not cover.
      auto t = run_command("flac -t -s " + quote(temp));
      EXPECT_EQ(t.status, 0) << t.out;
    }
    // write_track leaves its result at the temporary path and creates nothing at the final one.
    EXPECT_FALSE(stdfs::exists(job.path));
    // Rows of the same format share this name, and an entry left there would stop the next file
    // from being created.
    stdfs::remove(temp);
  }
}

TEST(WriteTrack, FloatSourceBecomesDithered24BitFlacAndVerifies) {
  if (!require_programs({"flac"})) return;
  TempFolder dir;
  auto source = dir / "float.wav";
  std::vector<float> samples;
  // The 30000 values are interleaved stereo, so they make the 15000 frames the job asks for.
  for (int i = 0; i < 30000; ++i) samples.push_back(0.8f * std::sin(float(i) * 0.01f));
  track_files::write_float_wav(source, 96000, 2, samples);
  auto temp = dir / ".t.flac.part.flac";
  // The scale is half of 24-bit full scale, so the 0.8 peak lands near 3355443 and can't clip.
  // Dither changes the samples, so none are compared here: the test relies on write_track's own
  // verification and on flac.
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
  // A NaN is unequal to itself and -0.0 equals 0.0, so a comparison of float values would fail on
  // the first and miss a lost sign on the second. That is why the bytes are compared below.
  samples[10] = std::numeric_limits<float>::quiet_NaN();
  samples[11] = -0.0f;
  track_files::write_float_wav(source, 44100, 1, samples);
  auto temp = dir / ".t.wav.part.wav";
  auto job = make_job(source, temp, 44100, 1, 0, 2000, {GainSpec::kUnchanged, 0, 1.0}, 32, true);
  auto r = write_track(job, export_options(false), std::nullopt);
  ASSERT_TRUE(r) << r.error().message();
  auto bytes = read_bytes(temp);
  // Samples start at byte 58 in a float file, and 2000 of them take 8000 bytes. The file may be
  // longer because tag chunks can follow.
  ASSERT_GE(bytes.size(), 58 + 8000u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 58, bytes.begin() + 58 + 8000),
            [&] {
              // memcpy keeps each bit pattern in the machine's own byte order, which is the file's
              // order on a little-endian machine.
              std::vector<uint8_t> want(8000);
              std::memcpy(want.data(), samples.data(), 8000);
              return want;
            }());
}

TEST(WriteTrack, Refusals) {
  TempFolder dir;
  auto source = dir / "source.wav";
  test::write_file(source, test::audio::simple_wav(2, 44100, 16, track_files::test_signal(10000, 2, 16)));
  struct Case {
    const char* name;
    bool flac;
    uint64_t start, end;
    ExportError::Kind kind;
    std::string want;
    bool file_left;
  };
  // The source has 10000 frames. The track from 9000 to 12000 therefore starts well and runs out
  // after 1000 frames, when its file already exists and stays behind. The other rows leave no
  // file. In the second row, end minus start would wrap to a huge unsigned length.
  const std::vector<Case> cases = {
      {"empty FLAC track", true, 500, 500, ExportError::Kind::Encode,
       "could not encode /final/Album/01 Song.flac: the track is empty", false},
      {"empty WAV track, end below start", false, 600, 500, ExportError::Kind::Encode,
       "could not encode /final/Album/01 Song.wav: the track is empty", false},
      {"recording ends before the track", true, 9000, 12000, ExportError::Kind::Audio,
       core::path_text(source) + ": damaged audio file: the file ends before the track does", true},
      {"start past the recording", false, 20000, 30000, ExportError::Kind::Audio,
       core::path_text(source) + ": damaged audio file: can't seek to frame 20000 of 10000", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto temp = dir / (c.flac ? ".01 Song.flac.part.flac" : ".01 Song.wav.part.wav");
    // Starting without a file lets the last check tell what this row alone left behind.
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

}  // namespace
}  // namespace varnalo::core::export_
