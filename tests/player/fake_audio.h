// A scripted audio output service: devices and configurations set by the test, calls
// recorded, errors on demand; the test runs the data callback itself.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "player/audio_output.h"
#include "player/stream.h"

namespace varnalo::player::testing {

struct FakeAudioState {
  std::mutex mutex;
  bool has_device = true;
  std::optional<std::string> device_name = "Speakers";
  std::vector<OutputConfig> configs = {{2, 8000, 192000, SampleFormat::F32}};
  std::optional<std::string> configs_error;
  std::optional<std::string> build_error;
  std::optional<std::string> play_error;
  bool hung = false;  // the device probe blocks until cleared (with release())
  std::condition_variable released;
  int streams_built = 0;
  int play_calls = 0;
  int pause_calls = 0;
  int probes = 0;  // default device lookups that got through
  int streams_alive = 0;
  std::uint16_t last_channels = 0;
  std::uint32_t last_rate = 0;
  DataCallback data;    // of the newest stream
  ErrorCallback error;  // of the newest stream

  void release() {
    {
      std::lock_guard lock(mutex);
      hung = false;
    }
    released.notify_all();
  }

  // Runs the newest stream's data callback over one block of `frames` frames.
  std::vector<float> pull(std::size_t frames) {
    DataCallback cb;
    std::uint16_t ch = 0;
    {
      std::lock_guard lock(mutex);
      cb = data;
      ch = last_channels;
    }
    std::vector<float> block(frames * ch, 99.0f);
    if (cb) cb(block.data(), block.size());
    return block;
  }
};

class FakeStream final : public OutputStream {
 public:
  explicit FakeStream(std::shared_ptr<FakeAudioState> s) : s_(std::move(s)) {}
  ~FakeStream() override {
    std::lock_guard lock(s_->mutex);
    --s_->streams_alive;
  }
  std::expected<void, std::string> play() override {
    std::lock_guard lock(s_->mutex);
    ++s_->play_calls;
    if (s_->play_error) return std::unexpected(*s_->play_error);
    return {};
  }
  std::expected<void, std::string> pause() override {
    std::lock_guard lock(s_->mutex);
    ++s_->pause_calls;
    return {};
  }

 private:
  std::shared_ptr<FakeAudioState> s_;
};

class FakeDevice final : public OutputDevice {
 public:
  explicit FakeDevice(std::shared_ptr<FakeAudioState> s) : s_(std::move(s)) {}
  std::expected<std::string, std::string> name() override {
    std::lock_guard lock(s_->mutex);
    if (!s_->device_name) return std::unexpected(std::string("no name"));
    return *s_->device_name;
  }
  std::expected<std::vector<OutputConfig>, std::string> output_configs() override {
    std::lock_guard lock(s_->mutex);
    if (s_->configs_error) return std::unexpected(*s_->configs_error);
    return s_->configs;
  }
  std::expected<std::unique_ptr<OutputStream>, std::string> build_output_stream(
      std::uint16_t channels, std::uint32_t rate, DataCallback data, ErrorCallback error) override {
    std::lock_guard lock(s_->mutex);
    if (s_->build_error) return std::unexpected(*s_->build_error);
    ++s_->streams_built;
    ++s_->streams_alive;
    s_->last_channels = channels;
    s_->last_rate = rate;
    s_->data = std::move(data);
    s_->error = std::move(error);
    return std::make_unique<FakeStream>(s_);
  }

 private:
  std::shared_ptr<FakeAudioState> s_;
};

class FakeAudio final : public AudioService {
 public:
  explicit FakeAudio(std::shared_ptr<FakeAudioState> s) : s_(std::move(s)) {}
  std::expected<std::unique_ptr<OutputDevice>, std::string> default_output_device() override {
    std::unique_lock lock(s_->mutex);
    // A hung service: the probe waits until the test lets it go.
    s_->released.wait(lock, [&] { return !s_->hung; });
    ++s_->probes;
    if (!s_->has_device) return nullptr;
    return std::make_unique<FakeDevice>(s_);
  }

 private:
  std::shared_ptr<FakeAudioState> s_;
};

// A clock the test moves by hand (safe to read from the player thread).
struct FakeClock {
  std::shared_ptr<std::atomic<long long>> nanos = std::make_shared<std::atomic<long long>>(3600'000'000'000LL);
  Clock clock() const {
    auto n = nanos;
    return [n] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(n->load())); };
  }
  void advance(std::chrono::milliseconds ms) const {
    nanos->fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(ms).count());
  }
};

}  // namespace varnalo::player::testing
