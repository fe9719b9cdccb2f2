// The system audio output through PulseAudio's asynchronous client library. Its event
// loop runs on a thread of its own; the player thread waits for the server's answers
// for a bounded time only, and a lost server or a failed stream reaches the player as
// a stream error (the library reports both as state changes).
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "player/backends.h"

namespace varnalo::player::detail {

namespace {

// A local server answers within milliseconds; one that takes this long is hung.
constexpr pa_usec_t kAnswerWithin = 1'000'000;
// Audio the server holds ahead of the speaker: the delay from a play request to the
// sound, and how far the reported position runs ahead of what is heard.
constexpr pa_usec_t kTargetLatency = 60'000;
// The server asks for more in steps of about this much.
constexpr pa_usec_t kRequestSize = 10'000;

class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

void wake(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

enum class Outcome { Done, Failed, NoAnswer };

// One connection to the server, with its event-loop thread.
class Connection {
 public:
  // Failed: no server takes the connection. NoAnswer: one took it and did not reply.
  static std::expected<std::shared_ptr<Connection>, Outcome> open() {
    std::shared_ptr<Connection> c(new Connection);
    c->loop_ = pa_threaded_mainloop_new();
    if (c->loop_ == nullptr) return std::unexpected(Outcome::Failed);
    c->context_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), "varnalo");
    if (c->context_ == nullptr) return std::unexpected(Outcome::Failed);
    pa_context_set_state_callback(
        c->context_, [](pa_context*, void* loop) { wake(static_cast<pa_threaded_mainloop*>(loop)); },
        c->loop_);
    // Never start a server of our own: the review plays into the one that runs.
    if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return std::unexpected(Outcome::Failed);
    }
    if (pa_threaded_mainloop_start(c->loop_) < 0) return std::unexpected(Outcome::Failed);
    Outcome outcome = Outcome::Done;
    {
      LoopLock lock(c->loop_);
      const bool settled = c->wait([&] {
        const pa_context_state_t state = pa_context_get_state(c->context_);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
      });
      if (!settled) {
        outcome = Outcome::NoAnswer;
      } else if (pa_context_get_state(c->context_) != PA_CONTEXT_READY) {
        outcome = Outcome::Failed;
      }
    }
    if (outcome != Outcome::Done) return std::unexpected(outcome);
    return c;
  }

  ~Connection() {
    if (loop_ != nullptr) pa_threaded_mainloop_stop(loop_);
    if (context_ != nullptr) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_ != nullptr) pa_threaded_mainloop_free(loop_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

  bool ready() const {
    LoopLock lock(loop_);
    return pa_context_get_state(context_) == PA_CONTEXT_READY;
  }

  // With the loop locked: waits until done() holds or kAnswerWithin has passed; says
  // whether done() holds. Every callback and state change wakes the wait. A wait that
  // runs out marks every stream on the connection for rebuilding.
  template <class Done>
  bool wait(Done done) const {
    struct Timer {
      pa_threaded_mainloop* loop = nullptr;
      bool expired = false;
    } timer;
    timer.loop = loop_;
    pa_time_event* event = pa_context_rttime_new(
        context_, pa_rtclock_now() + kAnswerWithin,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
          auto* t = static_cast<Timer*>(data);
          t->expired = true;
          wake(t->loop);
        },
        &timer);
    if (event == nullptr) return done();
    while (!done() && !timer.expired) pa_threaded_mainloop_wait(loop_);
    pa_threaded_mainloop_get_api(loop_)->time_free(event);
    if (done()) return true;
    lose_track();
    return false;
  }

