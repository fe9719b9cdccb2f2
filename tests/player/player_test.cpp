// The player thread through its public face, with a scripted audio service.
#include "player/player.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <limits>
#include <optional>
#include <thread>

#include "tests/player/fake_audio.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/temp_folder.h"

namespace varnalo::player {
namespace {

using namespace std::chrono_literals;
using testing::FakeAudio;
using testing::FakeAudioState;
using testing::FakeClock;

// Polls until `done` holds, for at most two seconds.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look, so a condition that comes true during the final sleep still counts.
  return done();
}

// What each test starts from. Tests declare the Rig before the player, so the player is destroyed
// first, while the folder, the fake's state and the clock still exist. The test and the fake
// service share one FakeAudioState, through which a test changes the device and counts calls while
// the player runs.
struct Rig {
  test::TempFolder dir;
  std::shared_ptr<FakeAudioState> fake = std::make_shared<FakeAudioState>();
  FakeClock clock;
  std::vector<std::filesystem::path> recordings;

  Rig() {
    // Two mono recordings at 48 kHz: 4800 frames (100 ms) and 480 frames.
    std::vector<std::int32_t> a(4800, 1000);
    // The sign tells the recordings apart: one pulled sample shows which of them is heard.
    std::vector<std::int32_t> b(480, -1000);
    recordings = {dir / "a.wav", dir / "b.wav"};
    test::write_file(recordings[0], test::audio::simple_wav(1, 48000, 16, a));
    test::write_file(recordings[1], test::audio::simple_wav(1, 48000, 16, b));
    // The device runs at the recordings' own rate, so a frame pulled is a frame of the recording
    // and positions can be checked by plain addition.
    fake->configs = {{2, 48000, 48000, SampleFormat::F32}};
  }
  std::unique_ptr<Player> start() {
    return start_player(recordings, std::make_shared<FakeAudio>(fake), clock.clock());
  }
};

TEST(Player, PlaysAndReportsThePositionUntilTheSamplesRunOut) {
  Rig rig;
  auto player = rig.start();
  ASSERT_EQ(player->play_range(0, 1000, 3000), std::nullopt);
  auto pos = player->playback_position();
  ASSERT_TRUE(pos.has_value());
  EXPECT_EQ(pos->recording_index, 0u);
  EXPECT_EQ(pos->frame, 1000u);

  // Mono on a stereo device: both channels carry the sample.
  auto block = rig.fake->pull(500);
  // The 16-bit sample 1000 becomes 1000 / 32768, about 0.0305, on the float device.
  EXPECT_FLOAT_EQ(block[0], 1000.0f / 32768.0f);
  EXPECT_FLOAT_EQ(block[1], 1000.0f / 32768.0f);
  // Polled, as the new position need not show the moment pull returns. It is the range's start
  // plus the frames taken: 1000 + 500 = 1500.
  EXPECT_TRUE(eventually([&] {
    auto p = player->playback_position();
    return p && p->frame == 1500u;
  }));

  // The range holds 2000 frames and 500 are gone, so this takes the last 1500 and asks for 500
  // more.
  rig.fake->pull(2000);  // past the end of the range
  EXPECT_TRUE(eventually([&] { return !player->playback_position().has_value(); }));
}

TEST(Player, StopClearsThePositionAtOnce) {
  Rig rig;
  auto player = rig.start();
  ASSERT_EQ(player->play_range(0, 0, 4800), std::nullopt);
  ASSERT_TRUE(player->playback_position().has_value());
  player->stop_playback();
  // Checked without polling: the position must be gone by the time stop_playback returns.
  EXPECT_FALSE(player->playback_position().has_value());
}

TEST(Player, ASecondPlayReplacesTheFirst) {
  Rig rig;
  auto player = rig.start();
  ASSERT_EQ(player->play_range(0, 0, 4800), std::nullopt);
  ASSERT_EQ(player->play_range(1, 100, 400), std::nullopt);
  auto pos = player->playback_position();
  ASSERT_TRUE(pos.has_value());
  EXPECT_EQ(pos->recording_index, 1u);
  EXPECT_EQ(pos->frame, 100u);
  auto block = rig.fake->pull(1);
  EXPECT_FLOAT_EQ(block[0], -1000.0f / 32768.0f);
  EXPECT_EQ(rig.fake->streams_built, 1);  // the stream is kept between plays
}

TEST(Player, EmptyRangesAndFailures) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> setup;
    std::uint64_t index, first, end;
    std::optional<std::string> want;
  };
  // No answer means no error, even where nothing plays: 5000 lies past the 4800 frames of the
  // first recording, and 300 to 200 runs backwards. The third row repeats the first row's empty
  // range without a device, so it shows that the device is checked even when there is nothing to
  // play.
  const Case cases[] = {
      {"a range past the end plays nothing", [](Rig&) {}, 0, 5000, 6000, std::nullopt},
      {"a reversed range plays nothing", [](Rig&) {}, 0, 300, 200, std::nullopt},
      {"no device, even for an empty range", [](Rig& r) { r.fake->has_device = false; }, 0, 5000, 6000,
       "no audio output device"},
      {"no float output", [](Rig& r) { r.fake->configs = {{2, 48000, 48000, SampleFormat::I16}}; }, 0,
       0, 100, "the audio device doesn't take float samples"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // Must come before start, so that the player never meets the Rig's usual device.
    c.setup(rig);
    auto player = rig.start();
    EXPECT_EQ(player->play_range(c.index, c.first, c.end), c.want);
    EXPECT_FALSE(player->playback_position().has_value());
  }
}

