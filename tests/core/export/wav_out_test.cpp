// The WAV writer: header layouts, size patches, pad byte and tag chunks, checked byte by
// byte and against sox, ffprobe and the program's own recording reader.
#include "core/export/wav_out.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/audio/reader.h"
#include "core/base/path_text.h"
#include "tests/core/export/track_files.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::export_ {
namespace {

using track_files::get_le;
using track_files::quote;
using track_files::read_bytes;
using track_files::require_programs;
using track_files::run_command;
using varnalo::test::TempFolder;

// One row holds the arguments given to the writer, then the header values expected back. The data
// offsets are sums of chunk sizes: 12 bytes of RIFF header and 8 of fmt chunk header, the fmt
// body, and 8 for the data chunk header. That gives 44 for a 16-byte body and 68 for a 40-byte
// one. Float files have an 18-byte body and a 12-byte fact chunk, which gives 58.
struct HeaderCase {
  const char* name;
  uint16_t channels;
  uint16_t bits;
  bool is_float;
  uint64_t frames;
  uint32_t fmt_size, format_tag, block_align, data_offset, data_bytes, pad;
};

TEST(WavWriter, HeadersSizesAndPadByte) {
  if (!require_programs({"ffprobe", "sox"})) return;
  const std::vector<HeaderCase> cases = {
      {"16-bit stereo, one frame", 2, 16, false, 1, 16, 1, 4, 44, 4, 0},
      {"24-bit mono, one frame: odd data gets a pad byte", 1, 24, false, 1, 40, 0xFFFE, 3, 68, 3, 1},
      {"24-bit stereo", 2, 24, false, 1000, 40, 0xFFFE, 6, 68, 6000, 0},
      {"float stereo", 2, 32, true, 777, 18, 3, 8, 58, 6216, 0},
      {"float mono", 1, 32, true, 3, 18, 3, 4, 58, 12, 0},
  };
  // The same chunks go to start_wav and finish_wav. Joined into one run of bytes, they are what
  // must stand at the end of each file.
  TagList tags;
  tags.push("TITLE", "Song");
  tags.push("GENRE", "Rock");
  auto chunks = wav_tag_chunks(tags, std::nullopt);
  ASSERT_TRUE(chunks);
  Bytes tag_bytes;
  for (const SharedBytes& c : *chunks) tag_bytes.insert(tag_bytes.end(), c->begin(), c->end());

  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    auto path = dir / "t.wav";
    // The first path is only the name that errors carry; the bytes go to the second, which every
    // check below reads.
    auto w = start_wav("/final/t.wav", path, 96000, c.channels, c.bits, c.is_float, c.frames,
                       *chunks);
    ASSERT_TRUE(w) << w.error().message();
    std::vector<int32_t> ints;
    std::vector<float> floats;
    if (c.is_float) {
      // Samples are interleaved, so the count is frames times channels. The ramp runs from -0.5 to
      // 0.496 and starts again after 997 values, so a shifted or swapped sample shows up.
      for (uint64_t i = 0; i < c.frames * c.channels; ++i) floats.push_back(0.001f * float(i % 997) - 0.5f);
      ASSERT_TRUE(write_wav_samples(*w, floats));
    } else {
      ints = track_files::test_signal(c.frames, c.channels, c.bits);
      ASSERT_TRUE(write_wav_samples(*w, ints));
    }
    ASSERT_TRUE(finish_wav(*w, *chunks));

    auto b = read_bytes(path);
    // The RIFF size leaves out its own 8-byte header but counts the pad byte and the tag chunks,
    // so it is right only if finish_wav ends the file where the header says.
    EXPECT_EQ(get_le(b, 4, 4), b.size() - 8) << "RIFF size";
    EXPECT_EQ(get_le(b, 16, 4), c.fmt_size);
    EXPECT_EQ(get_le(b, 20, 2), c.format_tag);
    EXPECT_EQ(get_le(b, 22, 2), c.channels);
    EXPECT_EQ(get_le(b, 24, 4), 96000u);
    // Bytes per second: 96000 frames of 6 bytes make 576000 for 24-bit stereo.
    EXPECT_EQ(get_le(b, 28, 4), 96000u * c.block_align);
    EXPECT_EQ(get_le(b, 32, 2), c.block_align);
    EXPECT_EQ(get_le(b, 34, 2), c.bits);
    if (c.format_tag == 0xFFFE) {
      // The extensible layout adds 22 bytes after the 18 common ones, which makes the 40-byte fmt
      // body.
      EXPECT_EQ(get_le(b, 36, 2), 22u);
      EXPECT_EQ(get_le(b, 38, 2), c.bits) << "valid bits";
      // Mono is mapped to the front centre speaker (bit 4), stereo to front left and right (bits 1
      // and 2, together 3).
      EXPECT_EQ(get_le(b, 40, 4), c.channels == 1 ? 4u : 3u) << "channel mask";
      EXPECT_EQ(get_le(b, 44, 2), 1u) << "PCM sub-format";
    }
    if (c.is_float) {
      // The fact chunk follows the 18-byte fmt body: 12 + 8 + 18 is 38. Its value counts frames,
      // not samples, so stereo does not double it.
      EXPECT_EQ(std::string(b.begin() + 38, b.begin() + 42), "fact");
      EXPECT_EQ(get_le(b, 46, 4), c.frames);
    }
    EXPECT_EQ(std::string(b.begin() + c.data_offset - 8, b.begin() + c.data_offset - 4), "data");
    // The data size leaves out the pad byte: one 24-bit mono frame gives 3, although 4 bytes stand
    // in the file.
    EXPECT_EQ(get_le(b, c.data_offset - 4, 4), c.data_bytes);
    // The tag chunks follow the samples and their pad byte, byte for byte.
    size_t tags_at = c.data_offset + c.data_bytes + c.pad;
    if (c.pad) EXPECT_EQ(b.at(tags_at - 1), 0);
    // This has to stop the test on a mismatch, because std::equal below reads as many bytes from
    // the file as the tag chunks have.
    ASSERT_EQ(b.size(), tags_at + tag_bytes.size());
    EXPECT_TRUE(std::equal(tag_bytes.begin(), tag_bytes.end(), b.begin() + static_cast<long>(tags_at)));
    EXPECT_EQ(std::string(b.begin() + static_cast<long>(tags_at), b.begin() + static_cast<long>(tags_at) + 4), "ID3 ");

    // The program's reader takes it back with the same samples.
    auto reader = audio::open_recording(path);
    ASSERT_TRUE(reader) << reader.error().message();
    EXPECT_EQ(reader->audio_info().frames, c.frames);
    EXPECT_EQ(reader->audio_info().bits_per_sample, c.bits);
    // One call asks for the whole file, so the block's samples can be compared with everything
    // written.
    auto block = reader->read_frames(c.frames);
    ASSERT_TRUE(block);
    if (c.is_float) {
      // std::get throws if the reader returned the other sample type, so this checks the type as
      // well as the values.
      EXPECT_EQ(std::get<audio::SampleBlock::Float>(block->value).samples, floats);
    } else {
      EXPECT_EQ(std::get<audio::SampleBlock::Int>(block->value).samples, ints);
    }

    // Independent readers agree on the format.
    auto probe = run_command("ffprobe -v error -show_entries stream=channels,sample_rate,codec_name "
                             "-of default=nw=1 " + quote(path));
    EXPECT_EQ(probe.status, 0) << probe.out;
    EXPECT_NE(probe.out.find("channels=" + std::to_string(c.channels)), std::string::npos)
        << probe.out;
    auto soxi = run_command("sox --i -s " + quote(path));
    EXPECT_EQ(soxi.status, 0) << soxi.out;
    // sox counts samples per channel here, which is the frame count whatever the number of
    // channels.
    EXPECT_EQ(std::stoull(soxi.out), c.frames) << soxi.out;
  }
}

