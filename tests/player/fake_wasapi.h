// Scripted WASAPI endpoints: the default endpoint and its mix format set by the test,
// failures and hangs on demand, and a device that takes samples on a clock of its own
// (twice as fast as it would play them) or stalls; what each endpoint took is kept for
// the test to measure.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "player/wasapi_windows.h"

namespace varnalo::player::testing {

// The calls that can be made to hang.
enum class Hang { None, Probe, Open, Start };

struct FakeWasapiState {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<wasapi::Endpoint> default_endpoint =
      wasapi::Endpoint{"{speakers}", {48000, 2, wasapi::SampleType::Float32, "32-bit float"}};
  HRESULT probe_error = S_OK;
  HRESULT open_error = S_OK;
  HRESULT start_error = S_OK;
  HRESULT render_error = S_OK;  // every client's padding and buffer calls fail with it
  bool taking = true;           // false: the device stalls, taking nothing and never signalling
  Hang hang = Hang::None;       // that call blocks until the test clears it
  int opens = 0;
  int clients_alive = 0;
  std::string last_opened;
  std::map<std::string, std::vector<BYTE>> taken;  // per endpoint id, in order

  void set_hang(Hang h) {
    {
      std::lock_guard lock(mutex);
      hang = h;
    }
    changed.notify_all();
  }

  // With the mutex held: blocks while `h` is the hang.
  void hold(std::unique_lock<std::mutex>& lock, Hang h) {
    changed.wait(lock, [&] { return hang != h; });
  }

  template <class T>
  T get(T FakeWasapiState::*field) {
    std::lock_guard lock(mutex);
    return this->*field;
  }

  std::vector<BYTE> taken_by(const std::string& id) {
    std::lock_guard lock(mutex);
    return taken[id];
  }
};

class FakeRenderClient final : public wasapi::RenderClient {
 public:
  FakeRenderClient(std::shared_ptr<FakeWasapiState> s, std::string id, wasapi::MixFormat format, HANDLE ready)
      : s_(std::move(s)), id_(std::move(id)), format_(std::move(format)), ready_(ready) {
    frame_bytes_ = format_.channels * sample_bytes(format_.type.value_or(wasapi::SampleType::Float32));
    frames_ = format_.rate / 20;  // 50 ms
    scratch_.resize(std::size_t{frames_} * frame_bytes_);
    // Takes 10 ms of frames every 5 ms while started.
    device_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::lock_guard lock(s_->mutex);
        if (!started_ || !s_->taking) continue;
        const std::size_t bytes = std::min(queued_.size(), std::size_t{format_.rate / 100} * frame_bytes_);
        std::vector<BYTE>& out = s_->taken[id_];
        out.insert(out.end(), queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(bytes));
        queued_.erase(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(bytes));
        SetEvent(ready_);
      }
    });
  }
  ~FakeRenderClient() override {
    device_.request_stop();
    device_.join();
    std::lock_guard lock(s_->mutex);
    --s_->clients_alive;
  }

  static std::size_t sample_bytes(wasapi::SampleType type) {
    switch (type) {
      case wasapi::SampleType::Int16:
        return 2;
      case wasapi::SampleType::Int24:
        return 3;
      case wasapi::SampleType::Float32:
      case wasapi::SampleType::Int32:
        return 4;
    }
    return 4;
  }

  const wasapi::MixFormat& format() const override { return format_; }
  std::uint32_t buffer_frames() const override { return frames_; }
  HRESULT padding(std::uint32_t& frames) override {
    std::lock_guard lock(s_->mutex);
    if (FAILED(s_->render_error)) return s_->render_error;
    frames = static_cast<std::uint32_t>(queued_.size() / frame_bytes_);
    return S_OK;
  }
  HRESULT get_buffer(std::uint32_t frames, BYTE*& data) override {
    std::lock_guard lock(s_->mutex);
    if (FAILED(s_->render_error)) return s_->render_error;
    if (frames > frames_ - queued_.size() / frame_bytes_) return AUDCLNT_E_BUFFER_TOO_LARGE;
    data = scratch_.data();
    return S_OK;
  }
  HRESULT release_buffer(std::uint32_t frames) override {
    std::lock_guard lock(s_->mutex);
    if (FAILED(s_->render_error)) return s_->render_error;
    queued_.insert(queued_.end(), scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(frames * frame_bytes_));
    return S_OK;
  }
  HRESULT start() override {
    std::unique_lock lock(s_->mutex);
    s_->hold(lock, Hang::Start);
    if (FAILED(s_->start_error)) return s_->start_error;
    started_ = true;
    return S_OK;
  }
  HRESULT stop() override {
    std::lock_guard lock(s_->mutex);
    started_ = false;
    return S_OK;
  }
  HRESULT reset() override {
    std::lock_guard lock(s_->mutex);
    queued_.clear();
    return S_OK;
  }

 private:
  std::shared_ptr<FakeWasapiState> s_;
  std::string id_;
  wasapi::MixFormat format_;
  HANDLE ready_;
  std::size_t frame_bytes_ = 0;
  std::uint32_t frames_ = 0;
  std::vector<BYTE> scratch_;    // what get_buffer hands out
  std::deque<BYTE> queued_;      // written, not yet taken; guarded by the state's mutex
  bool started_ = false;         // guarded by the state's mutex
  std::jthread device_;
};

class FakeEndpoints final : public wasapi::Endpoints {
 public:
  explicit FakeEndpoints(std::shared_ptr<FakeWasapiState> s) : s_(std::move(s)) {}

  std::expected<std::optional<wasapi::Endpoint>, HRESULT> default_render() override {
    std::unique_lock lock(s_->mutex);
    s_->hold(lock, Hang::Probe);
    if (FAILED(s_->probe_error)) return std::unexpected(s_->probe_error);
    return s_->default_endpoint;
  }

  std::expected<std::unique_ptr<wasapi::RenderClient>, HRESULT> open(const std::string& id,
                                                                     std::chrono::milliseconds,
                                                                     HANDLE ready) override {
    std::unique_lock lock(s_->mutex);
    s_->hold(lock, Hang::Open);
    if (FAILED(s_->open_error)) return std::unexpected(s_->open_error);
    // An endpoint that is no longer the default one is gone.
    if (!s_->default_endpoint || s_->default_endpoint->id != id) {
      return std::unexpected(AUDCLNT_E_DEVICE_INVALIDATED);
    }
    ++s_->opens;
    ++s_->clients_alive;
    s_->last_opened = id;
    const wasapi::MixFormat format = s_->default_endpoint->mix;
    lock.unlock();
    return std::make_unique<FakeRenderClient>(s_, id, format, ready);
  }

 private:
  std::shared_ptr<FakeWasapiState> s_;
};

}  // namespace varnalo::player::testing
