// Parallel analysis: order of results and errors, progress events, cancel, broken workers.
#include "core/audio/recordings.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/threads.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::audio {
namespace {

using namespace varnalo::test::audio;

// Keeps every event; thread-safe, as the workers call it at once.
class RecordingSink : public ProgressSink {
 public:
  // Fixes the answer of cancelled() for the sink's whole life. By default the run goes through to
  // its end; with true, the first poll already reads as a cancel.
  explicit RecordingSink(bool cancel = false) : cancel_(cancel) {}
  void report(ProgressEvent event) override {
    // Two workers may report at the same moment, and an unguarded push_back on a shared vector
    // would be a data race.
    std::lock_guard lock(mutex_);
    events.push_back(std::move(event));
  }
  // Needs no lock: cancel_ is set in the constructor and not written again.
  bool cancelled() override { return cancel_; }

  // The tests read this without the mutex, so they must wait until the analysis call has returned.
  std::vector<ProgressEvent> events;

 private:
  std::mutex mutex_;
  bool cancel_;
};

// Breaks a worker from inside: report() throws on the thread that calls it, while cancelled()
// answers false so that an ordinary cancel can't end the run first.
class ThrowingSink : public ProgressSink {
 public:
  void report(ProgressEvent) override { throw std::logic_error("sink broke"); }
  bool cancelled() override { return false; }
};

// GoogleTest builds a fresh fixture for each test, so each has its own folder and names such as
// "one.wav" can be used again.
class AnalyzeRecordingsTest : public ::testing::Test {
 protected:
  // A stereo 16-bit recording of `frames` frames: a tone with a quiet second in the middle.
  std::filesystem::path recording(std::string_view name, std::size_t frames) {
    std::vector<std::int32_t> samples;
    for (std::size_t k = 0; k < frames; ++k) {
      // The quiet stretch starts just after a third of the frames and is 44099 frames long, for
      // 150000 frames from 50001 to 94099. A recording of 50000 frames ends before its stretch
      // does, so it is quiet from frame 16667 to its end.
      const bool quiet = k > frames / 3 && k < frames / 3 + 44100;
      // The loud part is a sawtooth from -10000 to 9800 that repeats after 100 frames, the quiet
      // part counts 0 to 6. The arithmetic is unsigned, so values below zero wrap first, and the
      // cast to 32 bits turns them back into negative samples.
      const auto v = static_cast<std::int32_t>(quiet ? (k % 7) : (k % 100) * 200 - 10000);
      // One frame: the right channel is the left one negated.
      samples.insert(samples.end(), {v, -v});
    }
    const auto p = dir_ / name;
    varnalo::test::write_file(p, simple_wav(2, 44100, 16, samples));
    return p;
  }
  varnalo::test::TempFolder dir_;
};

// The first recording is twice as long as the second and its name sorts after it, so results
// stored by finishing time or by name could come out in the wrong order.
TEST_F(AnalyzeRecordingsTest, ResultsComeInTheGivenOrder) {
  const std::vector<std::filesystem::path> paths{recording("b.wav", 300000), recording("a.wav", 150000)};
  RecordingSink sink;
  auto got = analyze_recordings_with_progress(paths, sink);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->paths, paths);
  ASSERT_EQ(got->analyses.size(), 2U);
  for (std::size_t i = 0; i < 2; ++i) {
    // The same file analysed by itself, with no progress callback, is the reference for the
    // parallel result.
    auto alone = analyze_recording(paths[i], {});
    ASSERT_TRUE(alone.has_value());
    const RecordingAnalysis& a = got->analyses[i];
    EXPECT_EQ(a.info, alone->info);
    EXPECT_EQ(a.envelope.levels, alone->envelope.levels);
    EXPECT_EQ(a.quiet, alone->quiet);
    EXPECT_EQ(a.gaps, alone->gaps);
    ASSERT_EQ(a.gaps.size(), 1U);  // the quiet second
    EXPECT_EQ(a.quiet.size(), a.envelope.levels.size());
  }

