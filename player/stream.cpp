// The player thread's output stream, sample queue and position.
#include "player/stream.h"

#include <cmath>

#include "core/base/saturate.h"

namespace varnalo::player {

// Plays ranges of recordings on one output stream that is kept open between plays. Loading a range
// stops the current one, reads the new samples, reuses or rebuilds the stream, converts the
// samples to that stream's rate and channels and queues them under a lock. The data callback
// copies the queue into the device's blocks and publishes its progress in atomics, from which the
// position is worked out. Only StreamBuffer and the failure flag are shared with the callbacks;
// the rest of the state has no lock. init_player_state must come first, since the other calls
// dereference the buffer it creates.
std::uint64_t StreamBuffer::now_ms() const {
  const auto elapsed = clock() - base_time;
  // A clock at or before base_time gives 0; a negative count cast to unsigned would become a huge
  // time.
  if (elapsed.count() <= 0) return 0;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed - secs);
  return static_cast<std::uint64_t>(secs.count()) * 1000 + static_cast<std::uint64_t>(rest.count());
}

std::uint64_t ms_since_last_callback(const StreamBuffer& buffer) {
  const std::uint64_t now = buffer.now_ms();
  const std::uint64_t last = buffer.last_callback_ms.load(std::memory_order_relaxed);
  // A callback may store a newer time after `now` was read. With now 500 and last 503 this gives
  // 0, where the unsigned difference would wrap and make a live stream look dead.
  return now > last ? now - last : 0;
}

namespace {

// A stream that has not called back for longer than this is taken for dead.
constexpr std::uint64_t kAliveMs = 1000;

void close_output(PlayerThreadState& state) { state.output.reset(); }

// Whether the open output's stream reported that it must be rebuilt.
bool output_failed(const PlayerThreadState& state) {
  return state.output && state.output->stream_failed->load(std::memory_order_relaxed);
}

}  // namespace

PlayerThreadState init_player_state(std::vector<std::filesystem::path> recordings,
                                    AudioService& audio, Clock clock) {
  PlayerThreadState state;
  // The clock is called and copied here, before it is moved into the state below; moved first, it
  // could no longer be relied on to be callable.
  state.buffer = std::make_shared<StreamBuffer>(clock(), clock);
  state.recordings = std::move(recordings);
  state.audio = &audio;
  state.clock = std::move(clock);
  if (!state.recordings.empty()) {
    // Warm-up: open the stream for the first recording; failures wait for a real play.
    if (auto format = recording_format(state.recordings.front())) {
      (void)open_output_stream(state, format->sample_rate, format->channels);
    }
  }
  return state;
}

