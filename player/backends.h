// The two system audio outputs behind make_system_audio_service: the sound server and
// the hardware.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "player/audio_output.h"

namespace varnalo::player::detail {

// The sound server's default device, none, or why it could not say.
using ServerDevice = std::expected<std::unique_ptr<OutputDevice>, std::string>;

class SoundServerService {
 public:
  virtual ~SoundServerService() = default;
  // Empty when no server took the connection (none runs, or none is set up).
  virtual std::optional<ServerDevice> probe() = 0;
};

// PulseAudio through its asynchronous client library, finding its server as the library
// does for every other program.
std::unique_ptr<SoundServerService> make_sound_server_service();
// The sound card through RtAudio's ALSA backend, for machines without a sound server.
std::unique_ptr<AudioService> make_hardware_service();

// One device of the hardware list, as far as the choice needs it.
struct ListedOutput {
  std::string name;
  unsigned output_channels = 0;  // 0 when probing it failed
};
// Of `count` listed devices, looked up by index through `look_up`: ALSA's own `default`
// device wherever it is listed (none when it has no outputs), else the first hardware
// device with outputs. Raw hardware devices (an HDMI output, a card only one program may
// open) are not what the user's settings route the sound to.
std::optional<unsigned> choose_alsa_output(unsigned count,
                                           const std::function<ListedOutput(unsigned)>& look_up);

}  // namespace varnalo::player::detail
