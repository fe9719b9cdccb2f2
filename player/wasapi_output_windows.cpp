// The player's audio output through WASAPI in shared mode. One thread of the service's own
// makes every call into the audio system and keeps the open stream's buffer filled, so a
// stalled device or audio service holds that thread, never the player's: the player waits
// a bounded time for each answer. The stream runs in the device's mix format; the player
// already converts its samples to the mix format's rate and channels, this file writes
// them in its sample type.
#include "player/wasapi_windows.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "core/base/system_windows.h"

namespace varnalo::player::wasapi {

namespace {

// Audio the device holds ahead of the speaker: the delay from a play request to the
// sound, and how far the reported position runs ahead of what is heard.
constexpr std::chrono::milliseconds kBuffer{60};
// The device signals once a period (10 ms in shared mode); a device whose signal does not
// come is looked at this often all the same.
constexpr DWORD kLookEveryMs = 20;

StreamErrorKind kind_of(HRESULT status) {
  switch (status) {
    case AUDCLNT_E_DEVICE_INVALIDATED:
      return StreamErrorKind::DeviceNotAvailable;
    case AUDCLNT_E_SERVICE_NOT_RUNNING:
      return StreamErrorKind::HostUnavailable;
    case AUDCLNT_E_RESOURCES_INVALIDATED:
      return StreamErrorKind::StreamInvalidated;
    case AUDCLNT_E_DEVICE_IN_USE:
      return StreamErrorKind::DeviceBusy;
    default:
      return StreamErrorKind::Other;
  }
}

// A client that failed so is of no more use: it answers the same to every call.
bool ends_stream(HRESULT status) {
  switch (kind_of(status)) {
    case StreamErrorKind::DeviceNotAvailable:
    case StreamErrorKind::HostUnavailable:
    case StreamErrorKind::StreamInvalidated:
      return true;
    case StreamErrorKind::DeviceBusy:
    case StreamErrorKind::Other:
      return false;
  }
  return false;
}

// The failures whose text says all there is to say, without the step that met them.
bool says_it_all(HRESULT status) {
  return status == AUDCLNT_E_DEVICE_INVALIDATED || status == AUDCLNT_E_SERVICE_NOT_RUNNING ||
         status == AUDCLNT_E_DEVICE_IN_USE || status == AUDCLNT_E_RESOURCES_INVALIDATED;
}

std::string step_failed(std::string_view step, HRESULT status) {
  if (says_it_all(status)) return failure_text(status);
  return fmt::format("{}: {}", step, failure_text(status));
}

// One stream the player holds: its callbacks, which the audio thread runs only while the
// stream is open, so none runs once the player has let the stream go.
struct StreamRecord {
  StreamRecord(std::uint16_t channels_, DataCallback data_, ErrorCallback error_)
      : channels(channels_), data(std::move(data_)), error(std::move(error_)) {}

  const std::uint16_t channels;
  const DataCallback data;
  const ErrorCallback error;
  std::mutex mutex;     // held while a callback runs, and to close
  bool closed = false;  // guarded by mutex
};

bool is_closed(StreamRecord& record) {
  std::lock_guard lock(record.mutex);
  return record.closed;
}

// The stream the audio thread feeds.
struct Active {
  std::shared_ptr<StreamRecord> record;
  std::unique_ptr<RenderClient> client;
  SampleType type = SampleType::Float32;
  std::vector<float> block;  // room for the whole buffer: filling allocates nothing
  bool running = false;
  HRESULT failure = S_OK;  // what ended the client, S_OK while it serves
};

// The audio thread's state and work. The task queue is shared with the player's thread;
// all else belongs to the audio thread.
class Worker {
 public:
  using Task = std::function<void(Worker&)>;

  explicit Worker(std::unique_ptr<Endpoints> endpoints) : endpoints_(std::move(endpoints)) {
    if (wake_ == nullptr || ready_ == nullptr) throw std::runtime_error("no event for the audio thread");
  }
  ~Worker() {
    if (wake_ != nullptr) CloseHandle(wake_);
    if (ready_ != nullptr) CloseHandle(ready_);
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void post(Task task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    SetEvent(wake_);
  }

  void ask_to_quit() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    SetEvent(wake_);
  }

  // The thread's body: the tasks in their order, and the open stream fed between them.
  void run() {
    ComApartment apartment;
    // The thread that feeds the device goes before the program's other work: on a busy
    // processor the device's buffer (kBuffer) would otherwise run dry.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
    for (;;) {
      const HANDLE events[2] = {wake_, ready_};
      // Idle, the thread has nothing to do until it is asked.
      if (feeding()) {
        WaitForMultipleObjects(2, events, FALSE, kLookEveryMs);
      } else {
        WaitForSingleObject(wake_, INFINITE);
      }
      if (!run_tasks()) break;
      if (feeding()) feed();
    }
    close_active();
    endpoints_.reset();  // within the apartment
  }