  // With the loop locked: waits for a request whose callback sets `done`.
  Outcome finish(pa_operation* op, const bool& done) const {
    if (op == nullptr) return Outcome::Failed;
    const bool answered =
        wait([&] { return done || pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    if (!answered) pa_operation_cancel(op);  // its callback will not run after this
    pa_operation_unref(op);
    if (!answered) return Outcome::NoAnswer;
    return done ? Outcome::Done : Outcome::Failed;
  }

  // The server's text for the last failure (with the loop locked).
  std::string last_error() const { return pa_strerror(pa_context_errno(context_)); }

  // With the loop locked: the error callbacks of the streams on this connection.
  void add_stream(const ErrorCallback* error) const { streams_.push_back(error); }
  void remove_stream(const ErrorCallback* error) const { std::erase(streams_, error); }

 private:
  Connection() = default;

  // With the loop locked. A request that got no answer may still be carried out when the
  // server wakes, so no stream here can be trusted to be in the state we asked for: each
  // is told to be rebuilt.
  void lose_track() const {
    for (const ErrorCallback* error : streams_) (*error)(StreamErrorKind::StreamInvalidated);
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  mutable std::vector<const ErrorCallback*> streams_;
};

struct Sink {
  std::string name;
  std::uint16_t channels = 0;
};

// The server's default sink, absent when it has none (with the loop locked).
std::expected<std::optional<Sink>, Outcome> default_sink(const Connection& c) {
  struct Ask {
    pa_threaded_mainloop* loop = nullptr;
    bool done = false;
    std::string name;
    std::optional<Sink> sink;
  } ask;
  ask.loop = c.loop();
  pa_operation* op = pa_context_get_server_info(
      c.context(),
      [](pa_context*, const pa_server_info* info, void* data) {
        auto* a = static_cast<Ask*>(data);
        if (info != nullptr && info->default_sink_name != nullptr) a->name = info->default_sink_name;
        a->done = true;
        wake(a->loop);
      },
      &ask);
  if (const Outcome o = c.finish(op, ask.done); o != Outcome::Done) return std::unexpected(o);
  if (ask.name.empty()) return std::nullopt;

  ask.done = false;
  op = pa_context_get_sink_info_by_name(
      c.context(), ask.name.c_str(),
      [](pa_context*, const pa_sink_info* info, int eol, void* data) {
        auto* a = static_cast<Ask*>(data);
        if (eol == 0 && info != nullptr) {
          a->sink = Sink{info->name, info->sample_spec.channels};
        } else {
          a->done = true;  // the end of the list, or no such sink
        }
        wake(a->loop);
      },
      &ask);
  if (const Outcome o = c.finish(op, ask.done); o != Outcome::Done) return std::unexpected(o);
  return ask.sink;
}

class PulseStream final : public OutputStream {
 public:
  PulseStream(std::shared_ptr<Connection> connection, std::uint16_t channels, DataCallback data,
              ErrorCallback error)
      : connection_(std::move(connection)),
        loop_(connection_->loop()),
        channels_(channels),
        data_(std::move(data)),
        error_(std::move(error)) {}

  ~PulseStream() override {
    LoopLock lock(loop_);
    connection_->remove_stream(&error_);
    if (stream_ == nullptr) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }
  PulseStream(const PulseStream&) = delete;
  PulseStream& operator=(const PulseStream&) = delete;

  // Connects a corked stream to the sink; play() starts it.
  std::expected<void, std::string> connect(std::uint32_t rate, const std::string& sink) {
    LoopLock lock(loop_);
    const pa_sample_spec sample_format{PA_SAMPLE_FLOAT32NE, rate, static_cast<std::uint8_t>(channels_)};
    pa_channel_map map;
    if (!pa_sample_spec_valid(&sample_format) ||
        pa_channel_map_init_extend(&map, channels_, PA_CHANNEL_MAP_DEFAULT) == nullptr) {
      return std::unexpected(std::string(pa_strerror(PA_ERR_INVALID)));
    }
    stream_ = pa_stream_new(connection_->context(), "review", &sample_format, &map);
    if (stream_ == nullptr) return std::unexpected(connection_->last_error());
    connection_->add_stream(&error_);
    pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
    pa_stream_set_write_callback(stream_, &PulseStream::on_write, this);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kTargetLatency, &sample_format));
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(kRequestSize, &sample_format));
    attr.fragsize = static_cast<std::uint32_t>(-1);
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(stream_, sink.c_str(), &attr, flags, nullptr, nullptr) < 0) {
      return std::unexpected(connection_->last_error());
    }
    const bool settled = connection_->wait([&] {
      const pa_stream_state_t state = pa_stream_get_state(stream_);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (!settled) return std::unexpected(std::string(kNoAnswer));
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
      return std::unexpected(connection_->last_error());
    }
    return {};
  }

  std::expected<void, std::string> play() override { return cork(false); }
  std::expected<void, std::string> pause() override { return cork(true); }

