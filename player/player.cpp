// The player thread and its command queue.
#include "player/player.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <variant>

namespace varnalo::player {

namespace {

constexpr auto kPlayingWait = std::chrono::milliseconds(16);
constexpr auto kIdleWait = std::chrono::seconds(3600);
constexpr auto kIdlePause = std::chrono::seconds(10);
constexpr std::uint64_t kAliveMs = 1000;

// Who settles a play request: the thread by playing it, or the caller by giving up on it.
enum class PlayClaim { Waiting, Abandoned, Taken };

struct Play {
  std::promise<std::optional<std::string>> reply;
  std::shared_ptr<std::atomic<PlayClaim>> claim;
  std::uint64_t recording_index = 0;
  std::uint64_t first_frame = 0;
  std::uint64_t end_frame = 0;
};
struct Stop {};
struct Quit {};
struct Break {};  // test only: a broken invariant on the player thread
using PlayerCommand = std::variant<Play, Stop, Quit, Break>;

}  // namespace

namespace detail {

// Unbounded FIFO. A dropped Player closes the sending side; an ended thread closes the
// receiving side and drops what is queued, so every pending reply promise is broken.
struct CommandQueue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<PlayerCommand> commands;
  bool sender_gone = false;
  bool receiver_gone = false;

  bool send(PlayerCommand command) {
    std::lock_guard lock(mutex);
    if (receiver_gone) return false;
    commands.push_back(std::move(command));
    ready.notify_one();
    return true;
  }

  enum class Wait { Got, TimedOut, Disconnected };
  Wait receive(std::chrono::nanoseconds timeout, PlayerCommand& out) {
    std::unique_lock lock(mutex);
    ready.wait_for(lock, timeout, [&] { return !commands.empty() || sender_gone; });
    if (!commands.empty()) {
      out = std::move(commands.front());
      commands.pop_front();
      return Wait::Got;
    }
    return sender_gone ? Wait::Disconnected : Wait::TimedOut;
  }

  void close_receiver() {
    std::deque<PlayerCommand> dropped;
    {
      std::lock_guard lock(mutex);
      receiver_gone = true;
      dropped.swap(commands);
    }
  }

  void close_sender() {
    std::lock_guard lock(mutex);
    sender_gone = true;
    ready.notify_one();
  }
};

}  // namespace detail

namespace {

void publish(SharedPosition& shared, const PlayerThreadState& state) {
  if (auto pos = output_position(state)) {
    shared.publish(core::review::PlaybackPosition{pos->first, pos->second});
  } else {
    shared.publish(std::nullopt);
  }
}

void player_thread_main(std::shared_ptr<detail::CommandQueue> queue,
                        std::shared_ptr<SharedPosition> shared,
                        std::vector<std::filesystem::path> recordings,
                        std::shared_ptr<AudioService> audio, Clock clock) {
  try {
    PlayerThreadState state = init_player_state(std::move(recordings), *audio, std::move(clock));
    for (;;) {
      std::chrono::nanoseconds wait = kIdleWait;
      if (shared->playing()) {
        wait = kPlayingWait;
      } else if (auto idle = idle_wait(state)) {
        wait = *idle;
      }
      PlayerCommand command;
      const auto got = queue->receive(wait, command);
      if (got == detail::CommandQueue::Wait::TimedOut) {
        publish(*shared, state);
        continue;
      }
      if (got == detail::CommandQueue::Wait::Disconnected) break;
      if (auto* play = std::get_if<Play>(&command)) {
        std::optional<std::string> answer;
        if (play->claim->load() != PlayClaim::Abandoned) {
          answer = load_and_play(state, play->recording_index, play->first_frame, play->end_frame);
          // A caller that gave up on this play was told there is no sound: it must not
          // start now that the output answers.
          if (play->claim->exchange(PlayClaim::Taken) == PlayClaim::Abandoned) stop_output(state);
        }
        publish(*shared, state);
        play->reply.set_value(std::move(answer));
      } else if (std::holds_alternative<Stop>(command)) {
        stop_output(state);
        shared->publish(std::nullopt);
      } else if (std::holds_alternative<Quit>(command)) {
        break;
      } else {
        throw std::logic_error("player thread asked to break");
      }
    }
  } catch (...) {
    // A broken invariant ends only this thread; later requests learn it has stopped.
  }
  queue->close_receiver();
}

}  // namespace