  // The tasks, all on the audio thread.

  std::expected<std::optional<Endpoint>, HRESULT> probe() { return endpoints_->default_render(); }

  std::optional<std::string> open(const std::shared_ptr<StreamRecord>& record, const std::string& id,
                                  std::uint32_t rate) {
    if (is_closed(*record)) return std::nullopt;  // the player gave up on it
    // One stream at a time: the old one lets its device go first.
    close_active();
    auto client = endpoints_->open(id, kBuffer, ready_);
    if (!client) return step_failed("the audio device can't be opened", client.error());
    const MixFormat& format = (*client)->format();
    if (!format.type || format.channels != record->channels || format.rate != rate) {
      return std::string("the audio device changed its format; play again");
    }
    if (is_closed(*record)) return std::nullopt;
    Active active;
    active.record = record;
    active.type = *format.type;
    active.block.resize(std::size_t{(*client)->buffer_frames()} * record->channels);
    active.client = std::move(*client);
    active_ = std::move(active);
    return std::nullopt;
  }

  std::optional<std::string> start(const StreamRecord& record) {
    Active* a = active_for(record);
    if (a == nullptr) return std::string("the audio stream was closed");
    if (a->failure != S_OK) return failure_text(a->failure);
    if (a->running) return std::nullopt;
    // A full buffer before the device starts: it does not begin with a gap.
    a->running = true;
    feed();
    if (a->failure != S_OK) {
      a->running = false;
      return failure_text(a->failure);
    }
    if (const HRESULT hr = a->client->start(); FAILED(hr)) {
      a->running = false;
      if (ends_stream(hr)) a->failure = hr;
      return step_failed("the audio device can't be started", hr);
    }
    return std::nullopt;
  }

  std::optional<std::string> stop(const StreamRecord& record) {
    Active* a = active_for(record);
    if (a == nullptr) return std::string("the audio stream was closed");
    if (a->failure != S_OK) return failure_text(a->failure);
    if (!a->running) return std::nullopt;
    if (const HRESULT hr = a->client->stop(); FAILED(hr)) {
      if (ends_stream(hr)) a->failure = hr;
      return step_failed("the audio device can't be paused", hr);
    }
    a->running = false;
    // What was left in the buffer is not played when the stream goes on.
    (void)a->client->reset();
    return std::nullopt;
  }

  void close(const StreamRecord& record) {
    if (active_for(record) != nullptr) close_active();
  }

 private:
  bool feeding() const { return active_ && active_->running && active_->failure == S_OK; }

  Active* active_for(const StreamRecord& record) {
    return active_ && active_->record.get() == &record ? &*active_ : nullptr;
  }

  void close_active() {
    if (!active_) return;
    if (active_->running) (void)active_->client->stop();
    active_.reset();
  }

  // Runs the queued tasks; false once asked to quit.
  bool run_tasks() {
    for (;;) {
      Task task;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return !quit_;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task(*this);
    }
  }

  // Tops the buffer up with the player's samples. Only room the device made is filled,
  // so a device that takes nothing never runs the player's callback: the player sees
  // the silence of its callback and takes the stream for dead.
  void feed() {
    Active& a = *active_;
    std::uint32_t queued = 0;
    if (const HRESULT hr = a.client->padding(queued); FAILED(hr)) return fail(hr);
    const std::uint32_t frames = a.client->buffer_frames();
    if (queued >= frames) return;
    const std::uint32_t room = frames - queued;
    BYTE* data = nullptr;
    if (const HRESULT hr = a.client->get_buffer(room, data); FAILED(hr)) return fail(hr);
    const std::span<float> block(a.block.data(), std::size_t{room} * a.record->channels);
    {
      std::lock_guard lock(a.record->mutex);
      if (a.record->closed) {
        std::ranges::fill(block, 0.0f);
      } else {
        a.record->data(block.data(), block.size());
      }
    }
    write_samples(block, a.type, data);
    if (const HRESULT hr = a.client->release_buffer(room); FAILED(hr)) return fail(hr);
  }

  void fail(HRESULT status) {
    Active& a = *active_;
    if (ends_stream(status)) a.failure = status;
    std::lock_guard lock(a.record->mutex);
    if (!a.record->closed) a.record->error(kind_of(status));
  }

