// The recording reader: what opens, what is refused and why, and how samples come out.
#include "core/audio/reader.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/path_text.h"
#include "tests/core/audio/reader_fixture.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::audio {
namespace {

using namespace varnalo::test::audio;
using namespace std::string_literals;

// Runs the recording reader over WAV, AIFF and AIFC files built in memory and checks what it
// reports, decodes or refuses. Where many forms share one check, a table holds the bytes and the
// expected result, and a loop writes each case to the fixture's folder and opens it. Cases depart
// from a valid file in a field, a chunk's length or the order of chunks, so the expected text
// shows which rule was reached. Other tests follow one open reader through reads and seeks, where
// each call starts at the frame the last one left.
AiffFormat comm(std::uint32_t frames, std::int16_t bits = 16, std::optional<std::string> compression = std::nullopt) {
  AiffFormat f;
  f.channels = 2;
  f.frames = frames;
  f.bits = bits;
  f.compression = std::move(compression);
  return f;
}

TEST_F(ReaderTest, RefusesWhatItCannotRead) {
  WavFormat bits8 = fmt16();
  bits8.slot_bits = 8;
  WavFormat int32 = fmt16();
  // No valid_bits here, so the samples are true 32-bit integers and refused. The accepted 24-in-32
  // form in the next test has the same slot and differs by its valid_bits of 24.
  int32.slot_bits = 32;
  WavFormat float64 = fmt16();
  float64.code = 3;
  float64.slot_bits = 64;
  WavFormat slot40 = fmt16();
  slot40.slot_bits = 40;
  slot40.valid_bits = 24;
  WavFormat adpcm = fmt16();
  adpcm.code = 2;
  WavFormat odd_slot = fmt16();
  odd_slot.slot_bits = 20;
  WavFormat bad_block = fmt16();
  // Two channels of two bytes make a frame of 4 bytes, so a block size of 6 contradicts the other
  // fields.
  bad_block.block = 6;
  WavFormat extensible = fmt16();
  extensible.valid_bits = 16;
  Chunk short_extensible = fmt_chunk(extensible);
  // Thirty bytes cover the 16 of the basic fmt fields but not the whole extension, so the chunk
  // passes as a plain fmt and fails as an extensible one.
  short_extensible.data.resize(30);
  Chunk short_fmt = fmt_chunk(fmt16());
  // The basic fields take 16 bytes. At 14 the last one, the bits per sample, is gone.
  short_fmt.data.resize(14);
  AiffFormat rate_nan = comm(1);
  AiffFormat three = comm(1);
  three.channels = 3;
  AiffFormat no_channels = comm(1);
  no_channels.channels = 0;
  AiffFormat half_hz = comm(1);
  half_hz.rate = 44100.5;
  AiffFormat zero_rate = comm(1);
  zero_rate.rate = 0.0;
  // The rate is spoiled in the encoded chunk, after comm_chunk has written an ordinary one. It
  // follows 2 bytes of channels, 4 of frames and 2 of bits, so its sign and exponent are bytes 8
  // and 9 and its mantissa starts at byte 10.
  Chunk nan_comm = comm_chunk(rate_nan);
  nan_comm.data[8] = '\x7F';  // the largest exponent: an infinite/NaN rate in the 80-bit form
  nan_comm.data[9] = '\xFF';
  nan_comm.data[10] = '\xC0';
  Chunk comm18 = comm_chunk(comm(1, 16, "NONE"));
  // The plain COMM fields end at byte 18, where AIFC adds the compression type. The cut leaves a
  // COMM that would do for AIFF but not for AIFC.
  comm18.data.resize(18);
  Chunk comm16 = comm_chunk(comm(1));
  // The 10-byte rate runs from byte 8 to byte 17, so this cut goes through the middle of it.
  comm16.data.resize(16);
  // Eight bytes hold the single frame that the COMM chunks below claim, even as 32-bit stereo, so
  // a refusal comes from the format and not from missing sound data.
  const std::string two_frames = be_samples(std::vector<std::int32_t>{1, 2, 3, 4}, 2);

  struct Case {
    const char* name;
    std::string bytes;
    AudioError::Kind kind;
    // The reason alone, without the path or the words for its kind. The loop checks those
    // separately through message().
    std::string reason;
  };
  // Literals with embedded zero bytes need the s suffix, because a plain one would end at the
  // first zero. The escape before the "2" is a split literal, since "\x1b2" would read as one
  // longer hex number. The rates 44099 and 192001 sit one step outside the accepted range. Cutting
  // a file at 30 bytes leaves the 12-byte RIFF header, the 8-byte chunk header and 10 of the 16
  // fmt bytes, so the file ends early, whereas the short fmt case has a complete chunk that is too
  // small.
  const Case cases[] = {
      {"eleven bytes", std::string(11, 'R'), AudioError::Kind::Corrupt, "the file is too short to be audio"},
      {"rf64", "RF64\xff\xff\xff\xffWAVE" + std::string(40, '\0'), AudioError::Kind::Unsupported,
       "RF64/BW64 WAV files (over 4 GB) aren't supported yet"},
      {"bw64", "BW64\0\0\0\0WAVE"s + std::string(40, '\0'), AudioError::Kind::Unsupported,
       "RF64/BW64 WAV files (over 4 GB) aren't supported yet"},
      {"text", "hello, this is not audio", AudioError::Kind::Unsupported, "not a WAV or AIFF file"},
      {"riff but not wave", "RIFF\4\0\0\0AVI "s, AudioError::Kind::Unsupported, "not a WAV or AIFF file"},
      {"rate one below", wav(fmt16(2, 44099), data({0, 0}, 2)), AudioError::Kind::Unsupported,
       "44099 Hz is outside the supported 44.1\u2013192 kHz range"},
      {"rate one above", wav(fmt16(2, 192001), data({0, 0}, 2)), AudioError::Kind::Unsupported,
       "192001 Hz is outside the supported 44.1\u2013192 kHz range"},
      {"three channels", wav(fmt16(3), data({0, 0, 0}, 2)), AudioError::Kind::Unsupported,
       "3 channels (only mono and stereo are supported)"},
      {"zero channels", wav(fmt16(0), ""), AudioError::Kind::Unsupported, "0 channels (only mono and stereo are supported)"},
      {"8-bit", wav(bits8, "ab"), AudioError::Kind::Unsupported, "8-bit samples aren't supported (use 16 or 24-bit)"},
      {"32-bit int", wav(int32, data({0, 0}, 4)), AudioError::Kind::Unsupported,
       "32-bit integer samples aren't supported (use 16/24-bit or 32-bit float)"},
      {"64-bit float", wav(float64, std::string(16, '\0')), AudioError::Kind::Unsupported,
       "64-bit float samples aren't supported"},
      {"24 in 40-bit slots", wav(slot40, std::string(10, '\0')), AudioError::Kind::Unsupported,
       "24-bit samples in 40-bit slots aren't supported"},
      {"slot not whole bytes", wav(odd_slot, ""), AudioError::Kind::Unsupported,
       "20-bit samples in 20-bit slots aren't supported"},
      {"adpcm", wav(adpcm, ""), AudioError::Kind::Unsupported, "compressed WAV (format 0x0002) isn't supported"},
      {"inconsistent block", wav(bad_block, data({0, 0, 0}, 2)), AudioError::Kind::Corrupt,
       "fmt chunk has an inconsistent block size"},
      {"data before fmt", riff_file({Chunk{"data", data({0, 0}, 2), {}}, fmt_chunk(fmt16())}), AudioError::Kind::Corrupt,
       "missing fmt chunk"},
      {"no data", riff_file({fmt_chunk(fmt16()), Chunk{"LIST", "abc", {}}}), AudioError::Kind::Corrupt,
       "missing audio data"},
      {"short fmt", riff_file({short_fmt, Chunk{"data", "", {}}}), AudioError::Kind::Corrupt, "fmt chunk is too short"},
      {"short extensible fmt", riff_file({short_extensible, Chunk{"data", "", {}}}), AudioError::Kind::Corrupt,
       "extensible fmt chunk is too short"},
      {"fmt cut off by the end of the file", riff_file({fmt_chunk(fmt16())}).substr(0, 30), AudioError::Kind::Corrupt,
       "the file ends early"},
      {"aiff without comm or ssnd", form_file("AIFF", {Chunk{"NAME", "x", {}}}), AudioError::Kind::Corrupt,
       "missing COMM chunk"},
      {"aiff without ssnd", form_file("AIFF", {comm_chunk(comm(1))}), AudioError::Kind::Corrupt, "missing sound data"},
      {"aifc fl32", form_file("AIFC", {comm_chunk(comm(1, 32, "fl32")), ssnd_chunk(two_frames)}),
       AudioError::Kind::Unsupported, "compressed AIFC (fl32) isn't supported"},
      {"aifc compression type of control characters", form_file("AIFC", {comm_chunk(comm(1, 32, "f\n\x1b" "2")), ssnd_chunk(two_frames)}),
       AudioError::Kind::Unsupported, "compressed AIFC (f<U+000A><U+001B>2) isn't supported"},
      {"aifc comm without compression type", form_file("AIFC", {comm18, ssnd_chunk(two_frames)}), AudioError::Kind::Corrupt,
       "AIFC COMM chunk lacks a compression type"},
      {"short comm", form_file("AIFF", {comm16, ssnd_chunk(two_frames)}), AudioError::Kind::Corrupt,
       "COMM chunk is too short"},
      {"non-integer rate", form_file("AIFF", {comm_chunk(half_hz), ssnd_chunk(two_frames)}), AudioError::Kind::Unsupported,
       "non-integer sample rate 44100.5 Hz"},
      {"nan rate", form_file("AIFF", {nan_comm, ssnd_chunk(two_frames)}), AudioError::Kind::Corrupt,
       "COMM chunk has invalid values"},
      {"zero rate", form_file("AIFF", {comm_chunk(zero_rate), ssnd_chunk(two_frames)}), AudioError::Kind::Corrupt,
       "COMM chunk has invalid values"},
      {"no channels", form_file("AIFF", {comm_chunk(no_channels), ssnd_chunk(two_frames)}), AudioError::Kind::Corrupt,
       "COMM chunk has invalid values"},
      {"three aiff channels", form_file("AIFF", {comm_chunk(three), ssnd_chunk(two_frames)}),
       AudioError::Kind::Unsupported, "3 channels (only mono and stereo are supported)"},
      {"aiff 32-bit", form_file("AIFF", {comm_chunk(comm(1, 32)), ssnd_chunk(two_frames)}), AudioError::Kind::Unsupported,
       "32-bit integer samples aren't supported (use 16/24-bit or 32-bit float)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = file(c.bytes);
    auto r = open_recording(path);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().reason, c.reason);
    // The table holds only Corrupt and Unsupported cases. One of another kind would need its own
    // wording here.
    const char* what = c.kind == AudioError::Kind::Corrupt ? ": damaged audio file: " : ": unsupported audio: ";
    EXPECT_EQ(r.error().message(), core::path_text(path) + what + c.reason);
  }
}

TEST_F(ReaderTest, OpensAcceptedFormsAndDecodesTheirSamples) {
  // Setting valid_bits selects the extensible form of the fmt chunk, which states the slot width
  // and the meaningful bits separately.
  WavFormat ext24in32 = fmt16();
  ext24in32.slot_bits = 32;
  ext24in32.valid_bits = 24;
  WavFormat ext_no_valid = fmt16(1);
  ext_no_valid.slot_bits = 24;
  // Zero valid bits say nothing about the width, so the slot's 24 bits are expected in the result.
  ext_no_valid.valid_bits = 0;
  WavFormat ext_float = fmt16(1);
  ext_float.slot_bits = 32;
  ext_float.valid_bits = 32;
  ext_float.code = 3;
  WavFormat w16in24 = fmt16(1);
  w16in24.slot_bits = 24;
  // The sample is the upper 16 of the 24 bits: 0x7FFF00 comes out as 0x7FFF, and -256 as -1, so
  // the sign must survive the shift.
  w16in24.valid_bits = 16;
  WavFormat w24 = fmt16(1, 96000);
  w24.slot_bits = 24;
  AiffFormat mono24 = comm(2, 24);
  mono24.channels = 1;
  mono24.rate = 192000;

  // Two samples are one stereo frame or two mono frames, which is why the frame counts differ
  // between cases that share this list.
  const std::vector<std::int32_t> pair{1000, -1000};
  const std::vector<std::int32_t> extremes{32767, -32768, 0, 1};

  struct Case {
    const char* name;
    std::string bytes;
    // The values stand in the order container, rate, channels, bits, sample format, frames. For
    // narrow samples in wider slots, bits is the meaningful width and not the slot's.
    AudioInfo info;
    std::vector<std::int32_t> ints;
    std::vector<float> floats;
  };
  // Several cases fix how chunks are walked. The 3-byte LIST is followed by a pad byte that must
  // be skipped to find the fmt chunk. Of two fmt chunks the later one counts, so the samples are
  // mono. A WAV walk stops at the data: the 1-byte fmt behind it would otherwise be refused as too
  // short. An AIFF walk has to go on past SSND, since COMM may follow it, and a last chunk that
  // claims 1000 bytes it lacks ends the walk without an error. For sowt the samples are
  // little-endian, for twos and NONE big-endian.
  const Case cases[] = {
      {"16-bit stereo", wav(fmt16(), data(extremes, 2)), {Container::Wav, 44100, 2, 16, SampleFormat::Int, 2}, extremes, {}},
      {"50000 Hz mono", wav(fmt16(1, 50000), data(pair, 2)), {Container::Wav, 50000, 1, 16, SampleFormat::Int, 2}, pair, {}},
      {"192 kHz", wav(fmt16(2, 192000), data(pair, 2)), {Container::Wav, 192000, 2, 16, SampleFormat::Int, 1}, pair, {}},
      {"24-bit", wav(w24, data({8388607, -8388608}, 3)), {Container::Wav, 96000, 1, 24, SampleFormat::Int, 2},
       {8388607, -8388608}, {}},
      // The meaningful bits are the upper ones of the slot: the low 8 bits drop out.
      {"extensible 24 in 32", wav(ext24in32, data({0x123456FF, -256}, 4)), {Container::Wav, 44100, 2, 24, SampleFormat::Int, 1},
       {0x123456, -1}, {}},
      {"extensible without valid bits", wav(ext_no_valid, data({-5, 7}, 3)), {Container::Wav, 44100, 1, 24, SampleFormat::Int, 2},
       {-5, 7}, {}},
      {"16 in 24-bit slots", wav(w16in24, data({0x7FFF00, -256}, 3)), {Container::Wav, 44100, 1, 16, SampleFormat::Int, 2},
       {0x7FFF, -1}, {}},
      {"extensible float", wav(ext_float, f32_samples(std::vector<float>{0.5F, -1.25F})),
       {Container::Wav, 44100, 1, 32, SampleFormat::Float, 2}, {}, {0.5F, -1.25F}},
      {"odd LIST before fmt", riff_file({Chunk{"LIST", "odd", {}}, fmt_chunk(fmt16()), Chunk{"data", data(pair, 2), {}}}),
       {Container::Wav, 44100, 2, 16, SampleFormat::Int, 1}, pair, {}},
      {"later fmt replaces earlier", riff_file({fmt_chunk(fmt16(2, 48000)), fmt_chunk(fmt16(1, 44100)), Chunk{"data", data(pair, 2), {}}}),
       {Container::Wav, 44100, 1, 16, SampleFormat::Int, 2}, pair, {}},
      {"chunks after data are never read", riff_file({fmt_chunk(fmt16()), Chunk{"data", data(pair, 2), {}}, Chunk{"fmt ", "x", {}}}),
       {Container::Wav, 44100, 2, 16, SampleFormat::Int, 1}, pair, {}},
      {"aiff comm after ssnd", form_file("AIFF", {ssnd_chunk(be_samples(extremes, 2)), comm_chunk(comm(2))}),
       {Container::Aiff, 44100, 2, 16, SampleFormat::Int, 2}, extremes, {}},
      {"aiff 24-bit mono big-endian", form_file("AIFF", {comm_chunk(mono24), ssnd_chunk(be_samples(std::vector<std::int32_t>{-2, 0x123456}, 3))}),
       {Container::Aiff, 192000, 1, 24, SampleFormat::Int, 2}, {-2, 0x123456}, {}},
      {"aiff ssnd offset", form_file("AIFF", {comm_chunk(comm(1)), ssnd_chunk(be_samples(pair, 2), 5)}),
       {Container::Aiff, 44100, 2, 16, SampleFormat::Int, 1}, pair, {}},
      {"aifc sowt", form_file("AIFC", {comm_chunk(comm(2, 16, "sowt")), ssnd_chunk(le_samples(extremes, 2))}),
       {Container::Aiff, 44100, 2, 16, SampleFormat::Int, 2}, extremes, {}},
      {"aifc twos", form_file("AIFC", {comm_chunk(comm(2, 16, "twos")), ssnd_chunk(be_samples(extremes, 2))}),
       {Container::Aiff, 44100, 2, 16, SampleFormat::Int, 2}, extremes, {}},
      {"aifc NONE", form_file("AIFC", {comm_chunk(comm(2, 16, "NONE")), ssnd_chunk(be_samples(extremes, 2))}),
       {Container::Aiff, 44100, 2, 16, SampleFormat::Int, 2}, extremes, {}},
      {"aiff chunk running past the end ends the walk",
       form_file("AIFF", {comm_chunk(comm(1)), ssnd_chunk(be_samples(pair, 2)), Chunk{"APPL", "", 1000}}),
       {Container::Aiff, 44100, 2, 16, SampleFormat::Int, 1}, pair, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = open_recording(file(c.bytes));
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->audio_info(), c.info);
    // More frames than any case holds, so one read returns the whole recording and leaves the
    // reader at its end.
    auto block = r->read_frames(65536);
    ASSERT_TRUE(block.has_value()) << block.error().message();
    // The filled list decides which sample type is expected. A float case must therefore list at
    // least one sample, or it would be compared as integers.
    if (c.floats.empty()) {
      EXPECT_EQ(ints_of(*block), c.ints);
    } else {
      const auto* f = std::get_if<SampleBlock::Float>(&block->value);
      // The assertion stops the test before the pointer is used if the block turned out to hold
      // integers.
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->samples, c.floats);
    }
    // Reading again at the end succeeds and gives an end block. Only bytes that the header
    // promised and the file lacks make an error.
    auto end = r->read_frames(65536);
    ASSERT_TRUE(end.has_value());
    EXPECT_TRUE(end->is_end());
  }
}