Player::Player(std::shared_ptr<detail::CommandQueue> queue, std::shared_ptr<SharedPosition> position,
               std::thread thread)
    : queue_(std::move(queue)), position_(std::move(position)), thread_(std::move(thread)) {}

Player::~Player() { shut_down_player(); }

void Player::shut_down_player() {
  if (!thread_.joinable()) return;
  (void)queue_->send(Quit{});
  queue_->close_sender();
  thread_.join();
}

std::optional<std::string> Player::play_range(std::uint64_t recording_index,
                                              std::uint64_t first_frame, std::uint64_t end_frame) {
  static const std::string stopped = "the player has stopped";
  if (late_.valid()) {
    if (late_.wait_for(kLateBound) == std::future_status::timeout) return std::string(kNoAnswer);
    late_ = {};
  }
  Play play;
  std::future<std::optional<std::string>> answer = play.reply.get_future();
  auto claim = std::make_shared<std::atomic<PlayClaim>>(PlayClaim::Waiting);
  play.claim = claim;
  play.recording_index = recording_index;
  play.first_frame = first_frame;
  play.end_frame = end_frame;
  if (!queue_->send(std::move(play))) return stopped;
  if (answer.wait_for(kAnswerBound) == std::future_status::timeout &&
      claim->exchange(PlayClaim::Abandoned) != PlayClaim::Taken) {
    // The thread carries on; the next request first waits a little for it.
    late_ = answer.share();
    return std::string(kNoAnswer);
  }
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return stopped;  // the thread ended without answering
  }
}

void Player::stop_playback() {
  position_->publish(std::nullopt);
  (void)queue_->send(Stop{});
}

std::optional<core::review::PlaybackPosition> Player::playback_position() const {
  return position_->read();
}

void Player::break_for_test() { (void)queue_->send(Break{}); }

std::unique_ptr<Player> start_player(std::vector<std::filesystem::path> recordings) {
  return start_player(std::move(recordings), std::shared_ptr<AudioService>(make_system_audio_service()),
                      [] { return std::chrono::steady_clock::now(); });
}

std::unique_ptr<Player> start_player(std::vector<std::filesystem::path> recordings,
                                     std::shared_ptr<AudioService> audio, Clock clock) {
  auto queue = std::make_shared<detail::CommandQueue>();
  auto position = std::make_shared<SharedPosition>();
  std::thread thread(player_thread_main, queue, position, std::move(recordings), std::move(audio),
                     std::move(clock));
  return std::make_unique<Player>(std::move(queue), std::move(position), std::move(thread));
}

std::optional<std::chrono::nanoseconds> idle_wait(PlayerThreadState& state) {
  const StreamBuffer& buffer = *state.buffer;
  if (state.current_play && !buffer.finished.load(std::memory_order_relaxed) &&
      ms_since_last_callback(buffer) < kAliveMs + 1) {
    state.idle_since.reset();
    return std::chrono::nanoseconds(kIdlePause);
  }
  const Instant now = state.clock();
  if (!state.idle_since) state.idle_since = now;
  if (!state.output || state.output->paused) return std::nullopt;
  const auto idle = now - *state.idle_since;
  if (idle < kIdlePause) {
    const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(kIdlePause - idle);
    // Samples are still queued: a stream that stalled (a sound server often holds a new
    // stream for a second or two) may call back again, and its position must show then.
    if (state.current_play && !buffer.finished.load(std::memory_order_relaxed)) {
      return std::min<std::chrono::nanoseconds>(rest, kPlayingWait);
    }
    return rest;
  }
  if (state.output->stream->pause()) state.output->paused = true;
  return std::nullopt;
}

}  // namespace varnalo::player