TEST(Player, AnUnreadableRecordingAnswersWithItsError) {
  Rig rig;
  auto player = rig.start();
  // Removed only after the player has started, so the failure has to come back as this play's
  // answer.
  std::filesystem::remove(rig.recordings[1]);
  auto answer = player->play_range(1, 0, 100);
  ASSERT_TRUE(answer.has_value());
  // Only the path is required in the message; the rest of its wording is left open.
  EXPECT_NE(answer->find(rig.recordings[1].string()), std::string::npos) << *answer;
  // The thread goes on.
  EXPECT_EQ(player->play_range(0, 0, 100), std::nullopt);
}

TEST(Player, AStoppedThreadAnswersThatItHasStopped) {
  Rig rig;
  auto player = rig.start();
  player->break_for_test();
  EXPECT_EQ(player->play_range(0, 0, 100), "the player has stopped");
  // Asked twice because every later play must get this answer too, not just the first one after
  // the thread ended.
  EXPECT_EQ(player->play_range(0, 0, 100), "the player has stopped");
  player->stop_playback();
  EXPECT_FALSE(player->playback_position().has_value());
}

TEST(Player, AnIdleStreamIsPausedAndResumedByTheNextPlay) {
  Rig rig;
  auto player = rig.start();
  ASSERT_EQ(player->play_range(0, 0, 10), std::nullopt);
  // 64 frames outrun the range of 10, so the play ends by itself and the stream becomes idle.
  rig.fake->pull(64);
  ASSERT_TRUE(eventually([&] { return !player->playback_position().has_value(); }));
  // Idleness is measured on the injected clock, so the test moves it instead of waiting.
  rig.clock.advance(11s);
  player->stop_playback();  // wakes the thread, which then sees 11 s of idleness
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(rig.fake->mutex);
    return rig.fake->pause_calls == 1;
  }));
  const int plays = rig.fake->play_calls;
  ASSERT_EQ(player->play_range(0, 0, 100), std::nullopt);
  // Compared without polling: the stream must have been resumed before play_range answers.
  // Counting from the value just saved leaves out the plays before the pause.
  EXPECT_EQ(rig.fake->play_calls, plays + 1);
  EXPECT_EQ(rig.fake->streams_built, 1);
}

TEST(Player, APositionShowsAgainWhenAStalledStreamCallsBack) {
  Rig rig;
  auto player = rig.start();
  ASSERT_EQ(player->play_range(0, 0, 4800), std::nullopt);
  rig.fake->pull(100);
  rig.clock.advance(1500ms);  // no callback for longer than a live stream allows
  ASSERT_TRUE(eventually([&] { return !player->playback_position().has_value(); }));
  // The stall only hides the position. The 100 frames taken before it still count, so 100 more
  // give 200.
  rig.fake->pull(100);
  EXPECT_TRUE(eventually([&] {
    auto p = player->playback_position();
    return p && p->frame == 200u;
  }));
}