// Such files open normally with a frame count of 0. It is require_audio that turns them down, so a
// caller that needs samples has to ask it.
TEST_F(ReaderTest, ARecordingWithNoFramesHoldsNoAudio) {
  const std::vector<std::int32_t> pair{1000, -1000};
  const std::string frames = data({1, -1, 2, -2, 3, -3}, 2);
  const Chunk list{"LIST", "INFO", {}};
  AiffFormat sowt = comm(0, 16, "sowt");
  struct Case {
    const char* name;
    std::string bytes;
    // True where bytes that could be samples are present although the header counts no frame,
    // which changes the message the user sees.
    bool unfinished;
  };
  // A proper chunk after the empty data, such as LIST or ANNO, is not mistaken for samples. Twelve
  // loose bytes behind a data size of 0 are. Two bytes in a data chunk are half of a 4-byte frame:
  // they give 0 frames but still mark the header as unfinished. In the last case the samples lie
  // after the end of the FORM.
  const Case cases[] = {
      {"wav ending at its empty data", wav(fmt16(), ""), false},
      {"wav with a LIST after its empty data", riff_file({fmt_chunk(fmt16()), Chunk{"data", "", {}}, list}), false},
      // A recorder that stopped before it went back to write the sizes.
      {"wav with samples after a data size of 0", riff_file({fmt_chunk(fmt16()), Chunk{"data", frames, 0}}), true},
      {"wav with less than a frame", wav(fmt16(), "ab"), true},
      {"aiff with an empty SSND", form_file("AIFF", {comm_chunk(comm(0)), ssnd_chunk("")}), false},
      {"aiff with a chunk after its empty SSND", form_file("AIFF", {comm_chunk(comm(0)), ssnd_chunk(""), Chunk{"ANNO", "x", {}}}),
       false},
      {"aiff with samples its COMM doesn't count", form_file("AIFF", {comm_chunk(comm(0)), ssnd_chunk(be_samples(pair, 2))}),
       true},
      {"aifc with samples after an SSND of no samples",
       form_file("AIFC", {comm_chunk(sowt), ssnd_chunk("")}) + le_samples(pair, 2) + le_samples(pair, 2), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = file(c.bytes);
    auto r = open_recording(path);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->audio_info().frames, 0U);
    auto held = require_audio(*r);
    ASSERT_FALSE(held.has_value());
    EXPECT_EQ(held.error().kind, AudioError::Kind::NoAudio);
    EXPECT_EQ(held.error().unfinished_header, c.unfinished);
    EXPECT_EQ(held.error().message(),
              core::path_text(path) + (c.unfinished ? " holds no audio: its header was never finished" : " holds no audio"));
  }

  // The smallest recording that passes: two 16-bit samples make one stereo frame. Reading it
  // afterwards shows that require_audio did not move the position.
  auto one_frame = open_recording(file(wav(fmt16(), data(pair, 2))));
  ASSERT_TRUE(one_frame.has_value());
  EXPECT_TRUE(require_audio(*one_frame).has_value());
  EXPECT_EQ(ints_of(*one_frame->read_frames(4)), pair) << "the check leaves the reader at its first frame";
}