TEST(WavWriter, SoxDecodesTheSamplesExactly) {
  if (!require_programs({"sox"})) return;
  TempFolder dir;
  auto path = dir / "t.wav";
  auto samples = track_files::test_signal(70000, 2, 24);
  auto chunks = wav_tag_chunks(TagList(), std::nullopt);
  ASSERT_TRUE(chunks);
  auto w = start_wav("/f/t.wav", path, 44100, 2, 24, false, 70000, *chunks);
  ASSERT_TRUE(w);
  // The samples arrive in two calls, 65536 frames and then the remaining 4464, so the writer must
  // join them without a gap. The span counts single samples, hence the factor 2.
  ASSERT_TRUE(write_wav_samples(*w, std::span(samples).first(65536 * 2)));
  ASSERT_TRUE(write_wav_samples(*w, std::span(samples).subspan(65536 * 2)));
  ASSERT_TRUE(finish_wav(*w, *chunks));
  auto raw = dir / "t.raw";
  auto r = run_command("sox " + quote(path) + " -t raw -e signed -b 24 -L " + quote(raw));
  ASSERT_EQ(r.status, 0) << r.out;
  // Both sides are headerless 24-bit little-endian samples, 3 bytes each, so equal bytes mean
  // equal samples.
  EXPECT_TRUE(test::read_file(raw) == test::audio::le_samples(samples, 3));
}

