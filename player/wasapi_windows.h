// WASAPI in the player's terms: the default render endpoint with its mix format, and a
// shared-mode render client on it. The system's endpoints (wasapi_windows.cpp) sit behind
// an interface that tests replace; the output service the player drives
// (wasapi_output_windows.cpp) is built over it.
#pragma once

#include <windows.h>

#include <audioclient.h>
#include <mmreg.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "player/audio_output.h"

namespace varnalo::player::wasapi {

// The sample types of the mix formats the player writes. Int24 is packed in three bytes;
// Int32 is a 32-bit slot whatever its valid bits (the device ignores the low ones).
enum class SampleType { Float32, Int16, Int24, Int32 };

struct MixFormat {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::optional<SampleType> type;  // none: a format the player can't write
  std::string description;         // such as "8-bit integer", for saying so

  friend bool operator==(const MixFormat&, const MixFormat&) = default;
};

// What a format block of the system says, in the player's terms.
MixFormat mix_format_of(const WAVEFORMATEX& format);

struct Endpoint {
  std::string id;  // the system's: the same endpoint always has the same one
  MixFormat mix;
};

// An initialised shared-mode client and its render buffer, in the mix format. One thread
// uses it, the one that opened it.
class RenderClient {
 public:
  virtual ~RenderClient() = default;
  virtual const MixFormat& format() const = 0;
  virtual std::uint32_t buffer_frames() const = 0;
  // Frames written and not yet taken by the device.
  virtual HRESULT padding(std::uint32_t& frames) = 0;
  virtual HRESULT get_buffer(std::uint32_t frames, BYTE*& data) = 0;
  virtual HRESULT release_buffer(std::uint32_t frames) = 0;
  virtual HRESULT start() = 0;
  virtual HRESULT stop() = 0;
  virtual HRESULT reset() = 0;  // drops what was written and not yet played (stopped only)
};

// The machine's audio endpoints. Used by one thread, which has joined the process's
// multithreaded apartment.
class Endpoints {
 public:
  virtual ~Endpoints() = default;
  // The default render endpoint; none where the system has no output device.
  virtual std::expected<std::optional<Endpoint>, HRESULT> default_render() = 0;
  // A client on the endpoint in its mix format, with room for `buffer`, that sets `ready`
  // each time the device wants samples. AUDCLNT_E_DEVICE_INVALIDATED when the endpoint
  // is gone.
  virtual std::expected<std::unique_ptr<RenderClient>, HRESULT> open(const std::string& id,
                                                                     std::chrono::milliseconds buffer,
                                                                     HANDLE ready) = 0;
};

// The calling thread in the process's multithreaded apartment while this lives.
class ComApartment {
 public:
  ComApartment();
  ~ComApartment();
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool joined_ = false;
};

std::unique_ptr<Endpoints> make_system_endpoints();

// How long the player waits for each answer of the audio thread: a local audio service
// answers within milliseconds; one that takes this long is hung.
inline constexpr std::chrono::milliseconds kAnswerWithin{1000};

// The player's audio output over `endpoints`, which a thread of the service's own calls;
// every request waits at most `answer_within` for it.
std::unique_ptr<AudioService> make_wasapi_service(std::unique_ptr<Endpoints> endpoints,
                                                  std::chrono::milliseconds answer_within);

// Interleaved floats in [-1, 1] (clipped beyond) as samples of `type`, little-endian, at
// `out`, which has room for all of them.
void write_samples(std::span<const float> samples, SampleType type, BYTE* out);

// What a failure of the audio system says to the user.
std::string failure_text(HRESULT status);

}  // namespace varnalo::player::wasapi
