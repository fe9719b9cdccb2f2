// The FLAC writer: STREAMINFO bytes, frames and block sizes, the MD5, checked against
// the reference tools (flac -t, flac -a, metaflac) and libFLAC's decoder.
#include "core/export/flac_out.h"

#include <fmt/format.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/export/flac_decoder.h"
#include "core/export/write_track.h"
#include "tests/core/export/track_files.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::export_ {
namespace {

using track_files::export_options;
using track_files::get_be;
using track_files::make_job;
using track_files::quote;
using track_files::read_bytes;
using track_files::require_programs;
using track_files::run_command;
using varnalo::test::TempFolder;
namespace stdfs = std::filesystem;

// Gives upper-case pairs with one space between them, so {0x0A, 0xC4} becomes "0A C4". Each byte
// adds a trailing space and the last one is popped; the empty check is needed because pop_back on
// an empty string is undefined.
std::string hex(std::span<const uint8_t> bytes) {
  std::string out;
  for (uint8_t b : bytes) out += fmt::format("{:02X} ", b);
  if (!out.empty()) out.pop_back();
  return out;
}

// Compares the whole header as text, so a field that is one bit out of place shows up in the bytes
// around it. The rate takes 20 bits, channels less one 3, bits less one 5 and the total 36. For
// the placeholder, 44100 is 0AC44, then 001 and 01111 give 2F, and the zero total follows: 0A C4
// 42 F0.
TEST(StreamInfoBytes, Layout) {
  StreamInfo placeholder;
  placeholder.sample_rate = 44100;
  placeholder.channels = 2;
  placeholder.bits_per_sample = 16;

  StreamInfo final_info = placeholder;
  final_info.min_block_size = 4096;
  final_info.max_block_size = 4096;
  final_info.min_frame_size = 0x123456;
  // The field has 24 bits and this value needs 25. The expected bytes are 00 00 00, which FLAC
  // reads as an unknown size.
  final_info.max_frame_size = 0x1000000;  // too big for its field
  // 192000 is 2EE00 in 20 bits; mono is 000 and 24 bits is 10111, together 17. With the low 36
  // bits of the total, 234567890, this gives 2E E0 01 72 34 56 78 90.
  final_info.sample_rate = 192000;
  final_info.channels = 1;
  final_info.bits_per_sample = 24;
  final_info.total_samples = 0x1234567890ULL;  // above 36 bits: the low 36 are kept
  // Sixteen different bytes, so a digest stored shifted or reversed can't match.
  for (uint8_t i = 0; i < 16; ++i) final_info.md5[i] = static_cast<uint8_t>(0xA0 + i);

  struct Case {
    const char* name;
    StreamInfo info;
    bool has_blocks;
    std::string want;  // all 42 bytes
  };
  // The first two cases differ in one bit only, the top bit of byte 4, which marks the last
  // metadata block. An untouched StreamInfo shows a minimum block size of FF FF and a maximum of
  // 00 00.
  const std::vector<Case> cases = {
      {"placeholder, 44.1 kHz stereo 16-bit, blocks follow", placeholder, true,
       "66 4C 61 43 00 00 00 22 FF FF 00 00 00 00 00 00 00 00 0A C4 42 F0 00 00 00 00 "
       "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"no blocks follow: last flag set", placeholder, false,
       "66 4C 61 43 80 00 00 22 FF FF 00 00 00 00 00 00 00 00 0A C4 42 F0 00 00 00 00 "
       "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"final values, 192 kHz mono 24-bit", final_info, true,
       "66 4C 61 43 00 00 00 22 10 00 10 00 12 34 56 00 00 00 2E E0 01 72 34 56 78 90 "
       "A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hex(streaminfo_bytes(c.info, c.has_blocks)), c.want);
  }
}

struct FrameLine {
  uint64_t number;
  uint64_t offset;
  // Read from the listing as bits, then divided by 8 in analyse() before the entry is kept.
  uint64_t bytes;
  uint64_t block_size;
};

// `flac -a` lists every frame with its offset, size in bits and block size.
std::vector<FrameLine> analyse(const std::filesystem::path& flac) {
  auto ana = flac;
  // Appending with += keeps the full name and adds no separator, so t.flac is listed in t.flac.ana
  // beside it.
  ana += ".ana";
  auto r = run_command("flac -a -s -f -o " + quote(ana) + " " + quote(flac));
  EXPECT_EQ(r.status, 0) << r.out;
  std::ifstream in(ana);
  std::vector<FrameLine> frames;
  std::string line;
  while (std::getline(in, line)) {
    FrameLine f{};
    // Only a line that yields all four numbers is a frame line; the subframe lines between them
    // don't match and are skipped.
    if (std::sscanf(line.c_str(), "frame=%" SCNu64 "\toffset=%" SCNu64 "\tbits=%" SCNu64 "\tblocksize=%" SCNu64,
                    &f.number, &f.offset, &f.bytes, &f.block_size) == 4) {
      f.bytes /= 8;
      frames.push_back(f);
    }
  }
  return frames;
}

// Takes the digest from the md5sum program, so the expected value doesn't come from the writer's
// own MD5 code. Its output starts with 32 lower-case hex digits, followed by the file name, which
// is cut off.
std::string md5sum(std::string_view bytes, const TempFolder& dir) {
  auto raw = dir / "md5.raw";
  test::write_file(raw, bytes);
  auto r = run_command("md5sum " + quote(raw));
  return r.out.substr(0, 32);
}

struct WriteCase {
  const char* name;
  uint64_t frames;
  uint16_t channels;
  uint16_t bits;
  // The block size of each frame in order. Blocks hold 4096 samples per channel and the last takes
  // what remains: 10000 gives 4096, 4096 and 1808.
  std::vector<uint64_t> want_blocks;
};

// Failure lines name the case rather than dump its bytes.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class FlacWriterFrames : public ::testing::TestWithParam<WriteCase> {};

// Writes one track through write_track, then checks it three ways: the header fields by offset,
// the frames as flac lists them, and the samples as decoded again. The source has the same bit
// depth and unchanged gain, so the decoded samples must equal the generated ones exactly.
TEST_P(FlacWriterFrames, FramesStreamInfoAndMd5) {
  if (!require_programs({"flac", "md5sum"})) return;
  const WriteCase& c = GetParam();
  TempFolder dir;
  auto path = dir / "t.flac";
  auto samples = track_files::test_signal(c.frames, c.channels, c.bits);
  test::write_file(dir / "source.wav", test::audio::simple_wav(c.channels, 44100, c.bits, samples));
  auto written = write_track(make_job(dir / "source.wav", path, 44100, c.channels, 0, c.frames,
                                      {GainSpec::kUnchanged, c.bits, 1.0}, c.bits),
                             export_options(true), std::nullopt);
  ASSERT_TRUE(written) << written.error().message();

  auto bytes = read_bytes(path);
  ASSERT_GE(bytes.size(), 42u);
  // The short last block doesn't count towards the minimum, so even the track of a single sample
  // is expected to say 4096 in both fields.
  EXPECT_EQ(get_be(bytes, 8, 2), 4096u) << "min block size";
  EXPECT_EQ(get_be(bytes, 10, 2), 4096u) << "max block size";
  // These eight bytes pack four fields: the rate in the top 20 bits, then 3 bits of channels less
  // one, 5 bits of sample size less one, and 36 bits of total samples per channel. Hence the
  // shifts by 44, 41 and 36.
  uint64_t word = get_be(bytes, 18, 8);
  EXPECT_EQ(word >> 44, 44100u);
  EXPECT_EQ(((word >> 41) & 7) + 1, c.channels);
  EXPECT_EQ(((word >> 36) & 31) + 1, c.bits);
  EXPECT_EQ(word & 0xFFFFFFFFFULL, c.frames);

  // The frames as the reference analyser sees them.
  auto frames = analyse(path);
  ASSERT_EQ(frames.size(), c.want_blocks.size());
  uint64_t min_size = UINT64_MAX, max_size = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].number, i);
    EXPECT_EQ(frames[i].block_size, c.want_blocks[i]) << "frame " << i;
    min_size = std::min(min_size, frames[i].bytes);
    max_size = std::max(max_size, frames[i].bytes);
  }
  // Unlike the block sizes, the frame sizes do count the short last frame, which is often the
  // smallest.
  EXPECT_EQ(get_be(bytes, 12, 3), min_size);
  EXPECT_EQ(get_be(bytes, 15, 3), max_size);

  // The signature is the MD5 of the samples' low bytes, little-endian.
  std::vector<uint8_t> stored(bytes.begin() + 26, bytes.begin() + 42);
  // The samples are interleaved and take two or three bytes each, according to the bit depth. The
  // stored digest is the last 16 bytes of the 42-byte header.
  std::string want_md5 = md5sum(test::audio::le_samples(samples, c.bits / 8), dir);
  std::string got_md5;
  // Lower case and without spaces, to match md5sum's output; hex() would give neither.
  for (uint8_t b : stored) got_md5 += fmt::format("{:02x}", b);
  EXPECT_EQ(got_md5, want_md5);

  auto t = run_command("flac -t -s " + quote(path));
  EXPECT_EQ(t.status, 0) << t.out;

  auto decoder = detail::FlacDecoder::open(path);
  ASSERT_TRUE(decoder) << decoder.error();
  std::vector<int32_t> decoded;
  for (;;) {
    auto f = decoder->next_frame();
    ASSERT_TRUE(f) << f.error();
    // An empty frame is the end of the stream, while a failed one is an error and has already
    // stopped the test.
    if (f->empty()) break;
    decoded.insert(decoded.end(), f->begin(), f->end());
  }
  // Compared as a bool so that a failure doesn't print many thousands of numbers.
  EXPECT_TRUE(decoded == samples) << "decoded samples differ";
}

