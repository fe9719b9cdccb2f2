// The output stream's reuse and rebuild rules, and the data callback.
#include "player/stream.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/player/fake_audio.h"

namespace varnalo::player {
namespace {

using namespace std::chrono_literals;
using testing::FakeAudio;
using testing::FakeAudioState;
using testing::FakeClock;

// One player state over a fake audio service and a clock moved by hand. Members are built in
// declaration order, so `state` has to stay after `audio` and `clock`, which its initialiser uses.
// `fake` is shared with `audio`, so a test can script the device and count its streams from
// outside.
struct Rig {
  std::shared_ptr<FakeAudioState> fake = std::make_shared<FakeAudioState>();
  FakeAudio audio{fake};
  FakeClock clock;
  PlayerThreadState state = init_player_state({}, audio, clock.clock());
};

// Swaps in a new queue under the buffer's mutex and restarts the frame count, so positions count
// from the first of these samples. An empty vector leaves the buffer finished from the start.
void queue_samples(StreamBuffer& buffer, std::vector<float> samples) {
  std::lock_guard lock(buffer.queue_mutex);
  buffer.finished = samples.empty();
  buffer.frames_played = 0;
  buffer.queue = StreamBuffer::Queued{std::move(samples), 0};
}

// The lone fifth sample is dropped, not played on one side. The block has room for four frames and
// starts full of 9.0, so a sample the callback left unwritten would show. Padding does not count
// as played: two frames, not four.
TEST(FillOutput, ShortTailLeavesTheRestSilentAndFinishes) {
  FakeClock clock;
  StreamBuffer buffer(clock.clock()(), clock.clock());
  queue_samples(buffer, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f});  // two whole stereo frames and a half
  std::vector<float> block(8, 9.0f);
  fill_output(buffer, 2, 2, block);
  EXPECT_EQ(block, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0, 0, 0, 0}));
  EXPECT_EQ(buffer.frames_played.load(), 2u);
  EXPECT_TRUE(buffer.finished.load());
}

// Of the three queued stereo frames the block takes two, so one is still waiting and the buffer
// must not be finished yet.
TEST(FillOutput, ExtraDeviceChannelsStaySilent) {
  FakeClock clock;
  StreamBuffer buffer(clock.clock()(), clock.clock());
  queue_samples(buffer, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f});
  std::vector<float> block(12, 9.0f);  // two frames of six channels
  fill_output(buffer, 6, 2, block);
  EXPECT_EQ(block, (std::vector<float>{0.1f, 0.2f, 0, 0, 0, 0, 0.3f, 0.4f, 0, 0, 0, 0}));
  EXPECT_FALSE(buffer.finished.load());
  EXPECT_EQ(buffer.frames_played.load(), 2u);
}

TEST(FillOutput, BusyLockGivesSilenceButCountsAsLife) {
  FakeClock clock;
  StreamBuffer buffer(clock.clock()(), clock.clock());
  queue_samples(buffer, {0.1f, 0.2f});
  clock.advance(2500ms);
  std::vector<float> block(4, 9.0f);
  {
    std::unique_lock lock(buffer.queue_mutex);
    // The callback gets its own thread because trying a std::mutex that the same thread already
    // holds is undefined. Joining inside the lock's scope proves that it does not wait: a blocking
    // lock would hang the test here.
    std::thread other([&] { fill_output(buffer, 2, 2, block); });
    other.join();
  }
  EXPECT_EQ(block, (std::vector<float>{0, 0, 0, 0}));
  // The silent block still stamps the time, 2500 ms after the buffer was made, so a contended lock
  // is not mistaken for a dead stream. The queue is left for the next callback.
  EXPECT_EQ(buffer.last_callback_ms.load(), 2500u);
  EXPECT_EQ(buffer.frames_played.load(), 0u);
}

TEST(OpenOutputStream, NoDevice) {
  Rig rig;
  rig.fake->has_device = false;
  auto got = open_output_stream(rig.state, 44100, 2);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "no audio output device");
}

TEST(OpenOutputStream, ReusesALiveStreamAndRebuildsADeadOne) {
  Rig rig;
  rig.fake->configs = {{2, 48000, 48000, SampleFormat::F32}};
  auto first = open_output_stream(rig.state, 44100, 1);
  ASSERT_TRUE(first.has_value()) << first.error();
  // Recording frames per device frame: 44100 / 48000 = 0.91875. The mono request still uses both
  // channels of the stereo device.
  EXPECT_DOUBLE_EQ(first->rate_ratio, 44100.0 / 48000.0);
  EXPECT_EQ(first->used_channels, 2);
  EXPECT_EQ(rig.fake->streams_built, 1);

  // Callbacks keep coming: the stream is reused.
  rig.clock.advance(900ms);
  rig.fake->pull(16);
  // Now 1800 ms have passed since the stream was opened but 900 ms since its last callback, and
  // the callback is what counts.
  rig.clock.advance(900ms);
  ASSERT_TRUE(open_output_stream(rig.state, 44100, 1).has_value());
  EXPECT_EQ(rig.fake->streams_built, 1);

  // Silent for more than a second while running: rebuilt.
  rig.clock.advance(1001ms);
  ASSERT_TRUE(open_output_stream(rig.state, 44100, 1).has_value());
  EXPECT_EQ(rig.fake->streams_built, 2);
  EXPECT_EQ(rig.fake->streams_alive, 1);
}