TEST(WavWriter, TooLongForRiffIsRefusedBeforeAnythingIsCreated) {
  TempFolder dir;
  // 16-bit stereo: 44 header bytes plus 4 per frame; this many frames leave 3 bytes spare.
  const uint64_t frames = 1073741814;
  auto small = std::make_shared<const Bytes>(Bytes(3, 0));
  auto big = std::make_shared<const Bytes>(Bytes(4, 0));
  struct Case {
    const char* name;
    uint64_t frames;
    SharedBytes chunk;
    bool fits;
  };
  // In the last row 2^62 frames of 4 bytes make 2^64, which wraps to 0 in 64 bits. A limit check
  // that multiplies first would let it pass.
  const std::vector<Case> cases = {
      {"exactly at the limit", frames, small, true},
      {"the tag chunks tip it over", frames, big, false},
      {"frames alone far over", uint64_t{1} << 62, small, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = dir / "t.wav";
    std::vector<SharedBytes> chunks{c.chunk};
    // Only the start is tried and no samples are written, so the row at the limit needs no 4 GB of
    // audio.
    auto w = start_wav("/final/t.wav", path, 44100, 2, 16, false, c.frames, chunks);
    EXPECT_EQ(bool(w), c.fits);
    if (!c.fits) {
      EXPECT_EQ(w.error().kind, ExportError::Kind::Encode);
      EXPECT_EQ(w.error().message(),
                "could not encode /final/t.wav: track is too long for WAV (4 GB limit)");
      EXPECT_FALSE(std::filesystem::exists(path));
    }
    // The rows share one path, and start_wav refuses a name that is already taken.
    std::filesystem::remove(path);
  }
}

TEST(WavWriter, CreateNeverRemovesAnEntryNorFollowsALink) {
  // Whatever stands at the temporary name may be another run's; the run removes its own
  // leftovers only under the folder's lock.
  TempFolder dir;
  auto victim = dir / "victim";
  track_files::write_bytes(victim, {1, 2, 3});
  auto chunks = wav_tag_chunks(TagList(), std::nullopt);
  struct Case {
    const char* name;
    std::filesystem::path temp;
    bool link;
  };
  for (const Case& c : {Case{"a link to a stranger's file", dir / ".t.wav.part.wav", true},
                        Case{"another run's file", dir / ".u.wav.part.wav", false}}) {
    SCOPED_TRACE(c.name);
    if (c.link) {
      // Where links can't be made, only this row is skipped and the plain file is still tested.
      if (!track_files::make_file_link(victim, c.temp)) continue;  // this process may make none
    } else {
      track_files::write_bytes(c.temp, {9});
    }
    auto w = start_wav("/final/t.wav", c.temp, 44100, 1, 16, false, 1, *chunks);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message(), "could not write /final/t.wav: " + core::path_text(c.temp) +
                                       " is in the way: another export may be writing into this "
                                       "folder; if none is, remove that file or choose another folder");
    // An unchanged victim shows that the link was not opened for writing; the next check shows
    // that the link itself was not replaced.
    EXPECT_EQ(read_bytes(victim), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(track_files::is_link(c.temp), c.link);
    if (!c.link) EXPECT_EQ(read_bytes(c.temp), (std::vector<uint8_t>{9}));
  }
}

}  // namespace
}  // namespace varnalo::core::export_