TEST_F(ReaderTest, ReadsInPiecesAndSeeks) {
  // Five stereo frames, numbered 0 to 4. Frame k holds k + 1 and its negative, so the values show
  // which frames a read returned.
  const std::vector<std::int32_t> samples{1, -1, 2, -2, 3, -3, 4, -4, 5, -5};
  auto r = open_recording(file(wav(fmt16(), data(samples, 2))));
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->read_frames(0)->is_end());  // nothing asked, though frames remain
  EXPECT_EQ(ints_of(*r->read_frames(2)), (std::vector<std::int32_t>{1, -1, 2, -2}));
  // Three frames are left of the 100 asked for, and they come back as a shorter block without an
  // error.
  EXPECT_EQ(ints_of(*r->read_frames(100)), (std::vector<std::int32_t>{3, -3, 4, -4, 5, -5}));
  ASSERT_TRUE(r->seek_frame(1).has_value());
  EXPECT_EQ(ints_of(*r->read_frames(1)), (std::vector<std::int32_t>{2, -2}));
  // Frame 5 is the position just after the last frame. Seeking there is allowed and the next read
  // gives the end, while 6 is refused.
  ASSERT_TRUE(r->seek_frame(5).has_value());
  EXPECT_TRUE(r->read_frames(1)->is_end());
  auto beyond = r->seek_frame(6);
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error().reason, "can't seek to frame 6 of 5");
}

