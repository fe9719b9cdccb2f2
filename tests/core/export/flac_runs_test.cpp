// A FLAC track cut into runs encoded side by side: the same bytes as one encoder gives,
// and frames renumbered whatever the length of their coded number.
#include "core/export/flac_runs.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/export/flac_decoder.h"
#include "core/export/flac_encoder.h"
#include "core/export/flac_out.h"
#include "core/export/fs_ops.h"
#include "core/export/samples.h"
#include "core/export/tags.h"
#include "core/export/write_track.h"
#include "tests/core/export/track_files.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::export_ {
namespace {

namespace stdfs = std::filesystem;
using track_files::read_bytes;
using varnalo::test::TempFolder;

// Builds the job by hand, with the frame range half open: 4096 frames run from 3 up to but not
// including 4099. The final path is used for naming only; the bytes go to temp.
TrackJob job_for(const stdfs::path& source, const stdfs::path& temp, uint16_t channels,
                 uint16_t bits, uint64_t frames, GainSpec gain) {
  TrackJob job;
  job.source = source;
  job.temp_path = temp;
  job.path = "/final/01 Song.flac";
  job.tags.push("TITLE", "Song");
  job.gain = gain;
  job.sample_rate = 44100;
  job.channels = channels;
  // A reader that ignores the start would give other samples. The source has 10 frames more than
  // the track, so 7 also remain after the end.
  job.start_frame = 3;  // not at the recording's start
  job.end_frame = 3 + frames;
  job.frames = frames;
  job.ordinal = 2;
  job.out_bits = bits;
  job.bits = bits;
  return job;
}

// The job's file as one encoder writes it, the whole track in one go, and its frames.
struct OnePiece {
  // The complete file, metadata included.
  std::vector<uint8_t> file;
  // The frames alone with their sizes, to check the end of the file and the two frame size fields.
  detail::EncodedRun run;
};

// Builds the reference for a job: reads all its samples, encodes them in a single run from frame 0
// and writes them with the same metadata. It opens the source with the job's own gain and ordinal,
// so a dithered track must get the same noise here as in write_track. On a failure it records the
// error and returns an empty piece.
OnePiece one_piece(const TrackJob& job, const stdfs::path& out) {
  auto source = open_track_source(job.source, job.start_frame, job.end_frame, job.gain, job.ordinal);
  EXPECT_TRUE(source);
  std::vector<int32_t> samples;
  for (;;) {
    // Blocks of 1000 don't line up with FLAC's 4096, so the samples must not depend on how they
    // are read. A read error ends the loop like the end does, and the short result then differs
    // from the track's file.
    auto block = read_track_block(*source, 1000);
    if (!block || block->is_end()) break;
    // The output is integer PCM in these jobs; std::get throws if a block holds another kind.
    const auto& ints = std::get<audio::SampleBlock::Int>(block->value).samples;
    samples.insert(samples.end(), ints.begin(), ints.end());
  }
  auto run = detail::encode_run(job.sample_rate, job.channels, job.out_bits, 0, samples);
  EXPECT_TRUE(run) << run.error();
  if (!run) return {};
  auto blocks = flac_metadata_blocks(job.tags, std::nullopt);
  EXPECT_TRUE(blocks) << blocks.error();
  if (!blocks) return {};
  auto w = start_flac(job.path, out, job.sample_rate, job.channels, job.out_bits, *blocks);
  EXPECT_TRUE(w);
  if (!w) return {};
  feed_flac_md5(*w, samples);
  EXPECT_TRUE(write_flac_frames(*w, *run));
  EXPECT_TRUE(finish_flac(*w));
  OnePiece one{read_bytes(out), std::move(*run)};
  // The bytes are already in memory, and the next case needs the same name free.
  stdfs::remove(out);
  return one;
}

TEST(FlacRuns, TheTrackIsTheSameBytesAsFromOneEncoder) {
  if (!track_files::require_programs({"flac"})) return;
  struct Case {
    const char* name;
    uint16_t channels;
    uint16_t bits;
    uint64_t frames;
    bool dither;
  };
  // The lengths sit on the edges: one sample, a whole block and one more, a whole run of 65536,
  // and two runs and one more. The last case has frames 0 to 130, so 128 and up need two bytes; it
  // also spans nine runs, more than may be on their way at once.
  const Case cases[] = {
      {"one sample, mono 16-bit", 1, 16, 1, false},
      {"one block, stereo 16-bit", 2, 16, 4096, false},
      {"a block and one sample, mono 24-bit", 1, 24, 4097, false},
      {"one whole run, stereo 24-bit", 2, 24, 65536, false},
      {"runs and one sample, dithered to 16-bit stereo", 2, 16, 2 * 65536 + 1, true},
      {"frame numbers past 127 (two-byte numbers), stereo 16-bit", 2, 16, 130 * 4096 + 77, false},
  };
  TempFolder dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = dir / "source.wav";
    const auto samples = track_files::test_signal(c.frames + 10, c.channels, c.bits);
    test::write_file(source, test::audio::simple_wav(c.channels, 44100, c.bits, samples));
    GainSpec gain{GainSpec::kUnchanged, c.bits, 1.0};
    // Scaling by 0.7 gives values between the integer steps, so the samples must be rounded again
    // and the dither matters. Each run has to continue it exactly where the one before stopped.
    if (c.dither) gain = {GainSpec::kRequantize, c.bits, 0.7};
    auto job = job_for(source, dir / ".t.flac.part", c.channels, c.bits, c.frames, gain);
    ExportOptions options;
    options.flac = true;
    // Four workers, at most three runs of the track on their way.
    auto r = detail::run_pool_on<bool>(1, 4, *std::make_unique<SilentProgress>(),
                                       [&](size_t, detail::RunQueue& runs) -> std::expected<bool, ExportError> {
                                         auto w = write_track(job, options, std::nullopt, RunBudget{runs, 3}, job.temp_path);
                                         if (!w) return std::unexpected(w.error());
                                         return true;
                                       });
    ASSERT_TRUE(r) << r.error().message();
    const std::vector<uint8_t> file = read_bytes(job.temp_path);
    const OnePiece piece = one_piece(job, dir / "one.flac");
    EXPECT_TRUE(file == piece.file) << "the file differs from one encoder's";
    const detail::EncodedRun& one = piece.run;
    // Stops the test before the subtraction below could step back past the start of the file.
    ASSERT_GT(file.size(), one.bytes.size());
    // The frames are the last thing in the file, so they are compared from its end, whatever the
    // metadata's length. This tells a difference in the audio from one in the header.
    EXPECT_TRUE(std::equal(one.bytes.begin(), one.bytes.end(), file.end() - static_cast<std::ptrdiff_t>(one.bytes.size())))
        << "the frames differ from one encoder's";
    // STREAMINFO's frame sizes are those of one encoder's frames; flac checks the rest.
    EXPECT_EQ(track_files::get_be(file, 12, 3), *std::min_element(one.frame_sizes.begin(), one.frame_sizes.end()));
    EXPECT_EQ(track_files::get_be(file, 15, 3), *std::max_element(one.frame_sizes.begin(), one.frame_sizes.end()));
    auto t = track_files::run_command("flac -t -s " + track_files::quote(job.temp_path));
    EXPECT_EQ(t.status, 0) << t.out;
    stdfs::remove(job.temp_path);  // files are created exclusively
  }
}

