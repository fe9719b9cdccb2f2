// Verification: a good file passes; each kind of damage fails with its own message.
#include "core/export/verify.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/path_text.h"
#include "core/export/write_track.h"
#include "tests/core/export/track_files.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::export_ {
namespace {

namespace stdfs = std::filesystem;
using track_files::read_bytes;
using varnalo::test::TempFolder;
using track_files::write_bytes;
using Mutation = std::function<void(std::vector<uint8_t>&)>;

// Shared start of the messages for streams the decoder rejects. The changed frame byte is checked
// against this much alone, the others against the whole text.
constexpr const char* kIllFormed = "Ill-formed FLAC stream: ";

// Gives each test its own folder with a fresh source recording, a job that describes one track of
// it, and a way to write that track. The tests then change the written file, the job or the
// source, and check what verify_track makes of the mismatch.
class VerifyFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = dir_ / "source.wav";
    test::write_file(source_, test::audio::simple_wav(2, 44100, 16, track_files::test_signal(20000, 2, 16)));
  }

  // Both kinds of job share the source, range and ordinal, and a given kind always gets the same
  // temp path. Two jobs of one kind in a test therefore name the same file, and the later write
  // replaces the earlier one.
  TrackJob job(bool flac, GainSpec gain = {GainSpec::kUnchanged, 16, 1.0}, uint16_t bits = 16) {
    TrackJob j;
    j.source = source_;
    j.temp_path = dir_ / (flac ? ".t.flac.part.flac" : ".t.wav.part.wav");
    j.path = flac ? "/final/t.flac" : "/final/t.wav";
    j.tags.push("TITLE", "Song");
    j.gain = gain;
    j.sample_rate = 44100;
    j.channels = 2;
    // The track is 18000 of the source's 20000 frames, with 1000 left over at each end, so a
    // comparison that started at the wrong frame would not match.
    j.start_frame = 1000;
    j.end_frame = 19000;
    j.ordinal = 3;
    j.out_bits = j.bits = bits;
    return j;
  }

  // A failed ASSERT in here ends this helper, not the test that called it.
  void write(const TrackJob& j, bool flac) {
    stdfs::remove(j.temp_path);  // the file of an earlier case
    ExportOptions o;
    o.flac = flac;
    auto r = write_track(j, o, std::nullopt);
    ASSERT_TRUE(r) << r.error().message();
  }

  TempFolder dir_;
  stdfs::path source_;
};

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Where the first metadata block after STREAMINFO starts, and its whole length.
size_t block_length_at(const std::vector<uint8_t>& b, size_t at) {
  // A FLAC block starts with one byte for its type and last-block flag, then a 3-byte big-endian
  // length that leaves out these 4 bytes. A stored length of 40 thus gives 44.
  return 4 + track_files::get_be(b, at + 1, 3);
}

