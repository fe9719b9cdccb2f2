// Verification of a written track: its file is read back and compared, sample for
// sample, with samples regenerated from the source recording.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <utility>

#include "core/audio/reader.h"
#include "core/base/fd.h"
#include "core/export/records.h"

namespace varnalo::core::export_ {

// Why a written file did not verify: the file itself, or the recording it was checked against.
struct VerifyError {
  enum class Kind {
    Differs,     // msg: the file holds something else than was meant, or doesn't decode
    Unreadable,  // msg: the written file could not be opened or read back (an I/O error)
    Source,      // audio: the source recording could not be read
  };
  Kind kind = Kind::Differs;
  std::string msg;          // Differs, Unreadable
  audio::AudioError audio;  // Source: keeps the recording's own path

  static VerifyError differs(std::string msg);
  static VerifyError unreadable(std::string msg);
  static VerifyError source(audio::AudioError error);

  // What is wrong with the file, or the recording's own read error.
  std::string message() const;
  // As the export reports it: Verify naming the file's final path, Io on it where the file
  // could not be read back, or the recording's Audio error.
  ExportError for_file(const std::filesystem::path& final_path) const;
};

// Reads the job's temporary file (FLAC when `flac`, else WAV) and compares its format and
// every sample with a fresh track source of the same gain and ordinal. Fails with the
// first difference or read failure.
std::expected<void, VerifyError> verify_track(const TrackJob& job, bool flac);
// The same through `file`, the written file opened again for reading, which it takes.
std::expected<void, VerifyError> verify_track(const TrackJob& job, bool flac, OwnedFd file);

// The parts of the same check for a FLAC file whose frames are verified run by run, while
// the file is written, by several threads at once.
namespace detail {

inline constexpr const char* kDecodedDiffers = "decoded audio differs from the source";
inline constexpr const char* kMetadataDiffers = "the metadata read back differs from what was written";

// The written file, opened again for reading. A system's failure to open or read it is
// Unreadable; a file shorter than what was written Differs.
class ReadBack {
 public:
  static std::expected<ReadBack, VerifyError> open(const std::filesystem::path& path);
  // The file opened again before; a failure to do so is Unreadable.
  static std::expected<ReadBack, VerifyError> of(std::expected<OwnedFd, std::error_code> file);

  // Exactly `into.size()` bytes from `offset`.
  std::expected<void, VerifyError> read_at(uint64_t offset, std::span<uint8_t> into) const;
  std::expected<uint64_t, VerifyError> size() const;

 private:
  explicit ReadBack(OwnedFd fd) : fd_(std::move(fd)) {}
  OwnedFd fd_;
};

// Reads back `length` bytes of frames at `offset`, decodes them on their own and compares
// them with `expected`, the samples regenerated for them; their numbers must count from
// first_frame. The stream's format is the job's.
std::expected<void, VerifyError> verify_frames(const TrackJob& job, const ReadBack& file,
                                               uint64_t offset, uint64_t length,
                                               uint64_t first_frame,
                                               std::span<const int32_t> expected);

// The finished file's header, read through `file`: the stream marker, the metadata and
// STREAMINFO's format and length against the job.
std::expected<void, VerifyError> verify_flac_header(const TrackJob& job, const ReadBack& file);

}  // namespace detail

}  // namespace varnalo::core::export_
