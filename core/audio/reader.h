// Reading WAV, AIFF and uncompressed AIFC recordings: the header's facts and the samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/error.h"
#include "core/base/fd.h"

namespace varnalo::core::audio {

enum class Container { Wav, Aiff };  // AIFC files are Aiff
enum class SampleFormat { Int, Float };

// The facts of one recording, read from its header.
struct AudioInfo {
  Container container = Container::Wav;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits_per_sample = 0;  // meaningful bits: 16 or 24 for Int, 32 for Float
  SampleFormat format = SampleFormat::Int;
  std::uint64_t frames = 0;  // as the header announces; not checked against the bytes present

  bool operator==(const AudioInfo&) const = default;
};

// The one error of reading recordings.
struct AudioError {
  enum class Kind { Io, Unsupported, Corrupt, NoAudio, Cancelled };
  Kind kind = Kind::Io;
  std::filesystem::path path;
  std::error_code source;  // Io only: the operating system's error
  std::string reason;      // Unsupported and Corrupt
  // NoAudio only: the header announces no frames, but more than whole chunks follow it (a
  // recorder that stopped before it wrote the sizes leaves its samples there).
  bool unfinished_header = false;

  static AudioError io(std::filesystem::path path, std::error_code source);
  static AudioError unsupported(std::filesystem::path path, std::string reason);
  static AudioError corrupt(std::filesystem::path path, std::string reason);
  static AudioError no_audio(std::filesystem::path path, bool unfinished_header);
  static AudioError cancelled();

  std::string message() const;
  // What is wrong, without the file's name: for a line that names the file otherwise (a
  // track read back under its temporary name is named by its final path).
  std::string fault() const;
  // The message, with the I/O error as its cause for Io.
  ErrorChain chain() const;
};

// One read: interleaved samples, or the end of the data.
struct SampleBlock {
  // Sign-extended and right-aligned to bits_per_sample.
  struct Int {
    std::vector<std::int32_t> samples;
  };
  // As stored, full scale 1.0.
  struct Float {
    std::vector<float> samples;
  };
  struct End {};

  std::variant<End, Int, Float> value;

  bool is_end() const { return std::holds_alternative<End>(value); }
};

namespace detail {
struct ReaderState;
struct RawLayout;
// The bytes of the next min(n, frames remaining) frames as stored, valid until the next
// read; for decoders inside core/audio that skip the converted block.
struct RawFrames {
  const unsigned char* bytes = nullptr;
  std::uint64_t frames = 0;
};
}  // namespace detail

// An open recording positioned in its sample data. Used by one thread at a time.
class SampleReader {
 public:
  SampleReader(SampleReader&&) noexcept;
  SampleReader& operator=(SampleReader&&) noexcept;
  ~SampleReader();

  const AudioInfo& audio_info() const;
  const std::filesystem::path& path() const;

  // The next min(n, frames remaining) frames; End when that is 0. After an error the
  // reader is not used again.
  std::expected<SampleBlock, AudioError> read_frames(std::uint64_t n);
  // Positions the reader at frame n, 0 <= n <= frames.
  std::expected<void, AudioError> seek_frame(std::uint64_t n);

 private:
  explicit SampleReader(std::unique_ptr<detail::ReaderState> state);
  friend std::expected<SampleReader, AudioError> open_recording(const std::filesystem::path&);
  friend std::expected<SampleReader, AudioError> open_recording(OwnedFd, const std::filesystem::path&);
  friend std::expected<detail::RawFrames, AudioError> read_raw_frames(SampleReader& reader, std::uint64_t n);
  friend detail::RawLayout raw_layout(const SampleReader& reader);
  friend std::expected<void, AudioError> require_audio(SampleReader& reader);

  std::unique_ptr<detail::ReaderState> state_;
};

// Internal to core/audio (see sample_decode.h).
std::expected<detail::RawFrames, AudioError> read_raw_frames(SampleReader& reader, std::uint64_t n);
detail::RawLayout raw_layout(const SampleReader& reader);

// Opens a recording and checks its header; reads no samples.
std::expected<SampleReader, AudioError> open_recording(const std::filesystem::path& path);
// The same for a regular file opened before, which messages name by `path`.
std::expected<SampleReader, AudioError> open_recording(OwnedFd file, const std::filesystem::path& path);

// NoAudio when the opened recording holds no frames, for the work that needs some (the
// analysis of a run); opening alone accepts such a file. Only for such a file it reads
// what follows the header, to tell an unfinished header.
std::expected<void, AudioError> require_audio(SampleReader& reader);

// The acceptance check applied once the header is read (Unsupported on refusal).
std::expected<void, AudioError> validate(const std::filesystem::path& path, const AudioInfo& info);

// Frames [start, end) as interleaved floats (integers scaled to full scale 1.0); end is
// clipped to the recording, and an empty range gives no samples.
std::expected<std::pair<AudioInfo, std::vector<float>>, AudioError> read_frames_f32(
    const std::filesystem::path& path, std::uint64_t start, std::uint64_t end);

// "WAV 24-bit / 96 kHz stereo".
std::string describe_format(const AudioInfo& info);

// The factor that takes an integer sample of `bits` bits to full scale 1.0, as a float.
float int_sample_scale(std::uint16_t bits);

}  // namespace varnalo::core::audio