  std::unique_ptr<Endpoints> endpoints_;
  std::optional<Active> active_;
  HANDLE wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);   // a task or quit
  HANDLE ready_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // the device wants samples
  std::mutex mutex_;
  std::deque<Task> tasks_;  // guarded by mutex_
  bool quit_ = false;       // guarded by mutex_
};

// The audio thread, shared by the service, its devices and its streams: the last of them
// ends it. A thread held up in the audio system is waited for a bounded time and then
// left to end by itself; it keeps what it uses alive.
class Audio {
 public:
  Audio(std::unique_ptr<Endpoints> endpoints, std::chrono::milliseconds answer_within)
      : worker_(std::make_shared<Worker>(std::move(endpoints))), answer_within_(answer_within) {
    std::promise<void> ended;
    ended_ = ended.get_future();
    thread_ = std::thread([worker = worker_, ended = std::move(ended)]() mutable {
      worker->run();
      ended.set_value();
    });
  }
  ~Audio() {
    worker_->ask_to_quit();
    if (ended_.wait_for(answer_within_) == std::future_status::ready) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }
  Audio(const Audio&) = delete;
  Audio& operator=(const Audio&) = delete;

  // The answer of `task`, run on the audio thread; none when it did not come in time.
  template <class F>
  std::optional<std::invoke_result_t<F, Worker&>> call(F task) {
    using Answer = std::invoke_result_t<F, Worker&>;
    auto reply = std::make_shared<std::promise<Answer>>();
    std::future<Answer> answer = reply->get_future();
    worker_->post([reply, task = std::move(task)](Worker& worker) mutable { reply->set_value(task(worker)); });
    if (answer.wait_for(answer_within_) != std::future_status::ready) return std::nullopt;
    return answer.get();
  }

  void post(Worker::Task task) { worker_->post(std::move(task)); }

 private:
  std::shared_ptr<Worker> worker_;
  std::chrono::milliseconds answer_within_;
  std::future<void> ended_;
  std::thread thread_;
};

std::expected<void, std::string> as_result(const std::optional<std::optional<std::string>>& answer) {
  if (!answer) return std::unexpected(std::string(kNoAnswer));
  if (*answer) return std::unexpected(**answer);
  return {};
}

class WasapiStream final : public OutputStream {
 public:
  WasapiStream(std::shared_ptr<Audio> audio, std::shared_ptr<StreamRecord> record)
      : audio_(std::move(audio)), record_(std::move(record)) {}

  // No callback runs after this; the audio thread lets the device go when it gets to it.
  ~WasapiStream() override {
    {
      std::lock_guard lock(record_->mutex);
      record_->closed = true;
    }
    audio_->post([record = record_](Worker& worker) { worker.close(*record); });
  }
  WasapiStream(const WasapiStream&) = delete;
  WasapiStream& operator=(const WasapiStream&) = delete;

  std::expected<void, std::string> play() override {
    return as_result(audio_->call([record = record_](Worker& worker) { return worker.start(*record); }));
  }
  std::expected<void, std::string> pause() override {
    return as_result(audio_->call([record = record_](Worker& worker) { return worker.stop(*record); }));
  }

 private:
  std::shared_ptr<Audio> audio_;
  std::shared_ptr<StreamRecord> record_;
};

class WasapiDevice final : public OutputDevice {
 public:
  WasapiDevice(std::shared_ptr<Audio> audio, Endpoint endpoint)
      : audio_(std::move(audio)), endpoint_(std::move(endpoint)) {}

  // The endpoint's id: two devices may share a name, never an id.
  std::expected<std::string, std::string> name() override { return endpoint_.id; }

  // Shared mode runs in the mix format alone; samples of any rate are converted to it by
  // the player, and written in its sample type here.
  std::expected<std::vector<OutputConfig>, std::string> output_configs() override {
    const MixFormat& mix = endpoint_.mix;
    if (!mix.type) {
      return std::unexpected(fmt::format("the audio device's format ({}) can't be played", mix.description));
    }
    return std::vector<OutputConfig>{{mix.channels, mix.rate, mix.rate, SampleFormat::F32}};
  }

  std::expected<std::unique_ptr<OutputStream>, std::string> build_output_stream(
      std::uint16_t channels, std::uint32_t sample_rate, DataCallback data, ErrorCallback error) override {
    auto record = std::make_shared<StreamRecord>(channels, std::move(data), std::move(error));
    const auto opened = audio_->call([record, id = endpoint_.id, sample_rate](Worker& worker) {
      return worker.open(record, id, sample_rate);
    });
    if (auto result = as_result(opened); !result) {
      // A late open finds it closed and lets its client go.
      std::lock_guard lock(record->mutex);
      record->closed = true;
      return std::unexpected(result.error());
    }
    return std::make_unique<WasapiStream>(audio_, std::move(record));
  }

