// The system's audio output on Windows for now: a service without a device, so a review
// works silently and says it has no sound.
#include "player/audio_output.h"

namespace varnalo::player {
namespace {

class NoAudio final : public AudioService {
 public:
  std::expected<std::unique_ptr<OutputDevice>, std::string> default_output_device() override { return nullptr; }
};

}  // namespace

std::unique_ptr<AudioService> make_system_audio_service() { return std::make_unique<NoAudio>(); }

}  // namespace varnalo::player
