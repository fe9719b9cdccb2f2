// The system's audio output: the sound server where one is set up, else the hardware.
#include <cstdlib>
#include <filesystem>

#include "player/audio_output.h"
#include "player/backends.h"

namespace varnalo::player {

namespace {

// A sound server is set up when PULSE_SERVER names one or the per-user socket exists.
// A server that was set up and then lost leaves no device rather than the hardware,
// which it holds or routes back to itself.
bool sound_server_set_up() {
  if (const char* server = std::getenv("PULSE_SERVER"); server != nullptr && *server != '\0') {
    return true;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(runtime) / "pulse" / "native", ec);
}

class SystemAudio final : public AudioService {
 public:
  std::expected<std::unique_ptr<OutputDevice>, std::string> default_output_device() override {
    if (sound_server_set_up()) return server_->default_output_device();
    return hardware_->default_output_device();
  }

 private:
  std::unique_ptr<AudioService> server_ = detail::make_sound_server_service();
  std::unique_ptr<AudioService> hardware_ = detail::make_hardware_service();
};

}  // namespace

std::unique_ptr<AudioService> make_system_audio_service() { return std::make_unique<SystemAudio>(); }

}  // namespace varnalo::player
