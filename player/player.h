// The player: a thread of its own that owns all audio work; the review talks to it
// through a command queue and reads the playing position from shared atomics.
#pragma once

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

struct SharedPosition {
  std::atomic<std::uint64_t> recording_index{0};
  std::atomic<std::uint64_t> frame{0};
  std::atomic<bool> playing{false};  // set with release, read with acquire
};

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