TEST_F(VerifyFixture, DamagedFlacFiles) {
  struct Case {
    const char* name;
    Mutation mutate;
    std::string want;
    // With this set, `want` need only begin the message, so an empty `want` accepts any wording
    // but still demands a failure. An empty `want` without it means the file must pass.
    bool prefix_only;
  };
  // Offsets count from the start of the file: 4 bytes of marker, 4 of block header and 34 of
  // STREAMINFO, which puts the next block at 42.
  const std::vector<Case> cases = {
      {"untouched", [](auto&) {}, "", false},
      {"total samples 0 (unknown)",
       [](auto& b) {
         // The total is a 36-bit number whose top four bits are the low half of this byte. The
         // mask keeps the high half, which belongs to the bit depth, so the total is all that
         // changes.
         b[21] &= 0xF0;
         b[22] = b[23] = b[24] = b[25] = 0;
       },
       "STREAMINFO doesn't match the source", false},
      {"another sample rate", [](auto& b) { b[19] ^= 0x10; }, "STREAMINFO doesn't match the source", false},
      {"another bit depth", [](auto& b) { b[20] ^= 0x10; }, "STREAMINFO doesn't match the source", false},
      {"not FLAC at all", [](auto& b) { b = bytes_of("RIFF and then some bytes that are not FLAC"); },
       std::string(kIllFormed) + "invalid stream header", false},
      {"empty file", [](auto& b) { b.clear(); }, std::string(kIllFormed) + "invalid stream header", false},
      {"a leading ID3 tag",
       [](auto& b) {
         // A complete, empty tag: a 10-byte header giving a size of 10, then ten zero bytes.
         std::vector<uint8_t> id3 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
         b.insert(b.begin(), id3.begin(), id3.end());
       },
       std::string(kIllFormed) + "stream starts with ID3 header rather than FLAC header", false},
      {"STREAMINFO not first", [](auto& b) { b[4] = 1; },
       std::string(kIllFormed) + "streaminfo block missing", false},
      {"a second STREAMINFO",
       [](auto& b) {
         // Copied out first, since inserting a vector's own range into itself isn't allowed. Bytes
         // 4 to 41 are the block header and its 34-byte body.
         std::vector<uint8_t> info(b.begin() + 4, b.begin() + 42);
         b.insert(b.begin() + 42, info.begin(), info.end());
       },
       std::string(kIllFormed) + "encountered second streaminfo block", false},
      {"a second Vorbis comment block",
       [](auto& b) {
         std::vector<uint8_t> comment(b.begin() + 42,
                                      b.begin() + 42 + static_cast<long>(block_length_at(b, 42)));
         b.insert(b.begin() + 42, comment.begin(), comment.end());
       },
       std::string(kIllFormed) + "encountered second Vorbis comment block", false},
      {"a block longer than the file",
       [](auto& b) { b[43] = b[44] = b[45] = 0xFF; },
       std::string(kIllFormed) + "metadata ends before the audio", false},
      {"a byte of a frame changed", [](auto& b) { b[b.size() / 2] ^= 0x01; }, kIllFormed, true},
      {"garbage after the last frame",
       [](auto& b) { b.insert(b.end(), 300, 0x55); }, "decoded audio differs from the source", false},
      {"the last frame cut short", [](auto& b) { b.resize(b.size() - 40); }, "", true},
      {"the audio cut off after the metadata",
       [](auto& b) { b.resize(42 + block_length_at(b, 42) + 4 + 1024); },
       "decoded audio differs from the source", false},
  };
  const TrackJob j = job(true);
  write(j, true);
  const std::vector<uint8_t> good = read_bytes(j.temp_path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from the intact bytes each time keeps one case's damage out of the next.
    std::vector<uint8_t> b = good;
    c.mutate(b);
    write_bytes(j.temp_path, b);
    auto r = verify_track(j, /*flac=*/true);
    if (c.want.empty() && !c.prefix_only) {
      EXPECT_TRUE(r) << r.error().message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, VerifyError::Kind::Differs);
      if (c.prefix_only) {
        EXPECT_TRUE(r.error().message().starts_with(c.want)) << r.error().message();
      } else {
        EXPECT_EQ(r.error().message(), c.want);
      }
    }
  }
}

TEST_F(VerifyFixture, DifferentSamplesOrDitherAreCaught) {
  // The file holds another recording's audio in the same format.
  TrackJob j = job(true);
  auto other = dir_ / "other.wav";
  auto samples = track_files::test_signal(20000, 2, 16);
  // Index 10001 is the second channel of frame 5000, inside the track's range. The signal's seed
  // is fixed, so every other sample equals the source's.
  samples[2 * 5000 + 1] += 1;  // one sample, one step
  test::write_file(other, test::audio::simple_wav(2, 44100, 16, samples));
  TrackJob from_other = j;
  from_other.source = other;
  write(from_other, true);
  EXPECT_EQ(verify_track(j, true).error().message(), "decoded audio differs from the source");

  // A dithered file verifies only with its own ordinal.
  TrackJob dithered = job(true, {GainSpec::kRequantize, 24, 256.0 * 0.7}, 24);
  write(dithered, true);
  EXPECT_TRUE(verify_track(dithered, true));
  TrackJob other_ordinal = dithered;
  other_ordinal.ordinal = 4;
  EXPECT_EQ(verify_track(other_ordinal, true).error().message(), "decoded audio differs from the source");
}

