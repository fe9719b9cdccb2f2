// Verification of written FLAC and WAV files.
#include "core/export/verify.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <stdexcept>
#include <utility>
#include <variant>

#include "core/audio/reader.h"
#include "core/base/fd.h"
#include "core/base/file_io.h"
#include "core/export/flac_decoder.h"
#include "core/export/flac_encoder.h"
#include "core/export/flac_out.h"
#include "core/export/samples.h"

namespace varnalo::core::export_ {

namespace {

// Checks written tracks by decoding them and comparing the result with samples regenerated from
// the source recording. The whole-file checks compare format and frame count first, then walk both
// streams to a common end, so surplus audio fails just as missing audio does. The checks in detail
// work on parts of a FLAC file instead: a run of frames or the header is read by offset into
// memory and decoded there. Errors keep apart a file with wrong content, a file that can't be read
// back and a source recording that can't be read.
constexpr uint64_t kBlockFrames = 65536;
std::unexpected<std::string> differs() {
  return std::unexpected(std::string(detail::kDecodedDiffers));
}

// The decoded stream as one run of samples, taken frame by frame.
class DecodedSamples {
 public:
  explicit DecodedSamples(detail::FlacDecoder& decoder) : decoder_(decoder) {}

  // Compares the next expected.size() decoded samples with expected.
  std::expected<void, std::string> match(std::span<const int32_t> expected) {
    // Decoded frames and the caller's blocks needn't be the same length. With 10 samples decoded
    // and 6 expected, the other 4 stay in pending_ for the next call.
    while (!expected.empty()) {
      if (pending_.empty()) {
        auto frame = decoder_.next_frame();
        if (!frame) return std::unexpected(frame.error());
        // An empty frame is the end of the stream: the file holds fewer samples than the source.
        if (frame->empty()) return differs();
        // Only a view is kept, so the decoder isn't asked for another frame until this one is used
        // up.
        pending_ = *frame;
      }
      size_t n = std::min(pending_.size(), expected.size());
      if (std::memcmp(pending_.data(), expected.data(), n * sizeof(int32_t)) != 0) {
        return differs();
      }
      pending_ = pending_.subspan(n);
      expected = expected.subspan(n);
    }
    return {};
  }

  // True when nothing is left: no buffered sample, no further frame, no error.
  bool at_end() {
    if (!pending_.empty()) return false;
    // This takes a frame from the decoder and drops it, so no match() may follow. A decoding error
    // here also gives false, which the caller reports as a difference.
    auto frame = decoder_.next_frame();
    return frame && frame->empty();
  }

