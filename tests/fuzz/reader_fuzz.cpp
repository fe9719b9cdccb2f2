// libFuzzer target: any bytes through the recording reader and the level analysis.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "core/audio/envelope.h"
#include "core/audio/gaps.h"
#include "core/audio/reader.h"
#include "core/audio/trim.h"

namespace audio = varnalo::core::audio;

namespace {

// The input as a file the reader can open by path, without touching the disk.
class MemoryFile {
 public:
  MemoryFile(const std::uint8_t* data, std::size_t size) {
    fd_ = memfd_create("recording", MFD_CLOEXEC);
    if (fd_ < 0) __builtin_trap();
    std::size_t done = 0;
    while (done < size) {
      const ssize_t w = ::write(fd_, data + done, size - done);
      if (w <= 0) __builtin_trap();
      done += static_cast<std::size_t>(w);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemoryFile() { ::close(fd_); }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const MemoryFile file(data, size);
  auto reader = audio::open_recording(file.path());
  if (!reader) {
    (void)reader.error().message();
    return 0;
  }
  const audio::AudioInfo info = reader->audio_info();
  (void)audio::describe_format(info);
  // A file of no frames is then walked past its header, as a run's analysis does.
  if (auto held = audio::require_audio(*reader); !held) (void)held.error().message();

  // Every frame, in odd-sized pieces, then a seek back and the envelope over all of it.
  for (std::uint64_t n = 1;; n = n * 3 + 1) {
    auto block = reader->read_frames(n);
    if (!block || block->is_end()) break;
  }
  if (auto seek = reader->seek_frame(info.frames / 2); !seek) return 0;
  if (auto seek = reader->seek_frame(0); !seek) return 0;
  auto envelope = audio::compute_envelope(*reader, [](std::uint64_t) { return true; });
  if (envelope) {
    const audio::LevelStats stats = audio::level_stats(*envelope);
    const audio::QuietMask mask = audio::quiet_mask(*envelope, stats);
    (void)audio::find_gaps(*envelope, stats, mask);
    (void)audio::trim_side(*envelope, stats, mask, 0.0, envelope->duration_secs);
  }
  (void)audio::read_frames_f32(file.path(), 1, std::numeric_limits<std::uint64_t>::max());
  return 0;
}
