// The two system audio outputs behind make_system_audio_service: the sound server and
// the hardware.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "player/audio_output.h"

namespace varnalo::player::detail {

// What asking the sound server for its default device found.
struct ServerProbe {
  enum class Found { Server, NoServer };
  // NoServer: no server took the connection (none runs, or none is set up); the device
  // is then empty. Server: the server's default device, none, or why it could not say.
  Found found = Found::NoServer;
  std::expected<std::unique_ptr<OutputDevice>, std::string> device;
};

class SoundServerService {
 public:
  virtual ~SoundServerService() = default;
  virtual ServerProbe probe() = 0;
};

// PulseAudio through its asynchronous client library, finding its server as the library
// does for every other program.
std::unique_ptr<SoundServerService> make_sound_server_service();
// The sound card through RtAudio's ALSA backend, for machines without a sound server.
std::unique_ptr<AudioService> make_hardware_service();

}  // namespace varnalo::player::detail
