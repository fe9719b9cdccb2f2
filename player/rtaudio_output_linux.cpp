// The sound card through RtAudio's ALSA backend, for machines without a sound server:
// ALSA's own default device, which the user's ALSA settings stand behind. Its exceptions become error texts, its warnings are silenced (they would print over
// the review screen), and its error kinds are mapped onto the player's stream-error kinds.
#include <RtAudio.h>

#if defined(__linux__)
#include <alsa/error.h>
#endif

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "player/backends.h"

namespace varnalo::player::detail {

namespace {

StreamErrorKind map_error(RtAudioError::Type type) {
  switch (type) {
    case RtAudioError::INVALID_DEVICE:
    case RtAudioError::NO_DEVICES_FOUND:
      return StreamErrorKind::DeviceNotAvailable;
    case RtAudioError::DRIVER_ERROR:
    case RtAudioError::SYSTEM_ERROR:
      return StreamErrorKind::HostUnavailable;
    case RtAudioError::WARNING:
    case RtAudioError::DEBUG_WARNING:
    case RtAudioError::UNSPECIFIED:
    case RtAudioError::MEMORY_ERROR:
    case RtAudioError::INVALID_PARAMETER:
    case RtAudioError::INVALID_USE:
    case RtAudioError::THREAD_ERROR:
      return StreamErrorKind::Other;
  }
  return StreamErrorKind::Other;
}

// RtAudio's error callback carries no user data. The player keeps one stream at a time
// (it closes the old one before building the next), so the open stream's callback is the
// one that hears; the audio thread only loads the pointer, it never waits on a lock.
std::atomic<const ErrorCallback*> g_error_callback{nullptr};

void rtaudio_error(RtAudioError::Type type, const std::string& /*text*/) {
  if (const ErrorCallback* callback = g_error_callback.load(std::memory_order_acquire)) {
    (*callback)(map_error(type));
  }
}

bool compiled(RtAudio::Api api) {
  std::vector<RtAudio::Api> apis;
  RtAudio::getCompiledApi(apis);
  return std::find(apis.begin(), apis.end(), api) != apis.end();
}

// The buffer size of our platform: about 21 ms at 48 kHz.
constexpr unsigned kBufferFrames = 1024;

#if defined(__linux__)
// alsa-lib prints its complaints (no sound card, say) to standard error, over the screen.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}
#endif

std::unique_ptr<RtAudio> make_rtaudio() {
#if defined(__linux__)
  static const bool silenced = [] {
    snd_lib_error_set_handler(&quiet_alsa);
    return true;
  }();
  (void)silenced;
#endif
  // The JACK client library is never asked: it prints to standard error when no JACK
  // server runs, over the screen.
  RtAudio::Api api = RtAudio::UNSPECIFIED;
  if (compiled(RtAudio::LINUX_ALSA)) api = RtAudio::LINUX_ALSA;
  auto audio = std::make_unique<RtAudio>(api);
  audio->showWarnings(false);
  return audio;
}

// The player's one RtAudio, made on first use and kept for the player's life, and the
// device its stream has open. The service, its devices and the stream share it; all of
// them are used on the player thread only.
struct Hardware {
  std::unique_ptr<RtAudio> audio;
  struct Open {
    unsigned id = 0;
    RtAudio::DeviceInfo info;
  };
  std::optional<Open> open;  // while a stream is open on `audio`
};

class RtStream final : public OutputStream {
 public:
  RtStream(std::shared_ptr<Hardware> hardware, DataCallback data, ErrorCallback error,
           std::uint16_t channels)
      : hardware_(std::move(hardware)), data_(std::move(data)), error_(std::move(error)), channels_(channels) {}

  // Closing lets the device go: one that only one program may open is free again.
  ~RtStream() override {
    RtAudio& audio = *hardware_->audio;
    try {
      if (audio.isStreamRunning()) audio.abortStream();
      if (audio.isStreamOpen()) audio.closeStream();
    } catch (const RtAudioError&) {
      // Closing a stream whose device went away: nothing left to release.
    }
    hardware_->open.reset();
    // The audio thread has ended: nothing calls the callback any more.
    const ErrorCallback* mine = &error_;
    g_error_callback.compare_exchange_strong(mine, nullptr, std::memory_order_acq_rel);
  }

  std::expected<void, std::string> open(unsigned device, const RtAudio::DeviceInfo& info, std::uint32_t rate) {
    RtAudio& audio = *hardware_->audio;
    RtAudio::StreamParameters params;
    params.deviceId = device;
    params.nChannels = channels_;
    unsigned frames = kBufferFrames;
    g_error_callback.store(&error_, std::memory_order_release);
    try {
      // Short device buffers: playback starts at once and the position stays close to
      // what is heard.
      RtAudio::StreamOptions options;
      options.flags = RTAUDIO_MINIMIZE_LATENCY;
      audio.openStream(&params, nullptr, RTAUDIO_FLOAT32, rate, &frames, &RtStream::callback, this,
                       &options, &rtaudio_error);
    } catch (const RtAudioError& e) {
      return std::unexpected(e.getMessage());
    }
    if (!audio.isStreamOpen()) return std::unexpected(std::string("the sound card could not be opened"));
    hardware_->open = Hardware::Open{device, info};
    return {};
  }

