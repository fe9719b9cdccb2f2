// The audio output service the player drives: the default output device, its
// configurations, and a stream of 32-bit float samples fed by a data callback.
// The system implementation talks to the sound server, or to the hardware where none
// runs; it waits for a server's answers for a bounded time. Tests use a fake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace varnalo::player {

enum class SampleFormat { F32, I16, I24, I32, Other };

// One output configuration a device supports.
struct OutputConfig {
  std::uint16_t channels = 0;
  std::uint32_t min_rate = 0;
  std::uint32_t max_rate = 0;
  SampleFormat format = SampleFormat::F32;
};

// What the service reports about a running stream. Only the first three mean the
// stream must be rebuilt.
enum class StreamErrorKind {
  DeviceNotAvailable,
  HostUnavailable,
  StreamInvalidated,
  DeviceBusy,
  Other,
};

// Fills an interleaved block of `samples` floats (whole frames). Runs on the
// service's own thread: must not block or allocate.
using DataCallback = std::function<void(float* block, std::size_t samples)>;
// Runs on the service's own thread too: must only set a flag.
using ErrorCallback = std::function<void(StreamErrorKind)>;

// What a service answers when the sound server took too long to reply.
inline constexpr const char* kNoAnswer = "the audio output does not answer";

class OutputStream {
 public:
  virtual ~OutputStream() = default;  // closes the stream; no callback runs afterwards
  virtual std::expected<void, std::string> play() = 0;
  virtual std::expected<void, std::string> pause() = 0;
};

class OutputDevice {
 public:
  virtual ~OutputDevice() = default;
  virtual std::expected<std::string, std::string> name() = 0;
  virtual std::expected<std::vector<OutputConfig>, std::string> output_configs() = 0;
  // A float stream with the platform's default buffer size.
  virtual std::expected<std::unique_ptr<OutputStream>, std::string> build_output_stream(
      std::uint16_t channels, std::uint32_t sample_rate, DataCallback data,
      ErrorCallback error) = 0;
};

class AudioService {
 public:
  virtual ~AudioService() = default;
  // An empty pointer when the system has no default output device; an error text when
  // the service could not be asked (it does not answer).
  virtual std::expected<std::unique_ptr<OutputDevice>, std::string> default_output_device() = 0;
};

// The system's audio output: the sound server where one runs, else the hardware.
std::unique_ptr<AudioService> make_system_audio_service();

}  // namespace varnalo::player
