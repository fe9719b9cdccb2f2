// The system's audio output: the sound server where one runs, else the hardware.
#include <optional>

#include "player/audio_output.h"
#include "player/backends.h"

namespace varnalo::player {

namespace {

// The sound server is asked first, the way every other program finds it; the hardware
// only where no server takes the connection. A server that was reached and then lost
// leaves no device rather than the hardware, which it holds or routes back to itself.
class SystemAudio final : public AudioService {
 public:
  std::expected<std::unique_ptr<OutputDevice>, std::string> default_output_device() override {
    if (std::optional<detail::ServerDevice> found = server_->probe()) {
      server_seen_ = true;
      return std::move(*found);
    }
    if (server_seen_) return nullptr;
    return hardware_->default_output_device();
  }

 private:
  std::unique_ptr<detail::SoundServerService> server_ = detail::make_sound_server_service();
  std::unique_ptr<AudioService> hardware_ = detail::make_hardware_service();
  bool server_seen_ = false;
};

}  // namespace

std::unique_ptr<AudioService> make_system_audio_service() { return std::make_unique<SystemAudio>(); }

}  // namespace varnalo::player
