// The two system audio outputs behind make_system_audio_service: the sound server and
// the hardware.
#pragma once

#include <memory>

#include "player/audio_output.h"

namespace varnalo::player::detail {

// PulseAudio through its asynchronous client library. No device while no server runs.
std::unique_ptr<AudioService> make_sound_server_service();
// The sound card through RtAudio's ALSA backend, for machines without a sound server.
std::unique_ptr<AudioService> make_hardware_service();

}  // namespace varnalo::player::detail