TEST_F(ReaderTest, DataRunningPastTheEndReadsUpToTheMissingBytes) {
  // The data chunk claims four frames; only two are present.
  const auto path = file(riff_file({fmt_chunk(fmt16()), Chunk{"data", data({7, 8, 9, 10}, 2), 16}}));
  auto r = open_recording(path);
  ASSERT_TRUE(r.has_value());
  // The count comes from the claimed size, 16 bytes at 4 per frame, although 8 bytes are present.
  EXPECT_EQ(r->audio_info().frames, 4U);
  EXPECT_EQ(ints_of(*r->read_frames(2)), (std::vector<std::int32_t>{7, 8, 9, 10}));
  // The position is now at frame 2 of 4. The header still promises frames here, so the result is
  // an error and not an end block, which would hide the loss.
  auto rest = r->read_frames(2);
  ASSERT_FALSE(rest.has_value());
  EXPECT_EQ(rest.error().message(), core::path_text(path) + ": damaged audio file: the file ends early");
}

TEST_F(ReaderTest, HugeClaimsFailWithoutAllocatingThem) {
  // The header claims 2^32 - 1 frames of 24-bit stereo (about 25 GB, more than this machine
  // could allocate) over a file of a few bytes: reads fail as the bytes run out instead of
  // reserving what the header says.
  AiffFormat f = comm(0xFFFFFFFFU, 24);
  // Two 3-byte samples are 6 bytes, exactly one stereo frame of the 2^32 - 1 claimed.
  const auto path = file(form_file("AIFF", {comm_chunk(f), ssnd_chunk(be_samples(std::vector<std::int32_t>{1, 2}, 3))}));
  auto r = open_recording(path);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->audio_info().frames, 0xFFFFFFFFU);
  // At 6 bytes a frame, this count would overflow a 64-bit byte size if it were multiplied before
  // being limited to the claimed frames. The whole read fails, including the one frame that is
  // present.
  auto block = r->read_frames(std::numeric_limits<std::uint64_t>::max());
  ASSERT_FALSE(block.has_value());
  EXPECT_EQ(block.error().reason, "the file ends early");
  // The same limits through the path that opens the file itself and converts to float. The end is
  // clipped to the claimed frame count, which is still far more than the file holds.
  auto f32 = read_frames_f32(path, 0, std::numeric_limits<std::uint64_t>::max());
  ASSERT_FALSE(f32.has_value());
  EXPECT_EQ(f32.error().reason, "the file ends early");
}