// The frames of a short run decoded alone, behind a stream header of their own.
std::vector<int32_t> decode(const std::vector<uint8_t>& frames, uint16_t channels,
                            std::vector<uint64_t>& first_samples) {
  StreamInfo info;
  info.sample_rate = 44100;
  info.channels = static_cast<uint8_t>(channels);
  // Fixed here, so only runs of 16-bit samples can be decoded with this helper.
  info.bits_per_sample = 16;
  info.min_block_size = detail::kFlacBlockSize;
  info.max_block_size = detail::kFlacBlockSize;
  // No other metadata follows, so the last flag is set and the frames may come straight after the
  // 42 bytes. The total stays 0, which FLAC reads as unknown and which suits frames numbered from
  // far into a track.
  auto header = streaminfo_bytes(info, false);
  std::vector<uint8_t> stream(header.begin(), header.end());
  stream.insert(stream.end(), frames.begin(), frames.end());
  auto decoder = detail::FlacDecoder::open_memory(stream);
  EXPECT_TRUE(decoder) << decoder.error();
  std::vector<int32_t> out;
  for (;;) {
    auto frame = decoder->next_frame();
    EXPECT_TRUE(frame) << frame.error();
    if (!frame || frame->empty()) break;
    // Asked after next_frame, so it is the position of the frame just read, derived from the
    // number in its header.
    first_samples.push_back(decoder->first_sample());
    out.insert(out.end(), frame->begin(), frame->end());
  }
  return out;
}

// A frame's number is coded in one to six bytes, so a new number can change the frame's length as
// well as its checksums. The test encodes the same three frames from several first numbers,
// decodes them, then numbers them back to 0.
TEST(FlacRuns, FramesAreRenumberedWhateverTheLengthOfTheirNumber) {
  const auto samples = track_files::test_signal(2 * 4096 + 100, 2, 16);
  auto at_zero = detail::encode_run(44100, 2, 16, 0, samples);
  ASSERT_TRUE(at_zero);
  ASSERT_EQ(at_zero->frame_sizes.size(), 3u);
  // The edges of the one- to six-byte numbers.
  for (uint64_t first : {1ULL, 126ULL, 127ULL, 2046ULL, 2047ULL, 65534ULL, 65535ULL, 0x1FFFFEULL,
                         0x3FFFFFEULL, 0x7FFFFFFCULL}) {
    // Three frames from 126 are 126, 127 and 128, which crosses from one byte to two. The largest
    // start ends at 0x7FFFFFFE, still within the 31 bits a frame number may have.
    SCOPED_TRACE(first);
    auto run = detail::encode_run(44100, 2, 16, first, samples);
    ASSERT_TRUE(run);
    std::vector<uint64_t> starts;
    EXPECT_EQ(decode(run->bytes, 2, starts), samples);
    EXPECT_EQ(starts, (std::vector<uint64_t>{first * 4096, (first + 1) * 4096, (first + 2) * 4096}));
    uint64_t total = 0;
    // The sizes must cover the bytes without gap or overlap, because the loop below cuts the
    // frames apart by them alone.
    for (uint32_t size : run->frame_sizes) total += size;
    EXPECT_EQ(total, run->bytes.size());
    // Numbered back to 0 they are the bytes of the run that started there.
    std::vector<uint8_t> back;
    size_t at = 0;
    for (size_t k = 0; k < run->frame_sizes.size(); ++k) {
      // Appends the renumbered frame to back, while at moves on by the old size. The two can
      // differ: frame 128 becomes 2 here and its number shrinks by a byte.
      detail::renumber_frame(std::span<const uint8_t>(run->bytes).subspan(at, run->frame_sizes[k]), k, back);
      at += run->frame_sizes[k];
    }
    // Equality covers the header's CRC-8 and the frame's CRC-16 too, since both depend on the
    // number and would differ if left as they were.
    EXPECT_EQ(back, at_zero->bytes);
  }
}

}  // namespace
}  // namespace varnalo::core::export_