TEST(Player, AHungAudioOutputIsAnsweredAndTheCallerGoesOn) {
  Rig rig;
  auto player = rig.start();
  ASSERT_EQ(player->play_range(0, 0, 4800), std::nullopt);
  {
    std::lock_guard lock(rig.fake->mutex);
    rig.fake->hung = true;
  }
  // Lets the service go in the end either way, so a caller that waits for good
  // finishes (and fails) rather than hanging the test.
  std::promise<void> answered;
  // Destroyed before the promise, the player and the rig, so all it uses outlives its join.
  std::jthread release([&, done = answered.get_future()] {
    done.wait_for(10 * kAnswerBound);
    rig.fake->release();
  });
  EXPECT_EQ(player->play_range(0, 0, 4800), "the audio output does not answer");
  // Wakes the release thread early; otherwise its join would wait out the ten bounds.
  answered.set_value();
  player->stop_playback();
  EXPECT_FALSE(player->playback_position().has_value());
  rig.fake->release();
}

TEST(Player, APlayGivenUpOnNeverStartsLaterAndLaterPressesAreAnsweredAtOnce) {
  Rig rig;
  auto player = rig.start();
  ASSERT_EQ(player->play_range(0, 0, 4800), std::nullopt);
  // Clears the position first, so one that shows up later can only come from the play given up on.
  player->stop_playback();
  int probes = 0;
  {
    std::lock_guard lock(rig.fake->mutex);
    rig.fake->hung = true;
    // Read under the same lock that sets the hang, so a higher count later means a probe made
    // after this point.
    probes = rig.fake->probes;
  }
  // Lets the service go in the end either way, so a failing test doesn't hang.
  std::promise<void> done;
  std::jthread safety([&, over = done.get_future()] {
    over.wait_for(10 * kAnswerBound);
    rig.fake->release();
  });
  EXPECT_EQ(player->play_range(0, 0, 4800), "the audio output does not answer");
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(player->play_range(1, 0, 480), "the audio output does not answer");
  // It waits kLateBound for the thread; waiting the whole bound again takes kAnswerBound.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, kAnswerBound) << "a second press waits the whole bound again";

  // The output answers: the play given up on reaches it, and is stopped at once.
  rig.fake->release();
  // Waits until the player has gone back to the service. Without this, the check below could pass
  // merely because the thread had not woken yet.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(rig.fake->mutex);
    return rig.fake->probes >= probes + 1;
  }));
  // Absence can't be polled for, so the position is watched for about 300 ms and must stay empty
  // throughout.
  for (int i = 0; i < 30; ++i) {
    ASSERT_FALSE(player->playback_position().has_value()) << "a play given up on started";
    std::this_thread::sleep_for(10ms);
  }
  for (float sample : rig.fake->pull(100)) EXPECT_EQ(sample, 0.0f);

  // And the next press plays.
  ASSERT_EQ(player->play_range(1, 100, 400), std::nullopt);
  auto pos = player->playback_position();
  ASSERT_TRUE(pos.has_value());
  EXPECT_EQ(pos->recording_index, 1u);
  EXPECT_FLOAT_EQ(rig.fake->pull(1)[0], -1000.0f / 32768.0f);
  done.set_value();
}

TEST(Player, DestroyingItWhilePlayingEndsTheThread) {
  Rig rig;
  {
    // The inner scope destroys the player while the rig lives on, so the stream count can be read
    // after the destructor has returned.
    auto player = rig.start();
    ASSERT_EQ(player->play_range(0, 0, 4800), std::nullopt);
  }
  EXPECT_EQ(rig.fake->streams_alive, 0);
}