TEST_F(VerifyFixture, DamagedWavFiles) {
  using Kind = VerifyError::Kind;
  struct Case {
    const char* name;
    Mutation mutate;
    // Changes what is expected instead of the file, for the cases where the written bytes are good
    // but the job asks for something else.
    std::function<void(TrackJob&)> change_job;
    std::string want;
    Kind kind;
  };
  const auto temp = job(false).temp_path;
  // Captured by reference in a case below, so it has to live as long as the table.
  const auto gone = temp.parent_path() / ".gone.wav.part.wav";
  const std::vector<Case> cases = {
      {"untouched", [](auto&) {}, [](auto&) {}, "", Kind::Differs},
      {"a sample changed", [](auto& b) { b[44 + 4000] ^= 0x01; }, [](auto&) {},
       "decoded audio differs from the source", Kind::Differs},
      {"the job wants 24 bits", [](auto&) {}, [](TrackJob& j) { j.out_bits = 24; },
       "written format differs from the source", Kind::Differs},
      {"the job wants float", [](auto&) {}, [](TrackJob& j) { j.out_float = true; },
       "written format differs from the source", Kind::Differs},
      {"fewer frames than the track", [](auto&) {}, [](TrackJob& j) { j.end_frame += 1; },
       "written format differs from the source", Kind::Differs},
      {"data cut short", [](auto& b) { b.resize(44 + 1000); }, [](auto&) {},
       "damaged audio file: the file ends early", Kind::Differs},
      {"not a WAV", [](auto& b) { b = bytes_of("fLaC and something else entirely"); }, [](auto&) {},
       "unsupported audio: not a WAV or AIFF file", Kind::Differs},
      {"the written file is gone", [](auto&) {}, [&](TrackJob& j) { j.temp_path = gone; },
       "No such file or directory", Kind::Unreadable},
      {"the source is gone", [](auto&) {},
       [](TrackJob& j) { j.source = j.source.parent_path() / "missing.wav"; },
       "could not read " + core::path_text(source_.parent_path() / "missing.wav") +
           ": No such file or directory",
       Kind::Source},
      {"the source ends before the track", [](auto&) {},
       [](TrackJob& j) {
         j.source = j.source.parent_path() / "short.wav";
         test::write_file(j.source, test::audio::simple_wav(2, 44100, 16, track_files::test_signal(20000, 2, 16)));
         // The header still promises 20000 frames while the data stops after 10000 of 4 bytes
         // each, short of the track's end at 19000. That makes it a damaged file, not just a
         // shorter recording.
         stdfs::resize_file(j.source, 44 + 4 * 10000);
       },
       core::path_text(source_.parent_path() / "short.wav") + ": damaged audio file: the file ends early",
       Kind::Source},
  };
  const TrackJob base = job(false);
  write(base, false);
  const std::vector<uint8_t> good = read_bytes(base.temp_path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> b = good;
    c.mutate(b);
    // Goes to the base job's path, because change_job may point the case's own copy at a file that
    // must stay absent.
    write_bytes(base.temp_path, b);
    TrackJob j = base;
    c.change_job(j);
    auto r = verify_track(j, /*flac=*/false);
    if (c.want.empty()) {
      EXPECT_TRUE(r) << r.error().message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, c.kind);
      EXPECT_EQ(r.error().message(), c.want);
      // A source failure has to name the recording that the changed job reads, not the written
      // file.
      if (c.kind == Kind::Source) EXPECT_EQ(r.error().audio.path, j.source);
    }
  }
}

TEST_F(VerifyFixture, ASourceCutShortAfterTheWriteIsTheRecordingsReadError) {
  const TrackJob j = job(true);
  write(j, true);
  stdfs::resize_file(source_, 44 + 4 * 10000);  // ends inside the track
  auto r = verify_track(j, /*flac=*/true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, VerifyError::Kind::Source);
  EXPECT_EQ(r.error().message(), core::path_text(source_) + ": damaged audio file: the file ends early");
  // Turning it into an export error for the final path keeps the wording, so the message still
  // names the source.
  const ExportError e = r.error().for_file(j.path);
  EXPECT_EQ(e.kind, ExportError::Kind::Audio);
  EXPECT_EQ(e.message(), r.error().message());
}

TEST_F(VerifyFixture, MissingFlacFileGivesTheSystemsWording) {
  // Nothing is written here, and the fixture's folder is new for each test, so the temp path leads
  // to no file.
  TrackJob j = job(true);
  EXPECT_EQ(verify_track(j, true).error().message(), "No such file or directory");
}

}  // namespace
}  // namespace varnalo::core::export_