  std::expected<void, std::string> play() override {
    try {
      if (!hardware_->audio->isStreamRunning()) hardware_->audio->startStream();
    } catch (const RtAudioError& e) {
      return std::unexpected(e.getMessage());
    }
    return {};
  }

  std::expected<void, std::string> pause() override {
    try {
      if (hardware_->audio->isStreamRunning()) hardware_->audio->stopStream();
    } catch (const RtAudioError& e) {
      return std::unexpected(e.getMessage());
    }
    return {};
  }

 private:
  static int callback(void* out, void* /*in*/, unsigned frames, double /*time*/,
                      RtAudioStreamStatus /*status*/, void* self) {
    auto* stream = static_cast<RtStream*>(self);
    stream->data_(static_cast<float*>(out), static_cast<std::size_t>(frames) * stream->channels_);
    return 0;
  }

  std::shared_ptr<Hardware> hardware_;
  DataCallback data_;
  ErrorCallback error_;
  std::uint16_t channels_;
};

class RtDevice final : public OutputDevice {
 public:
  RtDevice(std::shared_ptr<Hardware> hardware, unsigned id, RtAudio::DeviceInfo info)
      : hardware_(std::move(hardware)), id_(id), info_(std::move(info)) {}

  std::expected<std::string, std::string> name() override { return info_.name; }

  // RtAudio lists channels and discrete rates; it converts sample formats itself, so
  // float output is always there. One configuration per channel count and rate.
  std::expected<std::vector<OutputConfig>, std::string> output_configs() override {
    std::vector<OutputConfig> configs;
    std::set<unsigned> rates(info_.sampleRates.begin(), info_.sampleRates.end());
    for (unsigned ch = 1; ch <= info_.outputChannels && ch <= 0xffff; ++ch) {
      for (unsigned rate : rates) {
        configs.push_back({static_cast<std::uint16_t>(ch), rate, rate, SampleFormat::F32});
      }
    }
    return configs;
  }

  std::expected<std::unique_ptr<OutputStream>, std::string> build_output_stream(
      std::uint16_t channels, std::uint32_t sample_rate, DataCallback data,
      ErrorCallback error) override {
    auto stream = std::make_unique<RtStream>(hardware_, std::move(data), std::move(error), channels);
    if (auto opened = stream->open(id_, info_, sample_rate); !opened) {
      return std::unexpected(opened.error());
    }
    return stream;
  }

 private:
  std::shared_ptr<Hardware> hardware_;
  unsigned id_;
  RtAudio::DeviceInfo info_;
};

// The device the open stream holds is answered as it was found: probing it again would
// open it a second time, which a device that only one program may open refuses.
class RtService final : public AudioService {
 public:
  std::expected<std::unique_ptr<OutputDevice>, std::string> default_output_device() override {
    try {
      if (!hardware_->audio) hardware_->audio = make_rtaudio();
      RtAudio& audio = *hardware_->audio;
      if (hardware_->open && audio.isStreamOpen()) {
        return std::make_unique<RtDevice>(hardware_, hardware_->open->id, hardware_->open->info);
      }
      const unsigned count = audio.getDeviceCount();
      std::vector<std::optional<RtAudio::DeviceInfo>> infos(count);
      const auto chosen = choose_alsa_output(count, [&](unsigned id) {
        infos[id] = audio.getDeviceInfo(id);
        return ListedOutput{infos[id]->name, infos[id]->probed ? infos[id]->outputChannels : 0};
      });
      if (!chosen) return nullptr;
      return std::make_unique<RtDevice>(hardware_, *chosen, std::move(*infos[*chosen]));
    } catch (const RtAudioError&) {
      return nullptr;
    }
  }

 private:
  std::shared_ptr<Hardware> hardware_ = std::make_shared<Hardware>();
};

}  // namespace

std::optional<unsigned> choose_alsa_output(unsigned count,
                                           const std::function<ListedOutput(unsigned)>& look_up) {
  std::vector<std::optional<ListedOutput>> seen(count);
  const auto listed = [&](unsigned id) -> const ListedOutput& {
    if (!seen[id]) seen[id] = look_up(id);
    return *seen[id];
  };
  // RtAudio lists ALSA's default last: looking from the end finds it without opening
  // every sound card to probe it.
  for (unsigned id = count; id-- > 0;) {
    if (listed(id).name == "default") {
      if (listed(id).output_channels == 0) return std::nullopt;
      return id;
    }
  }
  for (unsigned id = 0; id < count; ++id) {
    if (listed(id).output_channels > 0) return id;
  }
  return std::nullopt;
}

std::unique_ptr<AudioService> make_hardware_service() { return std::make_unique<RtService>(); }

}  // namespace varnalo::player::detail