TEST(SharedPosition, PacksIndexAndFrameIntoOneWord) {
  using P = core::review::PlaybackPosition;
  constexpr std::uint64_t kMaxIndex = SharedPosition::kMaxRecordingIndex;
  constexpr std::uint64_t kMaxFrame = SharedPosition::kMaxFrame;
  constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    std::optional<P> published;
    std::optional<P> want;
  };
  // The two limits act differently: a frame too large is held at kMaxFrame and the index kept,
  // while an index too large drops the whole position. Three hours at 192 kHz is 2,073,600,000
  // frames, which must come through unchanged.
  const Case cases[] = {
      {"nothing playing", std::nullopt, std::nullopt},
      {"the first frame of the first recording", P{0, 0}, P{0, 0}},
      {"largest index and frame", P{kMaxIndex, kMaxFrame}, P{kMaxIndex, kMaxFrame}},
      {"largest index, frame zero", P{kMaxIndex, 0}, P{kMaxIndex, 0}},
      {"index zero, largest frame", P{0, kMaxFrame}, P{0, kMaxFrame}},
      {"three hours at 192 kHz", P{7, 3ULL * 3600 * 192'000}, P{7, 3ULL * 3600 * 192'000}},
      {"a frame past the largest stops there", P{3, kMaxFrame + 1}, P{3, kMaxFrame}},
      {"the largest 64-bit frame", P{kMaxIndex, kHuge}, P{kMaxIndex, kMaxFrame}},
      {"an index past the largest shows nothing", P{kMaxIndex + 1, 5}, std::nullopt},
      {"the largest 64-bit index", P{kHuge, 5}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SharedPosition shared;
    // Something is showing beforehand, so the rows that want nothing prove that publishing clears
    // the old position rather than leaving it.
    shared.publish(P{1, 1});
    shared.publish(c.published);
    const std::optional<P> got = shared.read();
    ASSERT_EQ(got.has_value(), c.want.has_value());
    EXPECT_EQ(shared.playing(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->recording_index, c.want->recording_index);
      EXPECT_EQ(got->frame, c.want->frame);
    }
  }
}

TEST(SharedPosition, AReaderNeverPairsANewRecordingWithAnOldFrame) {
  // Each published frame names its recording (frame / kStride), and the player moves on
  // to the next recording at every step: a torn read shows a frame of another recording.
  // The writer goes on until the reader has read often enough while it wrote (two words
  // written one after the other tear in thousands of such reads).
  constexpr std::uint64_t kStride = 1'000'000;
  constexpr std::uint64_t kSwitches = 200'000;
  // The largest frame is 1,000,000 * 1,000,000 = 10^12, just under 2^40, about 1.1 * 10^12.
  constexpr std::uint64_t kMostSwitches = 1'000'000;  // frames stay below 2^40
  constexpr std::uint64_t kReads = 100'000;
  SharedPosition shared;
  std::atomic<bool> started{false};
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> reads{0};
  std::uint64_t torn = 0;
  std::uint64_t backwards = 0;
  std::thread reader([&] {
    started.store(true, std::memory_order_release);
    std::uint64_t last_index = 0;
    while (!done.load(std::memory_order_acquire)) {
      const auto pos = shared.read();
      // Nothing is published until the writer starts; such reads aren't counted, as they can't be
      // torn.
      if (!pos) continue;
      reads.fetch_add(1, std::memory_order_relaxed);
      // With recording 8 just published, frame 8,000,000 read beside index 7 gives 8 against 7 and
      // counts as torn.
      if (pos->frame / kStride != pos->recording_index) ++torn;
      // The writer only counts upwards, so a smaller index means an older position came back after
      // a newer one.
      if (pos->recording_index < last_index) ++backwards;
      last_index = pos->recording_index;
    }
  });
  while (!started.load(std::memory_order_acquire)) std::this_thread::yield();
  std::uint64_t switches = 0;
  // Writes at least kSwitches positions, then goes on until the reader has made kReads reads.
  // kMostSwitches ends the loop even if the reader gets little processor time.
  while (switches < kMostSwitches && (switches < kSwitches || reads.load(std::memory_order_relaxed) < kReads)) {
    ++switches;
    shared.publish(core::review::PlaybackPosition{switches, switches * kStride});
  }
  done.store(true, std::memory_order_release);
  // The join must come before torn and backwards are read: they are plain integers that the reader
  // thread writes.
  reader.join();
  EXPECT_EQ(torn, 0u) << "of " << reads.load() << " reads";
  EXPECT_EQ(backwards, 0u);
  const auto last = shared.read();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->recording_index, switches);
  EXPECT_EQ(last->frame, switches * kStride);
}

}  // namespace
}  // namespace varnalo::player