  // Events of different recordings interleave; those of one recording arrive in order.
  std::map<std::size_t, std::vector<double>> fractions;
  for (const ProgressEvent& e : sink.events) {
    // get_if gives null for another kind of event, and the assertion below then ends the test
    // before the pointer is used.
    const auto* p = std::get_if<FileProgress>(&e);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->count, 2U);
    // The index is the place in the given list, and the event carries the bare file name without
    // its folder.
    EXPECT_EQ(p->file, p->index == 0 ? "b.wav" : "a.wav");
    fractions[p->index].push_back(p->fraction);
  }
  for (const auto& [index, seen] : fractions) {
    // Equal neighbours pass as sorted; a fraction that goes back does not.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << index;
    EXPECT_EQ(seen.back(), 1.0) << index;
  }
  // The loop above would pass on an empty map, so this makes sure that both recordings reported.
  EXPECT_EQ(fractions.size(), 2U);
}

TEST_F(AnalyzeRecordingsTest, TheFirstFailureInOrderDecides) {
  EXPECT_EQ(analyze_recordings({}).error().message(), "no files given");

  const auto not_audio = dir_ / "notes.txt";
  varnalo::test::write_file(not_audio, "just some text, not audio");
  // Two of the three files fail, each for its own reason. The missing one stands before the text
  // file, so its error must come back whichever worker fails first.
  const std::vector<std::filesystem::path> paths{recording("ok.wav", 50000), dir_ / "missing.wav", not_audio};
  auto got = analyze_recordings(paths);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, AnalyzeError::Kind::Audio);
  EXPECT_EQ(got.error().audio.kind, AudioError::Kind::Io);
  EXPECT_EQ(got.error().message(), "could not read " + (dir_ / "missing.wav").string() + ": No such file or directory");
}

TEST_F(AnalyzeRecordingsTest, ACancelStopsEveryWorker) {
  const std::vector<std::filesystem::path> paths{recording("one.wav", 200000), recording("two.wav", 200000)};
  RecordingSink sink(/*cancel=*/true);
  auto got = analyze_recordings_with_progress(paths, sink);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().audio.kind, AudioError::Kind::Cancelled);
  EXPECT_EQ(got.error().message(), "cancelled");
  // Each worker stopped at its first progress call, after one event.
  EXPECT_EQ(sink.events.size(), 2U);
}

TEST_F(AnalyzeRecordingsTest, ABrokenWorkerIsRethrownOnTheCallingThread) {
  const std::vector<std::filesystem::path> paths{recording("one.wav", 50000), recording("two.wav", 50000)};
  ThrowingSink sink;
  // The wrapper is a runtime_error and the sink throws a logic_error, so an exception passed on
  // unwrapped would miss this handler and fail the test.
  try {
    (void)analyze_recordings_with_progress(paths, sink);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "analysis thread panicked");
    try {
      // Throws the nested exception if there is one and otherwise just returns, which leads to the
      // FAIL below.
      std::rethrow_if_nested(e);
      FAIL() << "the worker's exception is not nested";
    } catch (const std::logic_error& inner) {
      EXPECT_STREQ(inner.what(), "sink broke");
    }
  }
}