 private:
  detail::FlacDecoder& decoder_;
  std::span<const int32_t> pending_;
};

// The length is in frames: a job from 400 to 1000 needs a total of 600. A header that leaves the
// total unset fails too, since an empty optional never equals a number.
std::expected<void, std::string> check_facts(const TrackJob& job,
                                             const detail::FlacStreamFacts& facts) {
  if (facts.sample_rate != job.sample_rate || facts.channels != job.channels ||
      facts.bits_per_sample != job.out_bits ||
      facts.total_samples != std::optional<uint64_t>(job.end_frame - job.start_frame)) {
    return std::unexpected(std::string("STREAMINFO doesn't match the source"));
  }
  return {};
}

std::unexpected<VerifyError> file_fails(std::string msg) {
  return std::unexpected(VerifyError::differs(std::move(msg)));
}

// Takes the descriptor when it is valid, else opens the job's temporary path. The source sets the
// pace: each block it yields must match the next decoded samples.
std::expected<void, VerifyError> verify_flac(const TrackJob& job, TrackSource& expected, OwnedFd file) {
  // The decoder's errors, its reads included, count against the file.
  auto decoder = file.valid() ? detail::FlacDecoder::open(std::move(file)) : detail::FlacDecoder::open(job.temp_path);
  if (!decoder) return file_fails(decoder.error());
  if (auto r = check_facts(job, decoder->facts()); !r) return file_fails(r.error());
  DecodedSamples decoded(*decoder);
  for (;;) {
    auto block = read_track_block(expected, kBlockFrames);
    // Kept apart from the file's own failures: the written file may be good when the recording
    // can't be read.
    if (!block) return std::unexpected(VerifyError::source(block.error()));
    if (block->is_end()) break;
    const auto* ints = std::get_if<audio::SampleBlock::Int>(&block->value);
    // A wrong sample type is a caller's mistake, not a property of the file, so it is thrown
    // rather than returned.
    if (ints == nullptr) throw std::logic_error("float samples expected for a FLAC file");
    if (auto r = decoded.match(ints->samples); !r) return file_fails(r.error());
  }
  // Every source sample has matched by now; this catches a file that goes on after them.
  if (!decoded.at_end()) return file_fails(detail::kDecodedDiffers);
  return {};
}

// Blocks of different sample types or lengths are unequal. Integer samples compare by value, float
// samples by their bytes.
bool same_samples(const audio::SampleBlock& a, const audio::SampleBlock& b) {
  if (const auto* ia = std::get_if<audio::SampleBlock::Int>(&a.value)) {
    const auto* ib = std::get_if<audio::SampleBlock::Int>(&b.value);
    return ib != nullptr && ia->samples == ib->samples;
  }
  const auto* fa = std::get_if<audio::SampleBlock::Float>(&a.value);
  const auto* fb = std::get_if<audio::SampleBlock::Float>(&b.value);
  if (fa == nullptr || fb == nullptr) return false;
  // Bit patterns: NaN matches the same NaN, 0.0 does not match -0.0.
  return fa->samples.size() == fb->samples.size() &&
         std::memcmp(fa->samples.data(), fb->samples.data(),
                     fa->samples.size() * sizeof(float)) == 0;
}

// The written WAV file's reader failed: a read error, or what it found is not a WAV. The
// reader's text would name the temporary file; the export names the track's final path.
std::unexpected<VerifyError> written_file_error(const audio::AudioError& error) {
  // Only an I/O error makes the file Unreadable; any other failure of its reader counts as wrong
  // content.
  if (error.kind == audio::AudioError::Kind::Io) {
    return std::unexpected(VerifyError::unreadable(error.fault()));
  }
  return file_fails(error.fault());
}

// Reads the file and the source in step, asking both for the same number of frames each round. The
// file is read first, so its error is the one reported if both would fail in the same round.
std::expected<void, VerifyError> verify_wav(const TrackJob& job, TrackSource& expected, OwnedFd file) {
  auto reader = file.valid() ? audio::open_recording(std::move(file), job.temp_path) : audio::open_recording(job.temp_path);
  if (!reader) return written_file_error(reader.error());
  const audio::AudioInfo& info = reader->audio_info();
  if (info.frames != job.end_frame - job.start_frame || info.sample_rate != job.sample_rate ||
      info.channels != job.channels || info.bits_per_sample != job.out_bits ||
      (info.format == audio::SampleFormat::Float) != job.out_float) {
    return file_fails("written format differs from the source");
  }
  for (;;) {
    auto written = reader->read_frames(kBlockFrames);
    if (!written) return written_file_error(written.error());
    auto wanted = read_track_block(expected, kBlockFrames);
    if (!wanted) return std::unexpected(VerifyError::source(wanted.error()));
    // Success needs both streams to end in the same round; if only one has ended, the lengths
    // differ.
    if (written->is_end() && wanted->is_end()) return {};
    if (written->is_end() || wanted->is_end()) return file_fails(detail::kDecodedDiffers);
    if (!same_samples(*written, *wanted)) return file_fails(detail::kDecodedDiffers);
  }
}

}  // namespace

VerifyError VerifyError::differs(std::string msg) {
  VerifyError e;
  e.kind = Kind::Differs;
  e.msg = std::move(msg);
  return e;
}

VerifyError VerifyError::unreadable(std::string msg) {
  VerifyError e;
  e.kind = Kind::Unreadable;
  e.msg = std::move(msg);
  return e;
}

VerifyError VerifyError::source(audio::AudioError error) {
  VerifyError e;
  e.kind = Kind::Source;
  e.audio = std::move(error);
  return e;
}

std::string VerifyError::message() const {
  switch (kind) {
    case Kind::Differs:
    case Kind::Unreadable: return msg;
    case Kind::Source: return audio.message();
  }
  return {};
}

// The final path is used because the temporary name means nothing to the export's user. A source
// error brings its own path, so final_path plays no part there.
ExportError VerifyError::for_file(const std::filesystem::path& final_path) const {
  switch (kind) {
    case Kind::Differs: return ExportError::verify(final_path, msg);
    case Kind::Unreadable: return ExportError::io(final_path, msg);
    case Kind::Source: return ExportError::from_audio(audio);
  }
  // Reached only if kind holds none of the three enumerators.
  return ExportError::verify(final_path, msg);
}

std::expected<void, VerifyError> verify_track(const TrackJob& job, bool flac, OwnedFd file) {
  auto expected = open_track_source(job.source, job.start_frame, job.end_frame, job.gain,
                                    job.ordinal);
  if (!expected) return std::unexpected(VerifyError::source(expected.error()));
  return flac ? verify_flac(job, *expected, std::move(file)) : verify_wav(job, *expected, std::move(file));
}

std::expected<void, VerifyError> verify_track(const TrackJob& job, bool flac) {
  // The empty descriptor isn't valid, which makes the checks open job.temp_path themselves.
  return verify_track(job, flac, OwnedFd());
}

namespace detail {

namespace {
std::unexpected<VerifyError> unreadable(std::error_code err) {
  return std::unexpected(VerifyError::unreadable(err.message()));
}
}  // namespace

std::expected<ReadBack, VerifyError> ReadBack::open(const std::filesystem::path& path) {
  return of(open_regular_file(path, FollowLinks::Yes));
}

// Takes the result of an open as it is, so a caller can pass a failed one on and get it back as
// Unreadable.
std::expected<ReadBack, VerifyError> ReadBack::of(std::expected<OwnedFd, std::error_code> file) {
  if (!file) return std::unexpected(VerifyError::unreadable(file.error().message()));
  return ReadBack(std::move(*file));
}

// Each call gives its own offset and the object keeps no position, so reads don't depend on their
// order.
std::expected<void, VerifyError> ReadBack::read_at(uint64_t offset, std::span<uint8_t> into) const {
  const auto got = read_up_to_at(fd_.get(), into.data(), into.size(), offset);
  if (!got) return unreadable(got.error());
  if (*got < into.size()) return file_fails(kDecodedDiffers);  // shorter than what was written
  return {};
}

std::expected<uint64_t, VerifyError> ReadBack::size() const {
  auto extent = extent_of_fd(fd_.get());
  if (!extent) return std::unexpected(VerifyError::unreadable(extent.error().message()));
  return extent->size;
}

std::expected<void, VerifyError> verify_frames(const TrackJob& job, const ReadBack& file,
                                               uint64_t offset, uint64_t length,
                                               uint64_t first_frame,
                                               std::span<const int32_t> expected) {
  // The frames behind a stream header of their own, so the decoder takes them alone.
  StreamInfo info;
  info.sample_rate = job.sample_rate;
  info.channels = static_cast<uint8_t>(job.channels);
  info.bits_per_sample = static_cast<uint8_t>(job.out_bits);
  // Equal minimum and maximum declare a fixed block size, which the frame number check below
  // relies on.
  info.min_block_size = kFlacBlockSize;
  info.max_block_size = kFlacBlockSize;
  // No other metadata block follows, so the frame bytes can be put straight after this header.
  const auto header = streaminfo_bytes(info, /*has_blocks=*/false);
  std::vector<uint8_t> stream(header.size() + static_cast<size_t>(length));
  std::copy(header.begin(), header.end(), stream.begin());
  if (auto r = file.read_at(offset, std::span<uint8_t>(stream).subspan(header.size())); !r) {
    return r;
  }
  auto decoder = FlacDecoder::open_memory(stream);
  if (!decoder) return file_fails(decoder.error());
  uint64_t number = first_frame;
  while (!expected.empty()) {
    auto frame = decoder->next_frame();
    if (!frame) return file_fails(frame.error());
    // The size test must come before memcmp, which would otherwise read past expected. Unlike
    // DecodedSamples, a frame may not reach beyond the run, so runs must end on frame boundaries.
    // The position test catches audio that is right but misnumbered: with first_frame 5, the
    // frames must start at 5 and then 6 times kFlacBlockSize.
    if (frame->empty() || frame->size() > expected.size() || decoder->first_sample() != number * kFlacBlockSize ||
        std::memcmp(frame->data(), expected.data(), frame->size() * sizeof(int32_t)) != 0) {
      return file_fails(kDecodedDiffers);
    }
    expected = expected.subspan(frame->size());
    ++number;
  }
  auto rest = decoder->next_frame();
  // Bytes left in the run that decode to another frame, or fail to decode, are a difference as
  // well.
  if (!rest || !rest->empty()) return file_fails(kDecodedDiffers);
  return {};
}

std::expected<void, VerifyError> verify_flac_header(const TrackJob& job, const ReadBack& file) {
  // The marker and every metadata block, as their headers give their lengths, then decoded
  // from memory: no second descriptor on the file.
  const auto size = file.size();
  if (!size) return std::unexpected(size.error());
  // Starts after the 4-byte stream marker, which is left to the decoder below.
  uint64_t end = 4;
  // A block header is one byte with the last-block flag in its top bit, then a 24-bit big-endian
  // body length. STREAMINFO's 00 00 00 22 has a 34-byte body and moves end from 4 to 42; 84 00 01
  // 00 there is the last block, with 256 bytes, and gives 302. Each pass adds at least 4, so a
  // file without the flag runs into the size test and fails.
  for (bool last = false; !last;) {
    std::array<uint8_t, 4> head{};
    if (end + head.size() > *size) return file_fails(kDecodedDiffers);
    if (auto r = file.read_at(end, head); !r) return r;
    last = (head[0] & 0x80) != 0;
    end += head.size() + (uint64_t{head[1]} << 16 | uint64_t{head[2]} << 8 | head[3]);
  }
  // The test in the loop covers only block headers, so the last body could still pass the end of
  // the file. Checking here also keeps the allocation within the file's size.
  if (end > *size) return file_fails(kDecodedDiffers);
  std::vector<uint8_t> header(static_cast<size_t>(end));
  if (auto r = file.read_at(0, header); !r) return r;
  auto decoder = FlacDecoder::open_memory(header);
  if (!decoder) return file_fails(decoder.error());
  if (auto r = check_facts(job, decoder->facts()); !r) return file_fails(r.error());
  return {};
}

}  // namespace detail

}  // namespace varnalo::core::export_