 private:
  std::shared_ptr<Audio> audio_;
  Endpoint endpoint_;
};

class WasapiService final : public AudioService {
 public:
  WasapiService(std::unique_ptr<Endpoints> endpoints, std::chrono::milliseconds answer_within)
      : audio_(std::make_shared<Audio>(std::move(endpoints), answer_within)) {}

  std::expected<std::unique_ptr<OutputDevice>, std::string> default_output_device() override {
    auto answer = audio_->call([](Worker& worker) { return worker.probe(); });
    if (!answer) return std::unexpected(std::string(kNoAnswer));
    std::expected<std::optional<Endpoint>, HRESULT>& probed = *answer;
    if (!probed) return std::unexpected(step_failed("the audio devices can't be listed", probed.error()));
    if (!*probed) return nullptr;
    return std::make_unique<WasapiDevice>(audio_, std::move(**probed));
  }

 private:
  std::shared_ptr<Audio> audio_;
};

// A sample as an integer of `full_scale`: -1 and 1 map to the symmetric extremes, so
// nothing wraps.
template <class Int>
Int scaled(float sample, double full_scale) {
  if (std::isnan(sample)) return 0;
  const double clipped = std::clamp(static_cast<double>(sample), -1.0, 1.0);
  return static_cast<Int>(std::llround(clipped * full_scale));
}

// The system's text for a message number, empty when it has none.
std::string system_text(DWORD message) {
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, message, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string said;
  if (length > 0 && text != nullptr) said = core::utf8_text(std::wstring_view(text, length));
  if (text != nullptr) LocalFree(text);
  return said;
}

}  // namespace

void write_samples(std::span<const float> samples, SampleType type, BYTE* out) {
  switch (type) {
    case SampleType::Float32:
      for (const float s : samples) {
        const float clipped = std::isnan(s) ? 0.0f : std::clamp(s, -1.0f, 1.0f);
        std::memcpy(out, &clipped, 4);
        out += 4;
      }
      return;
    case SampleType::Int16:
      for (const float s : samples) {
        const auto v = static_cast<std::uint16_t>(scaled<std::int16_t>(s, 32767.0));
        out[0] = static_cast<BYTE>(v & 0xff);
        out[1] = static_cast<BYTE>(v >> 8);
        out += 2;
      }
      return;
    case SampleType::Int24:
      for (const float s : samples) {
        const auto v = static_cast<std::uint32_t>(scaled<std::int32_t>(s, 8388607.0));
        out[0] = static_cast<BYTE>(v & 0xff);
        out[1] = static_cast<BYTE>((v >> 8) & 0xff);
        out[2] = static_cast<BYTE>((v >> 16) & 0xff);
        out += 3;
      }
      return;
    case SampleType::Int32:
      for (const float s : samples) {
        const auto v = static_cast<std::uint32_t>(scaled<std::int32_t>(s, 2147483647.0));
        for (int b = 0; b < 4; ++b) out[b] = static_cast<BYTE>((v >> (8 * b)) & 0xff);
        out += 4;
      }
      return;
  }
}

std::string failure_text(HRESULT status) {
  switch (status) {
    case AUDCLNT_E_DEVICE_INVALIDATED:
      return "the audio device was removed";
    case AUDCLNT_E_SERVICE_NOT_RUNNING:
      return "the Windows audio service is not running";
    case AUDCLNT_E_DEVICE_IN_USE:
      return "another program has the audio device to itself";
    case AUDCLNT_E_RESOURCES_INVALIDATED:
      return "the audio system took the device back";
    default:
      break;
  }
  const auto code = static_cast<unsigned long>(status);
  std::string said = system_text(static_cast<DWORD>(code));
  // A Win32 error carried in an HRESULT has its text under its own number too.
  if (said.empty() && HRESULT_FACILITY(status) == FACILITY_WIN32) said = system_text(HRESULT_CODE(status));
  while (!said.empty() && (std::isspace(static_cast<unsigned char>(said.back())) != 0 || said.back() == '.')) {
    said.pop_back();
  }
  if (said.empty()) return fmt::format("error {:#010x}", code);
  // Our messages start in lower case; a word in capitals stays as it is.
  if (said.size() > 1 && said[0] >= 'A' && said[0] <= 'Z' && said[1] >= 'a' && said[1] <= 'z') {
    said[0] = static_cast<char>(said[0] - 'A' + 'a');
  }
  return fmt::format("{} ({:#010x})", said, code);
}

std::unique_ptr<AudioService> make_wasapi_service(std::unique_ptr<Endpoints> endpoints,
                                                  std::chrono::milliseconds answer_within) {
  return std::make_unique<WasapiService>(std::move(endpoints), answer_within);
}

}  // namespace varnalo::player::wasapi