 private:
  std::expected<void, std::string> cork(bool corked) {
    LoopLock lock(loop_);
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
      return std::unexpected(connection_->last_error());
    }
    struct Ask {
      pa_threaded_mainloop* loop = nullptr;
      bool done = false;
      bool ok = false;
    } ask;
    ask.loop = loop_;
    pa_operation* op = pa_stream_cork(
        stream_, corked ? 1 : 0,
        [](pa_stream*, int success, void* data) {
          auto* a = static_cast<Ask*>(data);
          a->ok = success != 0;
          a->done = true;
          wake(a->loop);
        },
        &ask);
    switch (connection_->finish(op, ask.done)) {
      case Outcome::NoAnswer:
        return std::unexpected(std::string(kNoAnswer));
      case Outcome::Failed:
        return std::unexpected(connection_->last_error());
      case Outcome::Done:
        break;
    }
    if (!ask.ok) return std::unexpected(connection_->last_error());
    return {};
  }

  // On the loop's thread. A stream fails when the server goes or its sink does.
  static void on_state(pa_stream* s, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    if (pa_stream_get_state(s) == PA_STREAM_FAILED) {
      const bool server_lost = !PA_CONTEXT_IS_GOOD(pa_context_get_state(pa_stream_get_context(s)));
      self->error_(server_lost ? StreamErrorKind::HostUnavailable
                               : StreamErrorKind::DeviceNotAvailable);
    }
    wake(self->loop_);
  }

  // On the loop's thread: hands the server as many whole frames as it asks for, in the
  // library's own buffers. The server asks again only once it has what it asked for, so
  // a write that fails leaves the stream silent for good: it is reported for rebuilding.
  static void on_write(pa_stream* s, std::size_t nbytes, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    const std::size_t frame = sizeof(float) * self->channels_;
    while (nbytes >= frame) {
      void* block = nullptr;
      std::size_t size = nbytes;
      if (pa_stream_begin_write(s, &block, &size) < 0 || block == nullptr) {
        self->error_(StreamErrorKind::StreamInvalidated);
        return;
      }
      size = std::min(size, nbytes) / frame * frame;
      if (size == 0) {
        pa_stream_cancel_write(s);
        return;
      }
      self->data_(static_cast<float*>(block), size / sizeof(float));
      if (pa_stream_write(s, block, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
        pa_stream_cancel_write(s);
        self->error_(StreamErrorKind::StreamInvalidated);
        return;
      }
      nbytes -= size;
    }
  }

  std::shared_ptr<Connection> connection_;
  pa_threaded_mainloop* loop_;
  std::uint16_t channels_;
  DataCallback data_;
  ErrorCallback error_;
  pa_stream* stream_ = nullptr;
};

class PulseDevice final : public OutputDevice {
 public:
  PulseDevice(std::shared_ptr<Connection> connection, Sink sink)
      : connection_(std::move(connection)), sink_(std::move(sink)) {}

  std::expected<std::string, std::string> name() override { return sink_.name; }

  // The server converts any rate and channel count to its sink's: the sink's own
  // channel count first, then every other one the server can remix.
  std::expected<std::vector<OutputConfig>, std::string> output_configs() override {
    std::vector<OutputConfig> configs;
    configs.push_back({sink_.channels, 1, PA_RATE_MAX, SampleFormat::F32});
    for (std::uint16_t ch = 1; ch <= PA_CHANNELS_MAX; ++ch) {
      if (ch != sink_.channels) configs.push_back({ch, 1, PA_RATE_MAX, SampleFormat::F32});
    }
    return configs;
  }

  std::expected<std::unique_ptr<OutputStream>, std::string> build_output_stream(
      std::uint16_t channels, std::uint32_t sample_rate, DataCallback data,
      ErrorCallback error) override {
    auto stream =
        std::make_unique<PulseStream>(connection_, channels, std::move(data), std::move(error));
    if (auto connected = stream->connect(sample_rate, sink_.name); !connected) {
      return std::unexpected(connected.error());
    }
    return stream;
  }

 private:
  std::shared_ptr<Connection> connection_;
  Sink sink_;
};

// Asks the server afresh on every probe, so a lost server shows as no device. The
// connection is kept while it stays up; a server that does not answer is dropped. A
// dropped connection lives on only in the streams built on it, and goes with them.
class PulseService final : public SoundServerService {
 public:
  std::optional<ServerDevice> probe() override {
    if (connection_ && !connection_->ready()) connection_.reset();
    if (!connection_) {
      // The library finds the server itself: PULSE_SERVER, client.conf, the runtime folder.
      auto opened = Connection::open();
      if (!opened && opened.error() == Outcome::Failed) return std::nullopt;
      if (!opened) return no_answer();
      connection_ = std::move(*opened);
    }
    std::expected<std::optional<Sink>, Outcome> sink;
    {
      LoopLock lock(connection_->loop());
      sink = default_sink(*connection_);
    }
    if (!sink) {
      connection_.reset();
      if (sink.error() == Outcome::NoAnswer) return no_answer();
    }
    if (!sink || !*sink) return ServerDevice(nullptr);
    return ServerDevice(std::make_unique<PulseDevice>(connection_, std::move(**sink)));
  }

 private:
  static ServerDevice no_answer() { return std::unexpected(std::string(kNoAnswer)); }

  std::shared_ptr<Connection> connection_;
};

}  // namespace

std::unique_ptr<SoundServerService> make_sound_server_service() { return std::make_unique<PulseService>(); }

}  // namespace varnalo::player::detail