// A paused stream gets no callbacks, so a minute of silence must not count as death. Resuming also
// has to restart the silence count, or the stream would look a minute dead straight after it was
// started again.
TEST(OpenOutputStream, APausedStreamIsResumedNotRebuilt) {
  Rig rig;
  ASSERT_TRUE(open_output_stream(rig.state, 44100, 2).has_value());
  rig.state.output->paused = true;
  rig.clock.advance(60s);
  const int plays = rig.fake->play_calls;
  ASSERT_TRUE(open_output_stream(rig.state, 44100, 2).has_value());
  EXPECT_EQ(rig.fake->streams_built, 1);
  EXPECT_EQ(rig.fake->play_calls, plays + 1);
  EXPECT_FALSE(rig.state.output->paused);
  EXPECT_EQ(ms_since_last_callback(*rig.state.buffer), 0u);
}

// Each case opens a stream, changes one thing and opens again with the same format: 1 built means
// the stream was reused, 2 that it was replaced. The clock stands still, so silence plays no part.
TEST(OpenOutputStream, RebuildCases) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> change;
    int want_built;
  };
  const Case cases[] = {
      {"another default device", [](Rig& r) { r.fake->device_name = "Headphones"; }, 2},
      {"a name that can't be read passes", [](Rig& r) { r.fake->device_name.reset(); }, 1},
      {"the device went away",
       [](Rig& r) { r.fake->error(StreamErrorKind::DeviceNotAvailable); }, 2},
      {"an underrun is ignored", [](Rig& r) { r.fake->error(StreamErrorKind::Other); }, 1},
      {"a busy device is ignored", [](Rig& r) { r.fake->error(StreamErrorKind::DeviceBusy); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    ASSERT_TRUE(open_output_stream(rig.state, 44100, 2).has_value());
    c.change(rig);
    ASSERT_TRUE(open_output_stream(rig.state, 44100, 2).has_value());
    EXPECT_EQ(rig.fake->streams_built, c.want_built);
  }
}

TEST(OpenOutputStream, AnotherFormatNeedsAnotherConfiguration) {
  Rig rig;
  // Each configuration covers a single rate, so the 44.1 kHz stream can't serve the second
  // request, whose own rate then needs no conversion.
  rig.fake->configs = {{2, 44100, 44100, SampleFormat::F32}, {2, 96000, 96000, SampleFormat::F32}};
  ASSERT_TRUE(open_output_stream(rig.state, 44100, 2).has_value());
  auto got = open_output_stream(rig.state, 96000, 2);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(rig.fake->streams_built, 2);
  EXPECT_EQ(rig.fake->last_rate, 96000u);
  EXPECT_DOUBLE_EQ(got->rate_ratio, 1.0);
}

TEST(OpenOutputStream, FailuresAreTheServicesTexts) {
  Rig rig;
  rig.fake->build_error = "device busy";
  auto got = open_output_stream(rig.state, 44100, 2);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "device busy");
  EXPECT_FALSE(rig.state.output.has_value());

  // The build now succeeds and the start fails, so there is a stream to clean up, unlike in the
  // first half.
  rig.fake->build_error.reset();
  rig.fake->play_error = "cannot start";
  got = open_output_stream(rig.state, 44100, 2);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "cannot start");
  EXPECT_EQ(rig.fake->streams_alive, 0);  // the new stream was closed
}

TEST(OutputPosition, CountsWhatWasHandedOutInTheRecordingsRate) {
  Rig rig;
  rig.fake->configs = {{2, 48000, 48000, SampleFormat::F32}};
  ASSERT_TRUE(open_output_stream(rig.state, 24000, 2).has_value());
  queue_samples(*rig.state.buffer, std::vector<float>(200, 0.5f));
  rig.state.current_play = CurrentPlay{1, 1000, 0.5};
  EXPECT_EQ(output_position(rig.state), (std::pair<std::uint64_t, std::uint64_t>{1, 1000}));
  // 41 device frames at a ratio of 0.5 are 20.5 recording frames, rounded down: 1000 + 20 = 1020.
  rig.fake->pull(41);
  EXPECT_EQ(output_position(rig.state), (std::pair<std::uint64_t, std::uint64_t>{1, 1020}));
  // 59 of the 100 queued frames are still unplayed, yet a stream silent for over a second shows no
  // position.
  rig.clock.advance(1001ms);
  EXPECT_FALSE(output_position(rig.state).has_value());
  stop_output(rig.state);
  EXPECT_FALSE(output_position(rig.state).has_value());
}

// The clock does not move and 60 frames stay queued, so the kind of error alone decides whether a
// position is shown.
TEST(OutputPosition, AFailedStreamShowsNoneWhateverItWasHanded) {
  struct Case {
    const char* name;
    StreamErrorKind kind;
    bool want_position;
  };
  const Case cases[] = {
      {"a stream to rebuild", StreamErrorKind::StreamInvalidated, false},
      {"the device went away", StreamErrorKind::DeviceNotAvailable, false},
      {"an underrun", StreamErrorKind::Other, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    ASSERT_TRUE(open_output_stream(rig.state, 48000, 2).has_value());
    queue_samples(*rig.state.buffer, std::vector<float>(200, 0.5f));
    rig.state.current_play = CurrentPlay{0, 0, 1.0};
    rig.fake->pull(40);
    rig.fake->error(c.kind);
    EXPECT_EQ(output_position(rig.state).has_value(), c.want_position);
  }
}

}  // namespace
}  // namespace varnalo::player