INSTANTIATE_TEST_SUITE_P(
    Tracks, FlacWriterFrames,
    ::testing::Values(WriteCase{"one_frame_stereo_16", 1, 2, 16, {1}},
                      WriteCase{"exactly_one_block_mono_16", 4096, 1, 16, {4096}},
                      WriteCase{"two_blocks_stereo_24", 8192, 2, 24, {4096, 4096}},
                      WriteCase{"ten_thousand_stereo_16", 10000, 2, 16, {4096, 4096, 1808}},
                      WriteCase{"ten_thousand_mono_24", 10000, 1, 24, {4096, 4096, 1808}},
                      WriteCase{"two_runs_and_a_frame_stereo_16", 2 * 65536 + 4096 + 5, 2, 16,
                                [] {
                                  // 2 * 65536 + 4096 + 5 samples are 33 full blocks, sixteen in
                                  // each run and one more, with 5 samples left for the last frame.
                                  std::vector<uint64_t> blocks(33, 4096);
                                  blocks.push_back(5);
                                  return blocks;
                                }()}),
    [](const auto& info) { return std::string(info.param.name); });

// Drives the writer by hand in the order it needs: start, feed the MD5, write the frames, finish.
// Stopping before the finish shows the header as an interrupted write would leave it.
TEST(FlacWriter, BlockOrderAndPlaceholderBeforeFinish) {
  if (!require_programs({"flac", "metaflac"})) return;
  TempFolder dir;
  auto path = dir / "t.flac";
  TagList tags;
  tags.push("TITLE", "Song");
  tags.push("ARTIST", "Someone");
  auto blocks = flac_metadata_blocks(tags, std::nullopt);
  ASSERT_TRUE(blocks);
  // An empty block in the list is dropped rather than written as a zero-length block.
  std::vector<SharedBytes> with_empty = *blocks;
  // Placed between the comment and the padding, so a block written for it would show up in
  // metaflac's list.
  with_empty.insert(with_empty.begin() + 1, std::make_shared<const Bytes>());
  auto w = start_flac("/final/t.flac", path, 48000, 2, 16, with_empty);
  ASSERT_TRUE(w);
  auto samples = track_files::test_signal(20000, 2, 16);
  auto run = detail::encode_run(48000, 2, 16, 0, samples);
  ASSERT_TRUE(run);
  // The digest is fed apart from the frames, from the plain samples. Leaving this out would store
  // the wrong signature, and flac -t compares it with the decoded audio.
  feed_flac_md5(*w, samples);
  ASSERT_TRUE(write_flac_frames(*w, *run));
  // Frames may still sit in the output's buffer; flushing lets the file be read while the writer
  // is open.
  ASSERT_TRUE(w->output.flush());

  // Before finishing, the first 42 bytes are the placeholder.
  auto early = read_bytes(path);
  StreamInfo placeholder;
  placeholder.sample_rate = 48000;
  placeholder.channels = 2;
  placeholder.bits_per_sample = 16;
  ASSERT_GE(early.size(), 42u);
  EXPECT_EQ(hex(std::span(early).first(42)), hex(streaminfo_bytes(placeholder, true)));

  // Puts the final values over the placeholder. The flac -t below then reads a complete header.
  ASSERT_TRUE(finish_flac(*w));
  auto test = run_command("flac -t -s " + quote(path));
  EXPECT_EQ(test.status, 0) << test.out;
  auto list = run_command("metaflac --list " + quote(path));
  ASSERT_EQ(list.status, 0) << list.out;
  // Block order and the last flag as metaflac reads them.
  std::vector<std::string> types, lasts;
  std::istringstream in(list.out);
  std::string line;
  while (std::getline(in, line)) {
    // The prefixes are 8 and 11 characters long, so what remains is the value alone. Both lists
    // grow once per block and keep the file's order.
    if (line.starts_with("  type: ")) types.push_back(line.substr(8));
    if (line.starts_with("  is last: ")) lasts.push_back(line.substr(11));
  }
  EXPECT_EQ(types, (std::vector<std::string>{"0 (STREAMINFO)", "4 (VORBIS_COMMENT)", "1 (PADDING)"}));
  // Only the final block may carry the last flag; if an earlier one did, a reader would take the
  // next block for audio.
  EXPECT_EQ(lasts, (std::vector<std::string>{"false", "false", "true"}));
  EXPECT_NE(list.out.find("comment[0]: TITLE=Song"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("length: 1024"), std::string::npos) << list.out;
}

TEST(FlacWriter, Failures) {
  TempFolder dir;
  auto blocks = flac_metadata_blocks(TagList(), std::nullopt);
  ASSERT_TRUE(blocks);

  // A folder that does not exist: the error names the final path, not the temporary one.
  auto missing = start_flac("/final/a.flac", dir / "no" / ".a.flac.part.flac", 44100, 2, 16, *blocks);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ExportError::Kind::Io);
  EXPECT_EQ(missing.error().message(), "could not write /final/a.flac: No such file or directory");

  // The encoder refuses a rate FLAC can't store; nothing is created.
  auto bad_rate = start_flac("/final/b.flac", dir / "b.flac", 1100000, 2, 16, *blocks);
  // FLAC keeps the rate in 20 bits, so 1048575 is the highest it can hold and 1100000 doesn't fit.
  // The folder exists here, so the path can't be the cause.
  ASSERT_FALSE(bad_rate);
  EXPECT_EQ(bad_rate.error().kind, ExportError::Kind::Io);
  EXPECT_TRUE(bad_rate.error().source.starts_with("FLAC encoder: ")) << bad_rate.error().source;
  EXPECT_FALSE(std::filesystem::exists(dir / "b.flac"));
}

}  // namespace
}  // namespace varnalo::core::export_