TEST_F(ReaderTest, IoFailuresKeepTheSystemText) {
  const auto missing = dir_ / "missing.wav";
  auto r = open_recording(missing);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, AudioError::Kind::Io);
  EXPECT_EQ(r.error().message(), "could not read " + core::path_text(missing) + ": No such file or directory");
  // message() joins the two parts with a colon, while chain() keeps what was attempted apart from
  // the system's own text.
  EXPECT_EQ(r.error().chain().messages(),
            (std::vector<std::string>{"could not read " + core::path_text(missing), "No such file or directory"}));

  // A folder opens but cannot be read.
  auto folder = open_recording(dir_.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().kind, AudioError::Kind::Io);
  EXPECT_EQ(folder.error().message(), "could not read " + core::path_text(dir_.path()) + ": Is a directory");
}

// A cancelled operation is no fault of a file, so its text carries neither a path nor a kind.
TEST(AudioError, Texts) { EXPECT_EQ(AudioError::cancelled().message(), "cancelled"); }

TEST_F(ReaderTest, ReadFramesF32ClipsTheRangeAndScalesIntegers) {
  // Three stereo frames. Scaling divides by 32768, so -32768 becomes exactly -1 while 32767 stays
  // just below 1. Dividing by a power of two is exact for these values, which allows comparing
  // floats for equality.
  const std::vector<std::int32_t> samples{-32768, 32767, 16384, -16384, 0, 1};
  const auto path = file(wav(fmt16(), data(samples, 2)));
  struct Case {
    const char* name;
    std::uint64_t start;
    std::uint64_t end;
    std::vector<float> want;
  };
  // The range is half-open and clipped to the 3 frames present: from 2 to 99 leaves frame 2 alone.
  // An empty or reversed range, or a start past the end, gives no samples and no error. A length
  // of 1 - 2 in unsigned arithmetic would be enormous, so the order has to be checked before
  // subtracting.
  const Case cases[] = {
      {"whole", 0, 3, {-1.0F, 32767.0F / 32768.0F, 0.5F, -0.5F, 0.0F, 1.0F / 32768.0F}},
      {"end beyond", 2, 99, {0.0F, 1.0F / 32768.0F}},
      {"start equals end", 1, 1, {}},
      {"start after end", 2, 1, {}},
      {"start beyond", 5, 9, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_frames_f32(path, c.start, c.end);
    ASSERT_TRUE(r.has_value());
    // The returned info describes the whole file, so it shows 3 frames even when the range is
    // empty.
    EXPECT_EQ(r->first.frames, 3U);
    EXPECT_EQ(r->second, c.want);
  }

  WavFormat w24 = fmt16(1);
  w24.slot_bits = 24;
  // At 24 bits the divisor is 8388608, so 4194304 comes out as 0.5.
  auto r24 = read_frames_f32(file(wav(w24, data({-8388608, 4194304}, 3)), "24.wav"), 0, 2);
  ASSERT_TRUE(r24.has_value());
  EXPECT_EQ(r24->second, (std::vector<float>{-1.0F, 0.5F}));
}

TEST(DescribeFormat, NamesContainerWidthRateAndChannels) {
  struct Case {
    AudioInfo info;
    const char* want;
  };
  // The rate is shown in kHz with a decimal only where it needs one: 96000 gives 96 and 44100
  // gives 44.1. Float samples are named as such, integers are not. Three channels are described by
  // number, although open_recording refuses them. The frame count of 0 has no effect on the text.
  const Case cases[] = {
      {{Container::Wav, 96000, 2, 24, SampleFormat::Int, 0}, "WAV 24-bit / 96 kHz stereo"},
      {{Container::Aiff, 44100, 1, 16, SampleFormat::Int, 0}, "AIFF 16-bit / 44.1 kHz mono"},
      {{Container::Wav, 48000, 2, 32, SampleFormat::Float, 0}, "WAV 32-bit float / 48 kHz stereo"},
      {{Container::Wav, 88200, 2, 24, SampleFormat::Int, 0}, "WAV 24-bit / 88.2 kHz stereo"},
      {{Container::Wav, 192000, 3, 16, SampleFormat::Int, 0}, "WAV 16-bit / 192 kHz 3 channels"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe_format(c.info), c.want);
}

}  // namespace
}  // namespace varnalo::core::audio