// Recordings read in stretches by several workers give exactly the one-thread analysis.
TEST_F(AnalyzeRecordingsTest, StretchesReadAtOnceGiveTheOneThreadLevels) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The generator's state carries over from call to call: the cases get different samples, yet
  // each run of the test gets the same ones.
  std::uint32_t state = 99;
  auto noise = [&](std::size_t n, int bits) {
    std::vector<std::int32_t> out;
    for (std::size_t i = 0; i < n; ++i) {
      state = state * 1664525U + 1013904223U;
      // Loud and quiet stretches, so the quiet mask has both.
      const int shift = (i / 88200) % 3 == 1 ? 12 : 0;
      // Takes the top bits and centres them on zero: for 16 bits, 0 to 65535 becomes -32768 to
      // 32767. The shift by 12 leaves -8 to 7 in the quiet stretches. These are counted in
      // samples, so 88200 of them are 44100 stereo frames.
      out.push_back((static_cast<std::int32_t>(state >> (32 - bits)) - (1 << (bits - 1))) >> shift);
    }
    return out;
  };
  std::vector<float> floats;
  // Dividing by 2^23 brings 24-bit samples into -1 up to just under 1, and a float holds each of
  // them exactly.
  for (std::int32_t v : noise(2 * 250001, 24)) floats.push_back(static_cast<float>(v) / 8388608.0F);
  WavFormat float_format;
  float_format.code = 3;
  float_format.slot_bits = 32;
  // Mono, for the last case: its data chunk claims 500000 bytes but holds 150000 samples of two
  // bytes, 300000 bytes.
  WavFormat truncated;
  truncated.channels = 1;
  const std::vector<Case> cases = {
      {"16-bit stereo", simple_wav(2, 44100, 16, noise(2 * 300007, 16))},
      {"24-bit stereo at 96 kHz", simple_wav(2, 96000, 24, noise(2 * 400003, 24))},
      {"float stereo", riff_file({fmt_chunk(float_format), Chunk{"data", f32_samples(floats), std::nullopt}})},
      {"16-bit mono", simple_wav(1, 48000, 16, noise(200001, 16))},
      {"data that ends before the header's frames",
       riff_file({fmt_chunk(truncated), Chunk{"data", le_samples(noise(150000, 16), 2), 2 * 250000}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir_ / "rec.wav";
    // The cases share one path, so the one-thread reference must be taken after this write and
    // before the next.
    varnalo::test::write_file(path, c.bytes);
    auto alone = analyze_recording(path, {});
    // Stretch edges inside the reader's 65536-frame blocks, and one stretch per block.
    for (const std::uint64_t stretch : {std::uint64_t{1000}, std::uint64_t{65536 * 2 + 7}}) {
      SCOPED_TRACE(stretch);
      RecordingSink sink;
      const std::vector<std::filesystem::path> paths{path};
      auto got = detail::analyze_in_stretches(paths, sink, stretch);
      // Where the one-thread analysis fails, the stretches must fail with the same message, and
      // there are no levels to compare.
      if (!alone) {
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message(), alone.error().message());
        continue;
      }
      ASSERT_TRUE(got) << got.error().message();
      const RecordingAnalysis& a = got->analyses[0];
      // Compared without a tolerance: where the stretches are cut must not change a level even by
      // a rounding error.
      EXPECT_EQ(a.envelope.levels, alone->envelope.levels);
      EXPECT_EQ(a.envelope.peak, alone->envelope.peak);
      EXPECT_EQ(a.envelope.duration_secs, alone->envelope.duration_secs);
      EXPECT_EQ(a.quiet, alone->quiet);
      EXPECT_EQ(a.gaps, alone->gaps);
      std::vector<double> fractions;
      for (const ProgressEvent& e : sink.events) fractions.push_back(std::get<FileProgress>(e).fraction);
      // Several workers add to the progress of one recording, and the fraction must still not step
      // back.
      EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
      ASSERT_FALSE(fractions.empty());
      EXPECT_EQ(fractions.back(), 1.0);
    }
  }
}

TEST_F(AnalyzeRecordingsTest, AWorkerThatCannotStartIsOneErrorLine) {
  const std::vector<std::filesystem::path> paths{recording("one.wav", 50000), recording("two.wav", 50000)};
  // Stands before the replacement below so that the failing start does not outlast this test.
  ScopedThreadCalls restore;
  thread_calls().start = [](std::function<void()>) -> std::expected<std::jthread, std::error_code> {
    return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  auto got = analyze_recordings(paths);
  ASSERT_FALSE(got);
  // The failure is told apart from an audio error by its kind, since no recording is at fault.
  EXPECT_EQ(got.error().kind, AnalyzeError::Kind::Thread);
  EXPECT_EQ(got.error().chain().joined(), "cannot start a worker thread: Resource temporarily unavailable");
}

TEST(ProgressForwarder, SendsAnEventPerWholePercent) {
  RecordingSink sink;
  detail::ProgressForwarder forward(sink, "side.wav", 1, 3);
  // 0.004 is the first call and is sent; 0.009 is still in percent 0 and is held back; 0.01 and
  // 0.5 reach percents 1 and 50 and are sent. The held call returns true as well, so the analysis
  // goes on.
  for (const double f : {0.004, 0.009, 0.01, 0.5}) EXPECT_TRUE(forward(f));
  ASSERT_EQ(sink.events.size(), 3U);
  // The event carries the fraction as it was given, not rounded to the percent.
  EXPECT_EQ(std::get<FileProgress>(sink.events[0]), (FileProgress{"side.wav", 1, 3, 0.004}));
  EXPECT_EQ(std::get<FileProgress>(sink.events[1]), (FileProgress{"side.wav", 1, 3, 0.01}));
  EXPECT_EQ(std::get<FileProgress>(sink.events[2]), (FileProgress{"side.wav", 1, 3, 0.5}));

  RecordingSink cancelling(/*cancel=*/true);
  detail::ProgressForwarder stop(cancelling, "x", 0, 1);
  // The sink's cancel comes back as false, which tells the caller to stop.
  EXPECT_FALSE(stop(0.3));
}

// A single analysis accepts a file of no frames and gives empty lists, whereas analyze_recordings
// refuses the same file with NoAudio, as the next test shows.
TEST_F(AnalyzeRecordingsTest, AnEmptyRecordingAnalysesToNothing) {
  const auto path = dir_ / "empty.wav";
  varnalo::test::write_file(path, simple_wav(2, 44100, 16, {}));
  std::vector<double> seen;
  auto got = analyze_recording(path, [&](double f) {
    seen.push_back(f);
    return true;
  });
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->envelope.levels.empty());
  EXPECT_TRUE(got->gaps.empty());
  EXPECT_EQ(got->levels.threshold, -130.0F);
  // A fraction worked out as 0 / 0 would be NaN and fail this comparison too.
  for (const double f : seen) EXPECT_LE(f, 1.0);
}

TEST_F(AnalyzeRecordingsTest, ARecordingWithNoFramesStopsTheAnalysis) {
  const auto empty = dir_ / "empty.wav";
  varnalo::test::write_file(empty, simple_wav(2, 44100, 16, {}));
  // The data chunk's size left at 0 with the samples after it, as a recorder that stopped
  // before it wrote the sizes leaves the file.
  const auto crashed = recording("crashed.wav", 50000);
  std::string bytes = varnalo::test::read_file(crashed);
  // The size field follows 12 bytes of RIFF header, 24 of format chunk and the 4 of the "data"
  // tag, hence offset 40. The count in the string constructor matters, because a literal of NULs
  // would end at the first.
  bytes.replace(40, 4, std::string(4, '\0'));
  varnalo::test::write_file(crashed, bytes);
  const auto ok = recording("ok.wav", 50000);

  struct Case {
    const char* name;
    std::vector<std::filesystem::path> paths;
    std::string want;
  };
  const Case cases[] = {
      {"a finished file of no frames", {empty}, empty.string() + " holds no audio"},
      {"an unfinished header after a good recording", {ok, crashed},
       crashed.string() + " holds no audio: its header was never finished"},
      {"the first in order decides", {crashed, empty}, crashed.string() + " holds no audio: its header was never finished"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = analyze_recordings(c.paths);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, AnalyzeError::Kind::Audio);
    EXPECT_EQ(got.error().audio.kind, AudioError::Kind::NoAudio);
    EXPECT_EQ(got.error().message(), c.want);
    EXPECT_EQ(got.error().chain().joined(), c.want);
  }
}

TEST(AnalyzeError, Messages) {
  EXPECT_EQ(AnalyzeError::file_count(3, 2).message(),
            "got 3 files for a release with 2 sides: give one file per side, or one file for the whole album");
  EXPECT_EQ(AnalyzeError::no_tracks().message(), "the release has no tracks to split");
  EXPECT_EQ(AnalyzeError::no_files().message(), "no files given");
  EXPECT_EQ(AnalyzeError::same_recording("side-a.wav", "./side-a.wav").message(),
            "side-a.wav and ./side-a.wav are the same recording");
  // The escape character in a name is spelled out in the chain's text, so printing the error can't
  // send control codes to a terminal.
  EXPECT_EQ(AnalyzeError::same_recording("a\x1b.wav", "b.wav").chain().joined(),
            "a<U+001B>.wav and b.wav are the same recording");
}

}  // namespace
}  // namespace varnalo::core::audio