std::expected<OpenedFormat, std::string> open_output_stream(PlayerThreadState& state,
                                                            std::uint32_t sample_rate,
                                                            std::uint16_t channels) {
  // A failed stream is let go before the device is asked for: it may hold the device, or
  // the connection to a server that is gone, with its thread.
  if (output_failed(state)) close_output(state);
  // The default device is asked for on each call, so a changed default is noticed at the next
  // play.
  auto probed = state.audio->default_output_device();
  if (!probed) return std::unexpected(probed.error());
  std::unique_ptr<OutputDevice> device = std::move(*probed);
  if (!device) return std::unexpected(std::string("no audio output device"));
  std::optional<std::string> name;
  // A name that can't be read stays absent, and the comparison below then doesn't count against
  // the open stream.
  if (auto n = device->name()) name = *n;

  StreamBuffer& buffer = *state.buffer;
  if (state.output) {
    OpenOutput& out = *state.output;
    bool reuse = true;
    if (name && (!out.device_name || *out.device_name != *name)) reuse = false;
    // Checked again because the error callback may have set the flag while the device was being
    // asked for.
    if (reuse && output_failed(state)) reuse = false;
    // A paused stream is exempt, as its silence says nothing about whether it is alive.
    if (reuse && !out.paused && ms_since_last_callback(buffer) > kAliveMs) reuse = false;
    // A new format alone doesn't force a rebuild: if the device would be given the same channels
    // and rate, the stream stays and only the returned ratio changes.
    if (reuse && (sample_rate != out.requested_rate || channels != out.requested_channels)) {
      auto chosen = choose_output_config(*device, sample_rate, channels);
      if (!chosen) return std::unexpected(chosen.error());
      if (chosen->channels != out.config.channels || chosen->sample_rate != out.config.sample_rate) {
        reuse = false;
      }
    }
    if (reuse) {
      out.requested_rate = sample_rate;
      out.requested_channels = channels;
      if (out.paused && !out.stream->play()) reuse = false;
    }
    if (reuse) {
      out.paused = false;
      // The last callback may date from before a long pause; without a fresh time output_position
      // would take the resumed stream for dead until its first callback.
      buffer.last_callback_ms.store(buffer.now_ms(), std::memory_order_relaxed);
      // The channel count is the one the open stream's callback captured, because it steps through
      // the queue in frames of that size.
      return OpenedFormat{static_cast<double>(sample_rate) / static_cast<double>(out.config.sample_rate),
                          out.used_channels};
    }
    close_output(state);
  }

  auto chosen = choose_output_config(*device, sample_rate, channels);
  if (!chosen) return std::unexpected(chosen.error());
  // Each stream gets a flag of its own, so a late error from a replaced stream can't condemn its
  // successor.
  auto failed = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<StreamBuffer> shared = state.buffer;
  const std::uint16_t stream_channels = chosen->channels;
  const std::uint16_t used = chosen->used_channels;
  auto stream = device->build_output_stream(
      chosen->channels, chosen->sample_rate,
      [shared, stream_channels, used](float* block, std::size_t samples) {
        fill_output(*shared, stream_channels, used, std::span<float>(block, samples));
      },
      [failed](StreamErrorKind kind) { on_stream_error(*failed, kind); });
  if (!stream) return std::unexpected(stream.error());
  // On failure the local stream is destroyed and state.output stays empty, so the next call starts
  // afresh.
  if (auto played = (*stream)->play(); !played) return std::unexpected(played.error());

  buffer.last_callback_ms.store(buffer.now_ms(), std::memory_order_relaxed);
  OpenOutput out;
  out.stream = std::move(*stream);
  out.config = *chosen;
  out.stream_failed = std::move(failed);
  out.device_name = std::move(name);
  out.requested_rate = sample_rate;
  out.requested_channels = channels;
  out.used_channels = chosen->used_channels;
  state.output = std::move(out);
  return OpenedFormat{static_cast<double>(sample_rate) / static_cast<double>(chosen->sample_rate),
                      chosen->used_channels};
}

std::optional<std::string> load_and_play(PlayerThreadState& state, std::uint64_t recording_index,
                                         std::uint64_t first_frame, std::uint64_t end_frame) {
  // Stopping first means that each failure below leaves nothing playing and no position to report.
  stop_output(state);
  if (recording_index >= state.recordings.size()) {
    return std::string("no such recording");
  }
  auto range = read_recording_range(state.recordings[recording_index], first_frame, end_frame);
  if (!range) return range.error();
  const RecordingFormat format = range->first;
  auto opened = open_output_stream(state, format.sample_rate, format.channels);
  if (!opened) return opened.error();

  std::vector<float> converted =
      convert_samples(range->second, format.channels, opened->used_channels, opened->rate_ratio);
  range->second = {};
  {
    StreamBuffer& buffer = *state.buffer;
    // Counter, finished flag and queue change together under the lock, so the callback can't count
    // old samples towards the new play. An empty range is finished at once.
    std::lock_guard lock(buffer.queue_mutex);
    buffer.frames_played.store(0, std::memory_order_relaxed);
    buffer.finished.store(converted.empty(), std::memory_order_relaxed);
    buffer.queue = StreamBuffer::Queued{std::move(converted), 0};
  }
  state.current_play = CurrentPlay{recording_index, first_frame, opened->rate_ratio};
  state.idle_since.reset();
  return std::nullopt;
}

