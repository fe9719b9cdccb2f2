// The player: a thread of its own that owns all audio work; the review talks to it
// through a command queue and reads the playing position from a shared atomic word.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/review/playback.h"
#include "player/audio_output.h"
#include "player/stream.h"

namespace varnalo::player {

// Where the sound is, published by the player thread and read by the screen as one
// atomic word, so a reader never pairs one recording with another's frame. Bit 63: playing;
// bits 40-62: the recording index; bits 0-39: the frame (2^40 frames last 66 days at
// 192 kHz, longer than any recording).
class SharedPosition {
 public:
  static constexpr int kFrameBits = 40;
  static constexpr int kIndexBits = 23;
  static constexpr std::uint64_t kMaxFrame = (std::uint64_t{1} << kFrameBits) - 1;
  static constexpr std::uint64_t kMaxRecordingIndex = (std::uint64_t{1} << kIndexBits) - 1;

  // A frame past kMaxFrame is published as kMaxFrame; a recording index past
  // kMaxRecordingIndex as nothing playing, not as some other recording.
  void publish(std::optional<core::review::PlaybackPosition> position) {
    word_.store(pack(position), std::memory_order_release);
  }
  std::optional<core::review::PlaybackPosition> read() const { return unpack(word_.load(std::memory_order_acquire)); }
  bool playing() const { return (word_.load(std::memory_order_acquire) & kPlayingBit) != 0; }

 private:
  static constexpr std::uint64_t kPlayingBit = std::uint64_t{1} << (kFrameBits + kIndexBits);
  static_assert(kFrameBits + kIndexBits == 63);
  // The player thread never waits for the screen, nor the screen for it.
  static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

  // The word for a position, or 0 for nothing playing.
  static constexpr std::uint64_t pack(std::optional<core::review::PlaybackPosition> position) {
    if (!position || position->recording_index > kMaxRecordingIndex) return 0;
    return kPlayingBit | (position->recording_index << kFrameBits) | std::min(position->frame, kMaxFrame);
  }
  static constexpr std::optional<core::review::PlaybackPosition> unpack(std::uint64_t word) {
    if ((word & kPlayingBit) == 0) return std::nullopt;
    return core::review::PlaybackPosition{(word & ~kPlayingBit) >> kFrameBits, word & kMaxFrame};
  }

  std::atomic<std::uint64_t> word_{0};
};

// The longest the screen waits for a play request: past it the audio output is taken
// as hung and the review goes on without sound.
inline constexpr std::chrono::milliseconds kAnswerBound{2000};
// While a request that outlived kAnswerBound still holds the thread, a new one waits only
// this long for it, so every key press doesn't freeze the screen again.
inline constexpr std::chrono::milliseconds kLateBound{250};

namespace detail {
struct CommandQueue;
}

class Player final : public core::review::Playback {
 public:
  Player(std::shared_ptr<detail::CommandQueue> queue, std::shared_ptr<SharedPosition> position,
         std::thread thread);
  ~Player() override;  // shut_down_player
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  std::optional<std::string> play_range(std::uint64_t recording_index, std::uint64_t first_frame,
                                        std::uint64_t end_frame) override;
  void stop_playback() override;
  std::optional<core::review::PlaybackPosition> playback_position() const override;

  // Test seam: makes the player thread fail as a broken invariant would.
  void break_for_test();

 private:
  void shut_down_player();

  std::shared_ptr<detail::CommandQueue> queue_;
  std::shared_ptr<SharedPosition> position_;
  std::thread thread_;
  // The answer to a request given up on, while the thread may still be busy with it.
  std::shared_future<std::optional<std::string>> late_;
};

// Starts the player thread for the recordings (in the review's file order). The audio
// service and clock are the system's unless a test supplies its own.
std::unique_ptr<Player> start_player(std::vector<std::filesystem::path> recordings);
std::unique_ptr<Player> start_player(std::vector<std::filesystem::path> recordings,
                                     std::shared_ptr<AudioService> audio, Clock clock);

// How long an idle player thread may sleep; pauses a stream idle for 10 s.
std::optional<std::chrono::nanoseconds> idle_wait(PlayerThreadState& state);

}  // namespace varnalo::player
