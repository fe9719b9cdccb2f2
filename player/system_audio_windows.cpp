// The system's audio output on Windows: WASAPI in shared mode on the default device.
#include "player/audio_output.h"
#include "player/wasapi_windows.h"

namespace varnalo::player {

std::unique_ptr<AudioService> make_system_audio_service() {
  return wasapi::make_wasapi_service(wasapi::make_system_endpoints(), wasapi::kAnswerWithin);
}

}  // namespace varnalo::player