// Drops the queue but leaves the stream open: the callback goes on with silence, and the next play
// can reuse the stream.
void stop_output(PlayerThreadState& state) {
  state.current_play.reset();
  StreamBuffer& buffer = *state.buffer;
  std::lock_guard lock(buffer.queue_mutex);
  buffer.queue.reset();
  buffer.finished.store(true, std::memory_order_relaxed);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> output_position(
    const PlayerThreadState& state) {
  if (!state.current_play) return std::nullopt;
  // A failed stream takes no more samples, whatever it was handed before it failed.
  if (output_failed(state)) return std::nullopt;
  const StreamBuffer& buffer = *state.buffer;
  if (buffer.finished.load(std::memory_order_relaxed)) return std::nullopt;
  if (ms_since_last_callback(buffer) > kAliveMs) return std::nullopt;
  // frames_played counts stream frames, and the ratio turns them into recording frames. A 96000 Hz
  // recording on a 48000 Hz stream has ratio 2.0, so 4800 frames played from first_frame 1000 give
  // 10600.
  const double offset =
      static_cast<double>(buffer.frames_played.load(std::memory_order_relaxed)) *
      state.current_play->rate_ratio;
  const std::uint64_t frames = core::saturate_frame(offset);
  return std::pair{state.current_play->recording_index, state.current_play->first_frame + frames};
}

void fill_output(StreamBuffer& buffer, std::uint16_t stream_channels, std::uint16_t used_channels,
                 std::span<float> block) {
  // Stored before the lock is tried, so a block left silent still counts as a sign of life.
  buffer.last_callback_ms.store(buffer.now_ms(), std::memory_order_relaxed);
  for (float& s : block) s = 0.0f;
  std::unique_lock lock(buffer.queue_mutex, std::try_to_lock);
  // The callback doesn't wait for the player thread: if the lock is taken, this block stays silent
  // and the queue keeps its place.
  if (!lock.owns_lock()) return;
  if (!buffer.queue || used_channels == 0 || stream_channels == 0) return;
  StreamBuffer::Queued& q = *buffer.queue;
  const std::size_t C = stream_channels;
  const std::size_t U = used_channels;
  const std::size_t size = q.samples.size();
  // With 4 stream channels, 2 used, a block of 10 and 5 queued samples, frames start at 0 and 4
  // and take samples 0-1 and 2-3. Channels beyond the used ones and the block's last 2 samples
  // stay silent.
  for (std::size_t frame = 0; frame + C <= block.size(); frame += C) {
    if (q.next_sample + U > size) break;
    for (std::size_t c = 0; c < U; ++c) block[frame + c] = q.samples[q.next_sample + c];
    q.next_sample += U;
  }
  buffer.frames_played.store(q.next_sample / U, std::memory_order_relaxed);
  // Set once no whole frame is left, which is when the last one is handed over, not when it is
  // heard. In the example above next_sample is 4 and 4 + 2 > 5, so the odd sample is never played.
  if (q.next_sample + U > size) buffer.finished.store(true, std::memory_order_relaxed);
}

// Only raises the flag; the stream itself is closed later by open_output_stream, outside the
// callback.
void on_stream_error(std::atomic<bool>& stream_failed, StreamErrorKind kind) {
  switch (kind) {
    case StreamErrorKind::DeviceNotAvailable:
    case StreamErrorKind::HostUnavailable:
    case StreamErrorKind::StreamInvalidated:
      stream_failed.store(true, std::memory_order_relaxed);
      return;
    // These leave the stream in use. If its callbacks stop as well, the kAliveMs check catches it.
    case StreamErrorKind::DeviceBusy:
    case StreamErrorKind::Other:
      return;
  }
}

}  // namespace varnalo::player
