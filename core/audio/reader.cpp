// The recording reader: chunk walks of WAV and AIFF/AIFC headers, and sample decoding.
// Sample decoding is every export's and analysis's hot loop: core/CMakeLists.txt builds
// this file with GCC's cheap vectorisation cost model.

#include "core/audio/reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "core/base/path_text.h"
#include "core/audio/sample_decode.h"
#include "core/base/file_io.h"
#include "core/base/text.h"

namespace varnalo::core::audio {

namespace {

// Opens WAV and AIFF/AIFC recordings and hands out their frames in order. open_recording builds a
// ReaderState, and read_header picks the chunk walk that fills in the format, the start of the
// samples and the slot layout. From then on the file position and `remaining` move together:
// read_raw_frames advances both, and seek_frame sets both. read_frames decodes what
// read_raw_frames fetched, and failures travel back as AudioError values.
constexpr std::size_t kFileBuffer = 8192;
// The parsers look no further than offset 26, so a chunk that claims a huge size costs at most 1
// KiB here.
constexpr std::size_t kChunkFieldsLimit = 1024;  // at most this much of "fmt " and COMM is read
constexpr std::size_t kReadGrowth = std::size_t{4} << 20;  // the byte buffer grows by this much as bytes arrive
constexpr std::uint64_t kReadFramesBlock = 65536;
// A finished file with no frames may end in a few chunks (LIST, id3); past this many, what
// follows is taken for samples.
constexpr int kTrailingChunksLimit = 64;

// Eof is kept apart from Error because callers report a file that ends early as corrupt and a
// failed read as an I/O error.
enum class ReadStatus { Ok, Eof, Error };

struct ReadResult {
  ReadStatus status = ReadStatus::Ok;
  std::error_code error;  // for Error
};

// A file read through an 8192-byte buffer at absolute 64-bit positions (the descriptor's
// own position is not used).
class BufferedFile {
 public:
  BufferedFile() = default;
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;

  // A FIFO or a device is refused without waiting on it.
  std::error_code open(const std::filesystem::path& path) {
    auto opened = open_regular_file(path, FollowLinks::Yes);
    if (!opened) return opened.error();
    return adopt(std::move(*opened));
  }
  // A regular file opened before.
  std::error_code adopt(OwnedFd fd) {
    fd_ = std::move(fd);
    // The size is taken once, when the file is adopted; walk_aiff and only_chunks_follow measure
    // against this value even if the file grows later.
    auto extent = extent_of_fd(fd_.get());
    if (!extent) return extent.error();
    size_ = extent->size;
    return {};
  }

  std::uint64_t size() const { return size_; }
  std::uint64_t position() const { return file_pos_ - (len_ - pos_); }

  // Reads exactly n bytes; Eof when the file ends first.
  ReadResult read_exact(unsigned char* dst, std::size_t n) {
    // Buffered bytes go first, since they precede file_pos_. With 100 bytes buffered and 20000
    // wanted, 100 are copied and the other 19900 are read directly; a rest below 8192 goes through
    // the buffer. On Eof or an error the destination may already be partly written.
    const std::size_t buffered = std::min(n, len_ - pos_);
    std::memcpy(dst, buffer_.data() + pos_, buffered);
    pos_ += buffered;
    dst += buffered;
    n -= buffered;
    while (n > 0) {
      if (n >= kFileBuffer) {
        // Large reads go straight to the destination.
        const ReadResult r = raw_read(dst, n);
        if (r.status != ReadStatus::Ok) return r;
        return {};
      }
      std::size_t got = 0;
      const ReadResult r = fill(got);
      if (r.status != ReadStatus::Ok) return r;
      // A fill may return fewer bytes than asked and the loop then goes on; zero bytes mean the
      // end of the file.
      if (got == 0) return {ReadStatus::Eof, {}};
      const std::size_t take = std::min(n, len_);
      std::memcpy(dst, buffer_.data(), take);
      pos_ = take;
      dst += take;
      n -= take;
    }
    return {};
  }

  // Moves to an absolute position; positions past the end are allowed (reads then end).
  ReadResult seek(std::uint64_t target) {
    // A target within the buffered bytes, or just past them, only moves pos_, so stepping between
    // small neighbouring chunks needs no new read. Otherwise the buffer is dropped and nothing is
    // read yet, which is why a seek past the end succeeds and the next read reports Eof.
    const std::uint64_t buffer_start = file_pos_ - len_;
    if (target >= buffer_start && target <= file_pos_) {
      pos_ = static_cast<std::size_t>(target - buffer_start);
      return {};
    }
    // The largest offset a file can have.
    if (target > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return {ReadStatus::Error, std::make_error_code(std::errc::invalid_argument)};
    }
    file_pos_ = target;
    pos_ = 0;
    len_ = 0;
    return {};
  }

 private:
  // Called once the buffer is used up, so dropping its contents loses nothing. If the read fails,
  // the buffer stays empty and file_pos_ is unchanged, so the two still agree.
  ReadResult fill(std::size_t& got) {
    pos_ = 0;
    len_ = 0;
    const auto r = read_up_to_at(fd_.get(), buffer_.data(), kFileBuffer, file_pos_);
    if (!r) return {ReadStatus::Error, r.error()};
    got = *r;
    len_ = got;
    file_pos_ += got;
    return {};
  }

  // Reads n bytes directly, bypassing (and emptying) the buffer.
  ReadResult raw_read(unsigned char* dst, std::size_t n) {
    // The buffer must be emptied because file_pos_ is about to move: seek works out where the
    // buffer starts as file_pos_ - len_, and stale bytes would be taken for those just before the
    // new position.
    pos_ = 0;
    len_ = 0;
    const auto r = read_up_to_at(fd_.get(), dst, n, file_pos_);
    if (!r) return {ReadStatus::Error, r.error()};
    file_pos_ += *r;
    if (*r < n) return {ReadStatus::Eof, {}};
    return {};
  }

  OwnedFd fd_;
  std::uint64_t size_ = 0;
  std::uint64_t file_pos_ = 0;  // file offset just past the buffered bytes
  // The next unread byte in buffer_; pos_ <= len_ holds throughout, and bytes at len_ and beyond
  // are stale.
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::array<unsigned char, kFileBuffer> buffer_{};
};

// These five helpers build numbers byte by byte, so they depend neither on the host's byte order
// nor on alignment; the caller must make sure that enough bytes are there.
std::uint16_t le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t le32(const unsigned char* p) {
  // Each byte is widened to unsigned before the shift; as a plain int, a top byte of 0x80 or more
  // would be shifted into the sign bit.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t be16(const unsigned char* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
std::uint32_t be32(const unsigned char* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}
std::uint64_t be64(const unsigned char* p) {
  return (static_cast<std::uint64_t>(be32(p)) << 32) | be32(p + 4);
}

// The array of 5 is four characters and the terminator, which isn't compared. Blanks count, so
// "fmt " needs its trailing one.
bool same_id(const unsigned char* p, const char (&id)[5]) { return std::memcmp(p, id, 4) == 0; }

// Chunks start at even offsets, so a body of 5 bytes takes up 6. Widening first keeps a size of
// 0xFFFFFFFF from wrapping to 0.
std::uint64_t padded(std::uint32_t size) { return std::uint64_t{size} + (size & 1U); }

}  // namespace

namespace detail {

// Everything a SampleReader knows about its file. The header walks fill it in, and `remaining`
// stays 0 until read_header has succeeded.
struct ReaderState {
  std::filesystem::path path;
  BufferedFile file;
  AudioInfo info;
  // Absolute file offset of frame 0; seek_frame counts from here.
  std::uint64_t data_start = 0;
  // Frames between the current file position and the end that the header announces.
  std::uint64_t remaining = 0;
  std::uint32_t slot_bytes = 0;  // bytes per sample in the file
  bool little_endian = true;
  // RawFrames points into this buffer, so its bytes hold only until the next read.
  std::vector<unsigned char> bytes;  // reused for every read
};

}  // namespace detail

namespace {

using detail::ReaderState;

// Expects a failed result; with status Ok it would report an I/O error without a cause.
AudioError read_failure(const std::filesystem::path& path, const ReadResult& r) {
  if (r.status == ReadStatus::Eof) return AudioError::corrupt(path, "the file ends early");
  return AudioError::io(path, r.error);
}

std::string slot_message(unsigned bits, unsigned slot) {
  return fmt::format("{}-bit samples in {}-bit slots aren't supported", bits, slot);
}

// Reads min(size, 1024) bytes of a chunk's fields.
std::expected<std::vector<unsigned char>, AudioError> read_fields(ReaderState& s, std::uint32_t size) {
  // The result can be shorter than the chunk, and callers check `size` against the fields they
  // need before they index it.
  std::vector<unsigned char> fields(std::min<std::size_t>(size, kChunkFieldsLimit));
  const ReadResult r = s.file.read_exact(fields.data(), fields.size());
  if (r.status != ReadStatus::Ok) return std::unexpected(read_failure(s.path, r));
  return fields;
}

struct WavFormat {
  SampleFormat format = SampleFormat::Int;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t block = 0;
  // Width of a sample's place in the file, while `bits` is how much of it is valid: 24-bit audio
  // in 4-byte slots has slot_bits 32 and bits 24.
  std::uint16_t slot_bits = 0;
  std::uint16_t bits = 0;
};

std::expected<WavFormat, AudioError> parse_fmt(const std::filesystem::path& path,
                                               const std::vector<unsigned char>& f, std::uint32_t size) {
  // The caller has made sure of at least 16 bytes, which covers these fixed fields up to offset
  // 15.
  WavFormat w;
  std::uint16_t code = le16(f.data());
  w.channels = le16(f.data() + 2);
  w.rate = le32(f.data() + 4);
  w.block = le16(f.data() + 12);
  w.slot_bits = le16(f.data() + 14);
  w.bits = w.slot_bits;
  // The extensible form keeps the valid bits at offset 18 and the real format code at offset 24,
  // where the sub-format identifier begins. A valid-bits field of 0 leaves the slot width in
  // force.
  if (code == 0xFFFE) {
    if (size < 40) return std::unexpected(AudioError::corrupt(path, "extensible fmt chunk is too short"));
    const std::uint16_t valid = le16(f.data() + 18);
    if (valid != 0) w.bits = valid;
    code = le16(f.data() + 24);
  }
  if (code == 1) {
    w.format = SampleFormat::Int;
  } else if (code == 3) {
    w.format = SampleFormat::Float;
  } else {
    return std::unexpected(
        AudioError::unsupported(path, fmt::format("compressed WAV (format 0x{:04X}) isn't supported", code)));
  }
  // Slots must be whole bytes and at least as wide as the samples. 20 valid bits in a 24-bit slot
  // get past this check and are refused by validate.
  if (w.slot_bits % 8 != 0 || w.slot_bits < w.bits) {
    return std::unexpected(AudioError::unsupported(path, slot_message(w.bits, w.slot_bits)));
  }
  return w;
}

// Steps from chunk to chunk until "data", which ends the walk, so fmt must come first and chunks
// behind the samples aren't looked at. The size of the data isn't compared with the file here; a
// file cut short shows up when its frames are read.
std::expected<void, AudioError> walk_wav(ReaderState& s) {
  std::optional<WavFormat> format;
  // The first chunk follows the 12 bytes that read_header has checked. `at` grows by at least 8
  // each round, so the loop ends at the latest when a header can't be read.
  std::uint64_t at = 12;
  for (;;) {
    if (const ReadResult r = s.file.seek(at); r.status != ReadStatus::Ok) {
      return std::unexpected(read_failure(s.path, r));
    }
    std::array<unsigned char, 8> header{};
    const ReadResult hr = s.file.read_exact(header.data(), header.size());
    if (hr.status == ReadStatus::Eof) return std::unexpected(AudioError::corrupt(s.path, "missing audio data"));
    if (hr.status != ReadStatus::Ok) return std::unexpected(read_failure(s.path, hr));
    const std::uint32_t size = le32(header.data() + 4);
    if (same_id(header.data(), "fmt ")) {
      if (size < 16) return std::unexpected(AudioError::corrupt(s.path, "fmt chunk is too short"));
      auto fields = read_fields(s, size);
      if (!fields) return std::unexpected(fields.error());
      auto parsed = parse_fmt(s.path, *fields, size);
      if (!parsed) return std::unexpected(parsed.error());
      format = *parsed;
    } else if (same_id(header.data(), "data")) {
      if (!format) return std::unexpected(AudioError::corrupt(s.path, "missing fmt chunk"));
      s.data_start = at + 8;
      s.info.container = Container::Wav;
      s.info.sample_rate = format->rate;
      s.info.channels = format->channels;
      s.info.bits_per_sample = format->bits;
      s.info.format = format->format;
      // A block size of 0 is divided as 1 here and refused below as inconsistent. Bytes that don't
      // fill a frame are dropped: 1000 bytes in blocks of 6 give 166 frames.
      s.info.frames = size / std::max<std::uint32_t>(format->block, 1);
      // Comes before the slot and block checks so that an unsupported channel count, rate or depth
      // is named as such.
      if (auto ok = validate(s.path, s.info); !ok) return ok;
      const unsigned slot = format->slot_bits;
      // Needed besides validate, which sees the valid bits only: 24 valid bits in a 64-bit slot
      // pass both parse_fmt and validate, and stop here.
      if (slot != 16 && slot != 24 && slot != 32) {
        return std::unexpected(AudioError::unsupported(s.path, slot_message(format->bits, slot)));
      }
      // Later code works out frame offsets as slot bytes × channels, so the header has to agree:
      // 24-bit stereo needs a block of 6. Any other value would put reads at the wrong samples.
      if (format->block != (slot / 8) * format->channels) {
        return std::unexpected(AudioError::corrupt(s.path, "fmt chunk has an inconsistent block size"));
      }
      s.slot_bytes = slot / 8;
      s.little_endian = true;
      return {};
    }
    at += 8 + padded(size);
  }
}

// COMM and SSND may come in either order, so unlike walk_wav this goes through all chunks up to
// the end and checks afterwards that both were seen. If one is repeated, the last counts.
std::expected<void, AudioError> walk_aiff(ReaderState& s, bool aifc) {
  bool have_comm = false;
  bool have_ssnd = false;
  std::uint64_t at = 12;
  const std::uint64_t file_size = s.file.size();
  // The first test keeps file_size - 8 from wrapping in a tiny file; the second asks for room for
  // a whole chunk header.
  while (file_size >= 8 && at <= file_size - 8) {
    if (const ReadResult r = s.file.seek(at); r.status != ReadStatus::Ok) {
      return std::unexpected(read_failure(s.path, r));
    }
    std::array<unsigned char, 8> header{};
    const ReadResult hr = s.file.read_exact(header.data(), header.size());
    if (hr.status == ReadStatus::Eof) break;
    if (hr.status != ReadStatus::Ok) return std::unexpected(read_failure(s.path, hr));
    const std::uint32_t size = be32(header.data() + 4);
    if (same_id(header.data(), "COMM")) {
      if (size < 18) return std::unexpected(AudioError::corrupt(s.path, "COMM chunk is too short"));
      auto fields = read_fields(s, size);
      if (!fields) return std::unexpected(fields.error());
      const unsigned char* f = fields->data();
      const auto channels = static_cast<std::int16_t>(be16(f));
      const std::uint32_t frames = be32(f + 2);
      const auto bits = static_cast<std::int16_t>(be16(f + 6));
      // The rate is an 80-bit extended float: a 15-bit exponent biased by 16383 and a 64-bit
      // mantissa with 63 fraction bits, hence 16383 + 63 = 16446. For 44100 Hz the exponent is
      // 16398 and the mantissa 44100 × 2^48, so the shift is -48 and gives 44100 back.
      const int exponent = be16(f + 8) & 0x7FFF;
      const std::uint64_t mantissa = be64(f + 10);
      const double rate = std::ldexp(static_cast<double>(mantissa), exponent - 16446);
      // Written so that a NaN rate fails too.
      if (channels <= 0 || bits <= 0 || !(rate >= 1.0 && rate <= 10000000.0)) {
        return std::unexpected(AudioError::corrupt(s.path, "COMM chunk has invalid values"));
      }
      // sample_rate is stored as a whole number, so a fractional rate would be cut off by the cast
      // below.
      if (rate != std::floor(rate)) {
        return std::unexpected(AudioError::unsupported(s.path, fmt::format("non-integer sample rate {} Hz", rate)));
      }
      bool little = false;
      if (aifc) {
        // The compression type takes bytes 18 to 21, just behind the 18 bytes that plain AIFF has.
        if (size < 22) return std::unexpected(AudioError::corrupt(s.path, "AIFC COMM chunk lacks a compression type"));
        const unsigned char* type = f + 18;
        // Both of these mean plain big-endian samples, as in AIFF; "sowt" is the same data in
        // little-endian order.
        if (same_id(type, "NONE") || same_id(type, "twos")) {
          little = false;
        } else if (same_id(type, "sowt")) {
          little = true;
        } else {
          // The type is four raw bytes from the file and may hold anything, so it goes through the
          // text helpers before it enters a message.
          const std::string name = mark_control_characters(
              to_utf8_lossy(std::string_view(reinterpret_cast<const char*>(type), 4)));
          return std::unexpected(
              AudioError::unsupported(s.path, fmt::format("compressed AIFC ({}) isn't supported", name)));
        }
      }
      have_comm = true;
      s.info.channels = static_cast<std::uint16_t>(channels);
      s.info.frames = frames;
      s.info.bits_per_sample = static_cast<std::uint16_t>(bits);
      s.info.sample_rate = static_cast<std::uint32_t>(rate);
      s.little_endian = little;
    } else if (same_id(header.data(), "SSND")) {
      std::array<unsigned char, 8> fields{};
      const ReadResult r = s.file.read_exact(fields.data(), fields.size());
      if (r.status != ReadStatus::Ok) return std::unexpected(read_failure(s.path, r));
      have_ssnd = true;
      // 8 bytes of chunk header and 8 of fields precede the samples, plus the offset in the first
      // field. With an 18-byte COMM first, SSND starts at 12 + 26 = 38 and, at offset 0, the
      // samples at 54.
      s.data_start = at + 16 + be32(fields.data());
    }
    const std::uint64_t next = at + 8 + padded(size);
    // The chunk's own fields have been handled by now, so an SSND cut short by the end of the file
    // still counts as found.
    if (next > file_size) break;  // a chunk running past the end ends the walk
    at = next;
  }
  if (!have_comm) return std::unexpected(AudioError::corrupt(s.path, "missing COMM chunk"));
  if (!have_ssnd) return std::unexpected(AudioError::corrupt(s.path, "missing sound data"));
  s.info.container = Container::Aiff;
  s.info.format = SampleFormat::Int;
  if (auto ok = validate(s.path, s.info); !ok) return ok;
  // validate has let only 16 or 24 bits through for integers, so this is 2 or 3 bytes and the
  // samples fill their slots.
  s.slot_bytes = s.info.bits_per_sample / 8U;
  return {};
}

// Of a recording whose header announces no frames: whether nothing but whole chunks
// follows where its samples would start, as in a finished file. A recorder that stopped
// before it wrote the sizes leaves its samples there instead.
std::expected<bool, AudioError> only_chunks_follow(ReaderState& s) {
  // Moves the file position without touching `remaining`. require_audio calls it only when there
  // are no frames, so no samples are read from the place where it stops.
  const std::uint64_t file_size = s.file.size();
  std::uint64_t at = s.data_start;
  for (int n = 0; at < file_size; ++n) {
    // A rest under 8 bytes can't be a chunk header, so it counts as samples. If nothing follows
    // data_start, the loop doesn't run and the answer is true.
    if (n == kTrailingChunksLimit || file_size - at < 8) return false;
    if (const ReadResult r = s.file.seek(at); r.status != ReadStatus::Ok) {
      return std::unexpected(read_failure(s.path, r));
    }
    std::array<unsigned char, 8> header{};
    const ReadResult hr = s.file.read_exact(header.data(), header.size());
    if (hr.status != ReadStatus::Ok) return std::unexpected(read_failure(s.path, hr));
    // Chunk identifiers are printable ASCII; samples, silence above all, seldom are.
    for (std::size_t k = 0; k < 4; ++k) {
      if (header[k] < 0x20 || header[k] > 0x7E) return false;
    }
    // RIFF sizes are little-endian and AIFF sizes big-endian, whatever the byte order of the
    // samples.
    const std::uint32_t size = s.info.container == Container::Wav ? le32(header.data() + 4) : be32(header.data() + 4);
    at += 8 + padded(size);
  }
  // A last chunk of odd size may lack its pad byte.
  return at <= file_size + 1;
}

}  // namespace

// --- AudioError ---------------------------------------------------------------------------

AudioError AudioError::io(std::filesystem::path path, std::error_code source) {
  return AudioError{Kind::Io, std::move(path), source, {}, false};
}
AudioError AudioError::unsupported(std::filesystem::path path, std::string reason) {
  return AudioError{Kind::Unsupported, std::move(path), {}, std::move(reason), false};
}
AudioError AudioError::corrupt(std::filesystem::path path, std::string reason) {
  return AudioError{Kind::Corrupt, std::move(path), {}, std::move(reason), false};
}
// unfinished_header changes only the wording, by telling a finished but empty file from one whose
// sizes were never written.
AudioError AudioError::no_audio(std::filesystem::path path, bool unfinished_header) {
  return AudioError{Kind::NoAudio, std::move(path), {}, {}, unfinished_header};
}
AudioError AudioError::cancelled() { return AudioError{Kind::Cancelled, {}, {}, {}, false}; }

std::string AudioError::message() const {
  // Names the path as well as the problem; fault() gives the problem alone, for callers that name
  // the file themselves.
  switch (kind) {
    case Kind::Io:
      return fmt::format("could not read {}: {}", marked_path(path), source.message());
    case Kind::Unsupported:
    case Kind::Corrupt:
      return fmt::format("{}: {}", marked_path(path), fault());
    case Kind::NoAudio:
      if (unfinished_header) return fmt::format("{} holds no audio: its header was never finished", marked_path(path));
      return fmt::format("{} holds no audio", marked_path(path));
    case Kind::Cancelled:
      return "cancelled";
  }
  return {};
}

std::string AudioError::fault() const {
  switch (kind) {
    case Kind::Io:
      return source.message();
    case Kind::Unsupported:
      return "unsupported audio: " + reason;
    case Kind::Corrupt:
      return "damaged audio file: " + reason;
    case Kind::NoAudio:
      return unfinished_header ? "it holds no audio: its header was never finished" : "it holds no audio";
    case Kind::Cancelled:
      return "cancelled";
  }
  return {};
}

ErrorChain AudioError::chain() const {
  // An I/O error is split into what failed and the system's reason as its cause; the other kinds
  // are one sentence with no cause below it.
  if (kind == Kind::Io) return ErrorChain(fmt::format("could not read {}", marked_path(path))).cause(source.message());
  return ErrorChain(message());
}

// --- SampleReader -------------------------------------------------------------------------

SampleReader::SampleReader(std::unique_ptr<detail::ReaderState> state) : state_(std::move(state)) {}
// Defaulted in this file because destroying or replacing the unique_ptr needs the full definition
// of ReaderState, which stands here.
SampleReader::SampleReader(SampleReader&&) noexcept = default;
SampleReader& SampleReader::operator=(SampleReader&&) noexcept = default;
SampleReader::~SampleReader() = default;

// Like the other members, this follows state_ unchecked, so a reader that has been moved from must
// not be asked.
const AudioInfo& SampleReader::audio_info() const { return state_->info; }
const std::filesystem::path& SampleReader::path() const { return state_->path; }

// Fetches up to n frames as they stand in the file; the result points into s.bytes and holds until
// the next read. Zero frames mean the end, or n = 0. After a failure `remaining` is unchanged
// while the file may have moved on, so seek_frame has to come before another read.
std::expected<detail::RawFrames, AudioError> read_raw_frames(SampleReader& reader, std::uint64_t n) {
  ReaderState& s = *reader.state_;
  const std::uint64_t k = std::min(n, s.remaining);
  if (k == 0) return detail::RawFrames{};
  const std::uint64_t frame_bytes = std::uint64_t{s.slot_bytes} * s.info.channels;
  const std::uint64_t wanted64 = k * frame_bytes;  // k <= 2^32 frames of at most 8 bytes
  // Can only happen where size_t is narrower than 64 bits.
  if (wanted64 > std::numeric_limits<std::size_t>::max()) throw std::length_error("read too large");
  const auto wanted = static_cast<std::size_t>(wanted64);
  // The buffer grows only as bytes arrive, never to a size that the header merely claims.
  std::size_t have = 0;
  while (have < wanted) {
    // Each step is at least 4 MiB or as much as has already arrived, cut to what is missing: 20
    // MiB come as 4, 4, 8 and 4. If a header claims gigabytes that aren't there, the read fails
    // after a buffer in proportion to the real data.
    const std::size_t step = std::min(wanted - have, std::max(kReadGrowth, have));
    // Grown but not shrunk, so later reads of the same length or less need no allocation.
    if (s.bytes.size() < have + step) s.bytes.resize(have + step);
    const ReadResult r = s.file.read_exact(s.bytes.data() + have, step);
    if (r.status != ReadStatus::Ok) return std::unexpected(read_failure(s.path, r));
    have += step;
  }
  s.remaining -= k;
  return detail::RawFrames{s.bytes.data(), k};
}

detail::RawLayout raw_layout(const SampleReader& reader) {
  const ReaderState& s = *reader.state_;
  detail::RawLayout layout;
  layout.format = s.info.format;
  layout.channels = s.info.channels;
  layout.slot_bytes = s.slot_bytes;
  layout.little_endian = s.little_endian;
  // Slot bits that the valid ones leave over: 32 - 24 = 8 for 24-bit audio in 4-byte slots, 0 when
  // the samples fill them.
  layout.shift = static_cast<int>(s.slot_bytes * 8) - s.info.bits_per_sample;
  return layout;
}

std::expected<SampleBlock, AudioError> SampleReader::read_frames(std::uint64_t n) {
  auto raw = read_raw_frames(*this, n);
  if (!raw) return std::unexpected(raw.error());
  // The end of the recording is a default SampleBlock, not a list without samples; the reading
  // loops stop on is_end().
  if (raw->frames == 0) return SampleBlock{};
  const detail::RawLayout layout = raw_layout(*this);
  const auto count = static_cast<std::size_t>(raw->frames * layout.channels);
  // Floats need no layout: only walk_wav sets this format, and its checks leave 32-bit
  // little-endian slots as the one possible case.
  if (layout.format == SampleFormat::Float) {
    SampleBlock::Float block;
    block.samples.resize(count);
    detail::decode_floats(raw->bytes, count, block.samples.data());
    return SampleBlock{std::move(block)};
  }
  SampleBlock::Int block;
  block.samples.resize(count);
  detail::decode_ints(raw->bytes, count, layout, block.samples.data());
  return SampleBlock{std::move(block)};
}

std::expected<void, AudioError> SampleReader::seek_frame(std::uint64_t n) {
  ReaderState& s = *state_;
  // n may equal the frame count, which puts the reader at the end, so the next read gives the end
  // and no error.
  if (n > s.info.frames) {
    return std::unexpected(AudioError::corrupt(s.path, fmt::format("can't seek to frame {} of {}", n, s.info.frames)));
  }
  const std::uint64_t frame_bytes = std::uint64_t{s.slot_bytes} * s.info.channels;
  // In 24-bit stereo, frame 1000 lies 6000 bytes past data_start. A file shorter than its header
  // claims passes here and fails at the next read.
  if (const ReadResult r = s.file.seek(s.data_start + n * frame_bytes); r.status != ReadStatus::Ok) {
    return std::unexpected(read_failure(s.path, r));
  }
  // Set only once the file has moved, so that a failed seek leaves position and count as they
  // were.
  s.remaining = s.info.frames - n;
  return {};
}

// --- opening ------------------------------------------------------------------------------

namespace {

std::expected<std::unique_ptr<ReaderState>, AudioError> read_header(std::unique_ptr<ReaderState> state) {
  // Refers into `state`, so it holds as long as the state isn't moved away; the errors below take
  // their own copy.
  const std::filesystem::path& path = state->path;
  // The identifier is in bytes 0 to 3 and the form in bytes 8 to 11. The overall size between them
  // isn't used, so a wrong value there doesn't stop the file from opening.
  std::array<unsigned char, 12> head{};
  const ReadResult r = state->file.read_exact(head.data(), head.size());
  if (r.status == ReadStatus::Eof) return std::unexpected(AudioError::corrupt(path, "the file is too short to be audio"));
  if (r.status != ReadStatus::Ok) return std::unexpected(read_failure(path, r));

  const unsigned char* id = head.data();
  const unsigned char* form = head.data() + 8;
  std::expected<void, AudioError> walked;
  if (same_id(id, "RIFF") && same_id(form, "WAVE")) {
    walked = walk_wav(*state);
  } else if (same_id(id, "FORM") && (same_id(form, "AIFF") || same_id(form, "AIFC"))) {
    walked = walk_aiff(*state, same_id(form, "AIFC"));
  } else if (same_id(id, "RF64") || same_id(id, "BW64")) {
    return std::unexpected(AudioError::unsupported(path, "RF64/BW64 WAV files (over 4 GB) aren't supported yet"));
  } else {
    return std::unexpected(AudioError::unsupported(path, "not a WAV or AIFF file"));
  }
  if (!walked) return std::unexpected(walked.error());
  // The walks stop wherever their last chunk was, in AIFF often behind the samples, so the reader
  // has to be put on frame 0 before it is handed out.
  if (const ReadResult sr = state->file.seek(state->data_start); sr.status != ReadStatus::Ok) {
    return std::unexpected(read_failure(path, sr));
  }
  state->remaining = state->info.frames;
  return state;
}

}  // namespace

std::expected<SampleReader, AudioError> open_recording(const std::filesystem::path& path) {
  auto state = std::make_unique<ReaderState>();
  state->path = path;
  if (const std::error_code err = state->file.open(path)) return std::unexpected(AudioError::io(path, err));
  auto read = read_header(std::move(state));
  if (!read) return std::unexpected(read.error());
  return SampleReader(std::move(*read));
}

std::expected<SampleReader, AudioError> open_recording(OwnedFd file, const std::filesystem::path& path) {
  // Reads go by absolute position from 0, so it doesn't matter where the descriptor stood before.
  // `path` isn't opened here; it serves for error messages and path().
  auto state = std::make_unique<ReaderState>();
  state->path = path;
  if (const std::error_code err = state->file.adopt(std::move(file))) return std::unexpected(AudioError::io(path, err));
  auto read = read_header(std::move(state));
  if (!read) return std::unexpected(read.error());
  return SampleReader(std::move(*read));
}

std::expected<void, AudioError> require_audio(SampleReader& reader) {
  // Opening accepts a recording without frames; callers that need samples ask here and learn which
  // kind of empty file it is. An error while looking is passed on in place of that answer.
  ReaderState& s = *reader.state_;
  if (s.info.frames > 0) return {};
  auto finished = only_chunks_follow(s);
  if (!finished) return std::unexpected(finished.error());
  return std::unexpected(AudioError::no_audio(s.path, /*unfinished_header=*/!*finished));
}

std::expected<void, AudioError> validate(const std::filesystem::path& path, const AudioInfo& info) {
  // The checks run in the order channels, rate, depth, and the first that fails gives the message.
  const auto refuse = [&](std::string reason) {
    return std::unexpected(AudioError::unsupported(path, std::move(reason)));
  };
  // Other code relies on this: dividing sample counts by the channels can't meet a zero after it.
  if (info.channels != 1 && info.channels != 2) {
    return refuse(fmt::format("{} channels (only mono and stereo are supported)", info.channels));
  }
  // Both limits are themselves accepted.
  if (info.sample_rate < 44100 || info.sample_rate > 192000) {
    return refuse(fmt::format("{} Hz is outside the supported 44.1\u2013192 kHz range", info.sample_rate));
  }
  if (info.format == SampleFormat::Float) {
    if (info.bits_per_sample != 32) return refuse(fmt::format("{}-bit float samples aren't supported", info.bits_per_sample));
    return {};
  }
  // These are the valid bits, not the slot width, so 24-bit audio in 32-bit slots is accepted.
  if (info.bits_per_sample == 16 || info.bits_per_sample == 24) return {};
  if (info.bits_per_sample == 32) return refuse("32-bit integer samples aren't supported (use 16/24-bit or 32-bit float)");
  return refuse(fmt::format("{}-bit samples aren't supported (use 16 or 24-bit)", info.bits_per_sample));
}

float int_sample_scale(std::uint16_t bits) {
  // One over the magnitude of the lowest sample: for 16 bits 2^-15, so -32768 becomes -1.0 and
  // 32767 just under 1.0. As a power of two it is exact in a float, and 24-bit values scale
  // without rounding.
  return static_cast<float>(std::ldexp(1.0, -(static_cast<int>(bits) - 1)));
}

std::expected<std::pair<AudioInfo, std::vector<float>>, AudioError> read_frames_f32(
    const std::filesystem::path& path, std::uint64_t start, std::uint64_t end) {
  auto reader = open_recording(path);
  if (!reader) return std::unexpected(reader.error());
  const AudioInfo info = reader->audio_info();
  const std::uint64_t e = std::min(end, info.frames);
  const std::uint64_t count = start < e ? e - start : 0;
  std::vector<float> out;
  // An empty range, or one that starts at or past the end, gives the header's details with no
  // samples and isn't an error.
  if (count == 0) return std::pair{info, std::move(out)};
  if (auto ok = reader->seek_frame(start); !ok) return std::unexpected(ok.error());
  const float scale = int_sample_scale(info.bits_per_sample);
  std::uint64_t done = 0;
  // Read block by block: the list grows only as samples arrive.
  while (done < count) {
    auto block = reader->read_frames(std::min(count - done, kReadFramesBlock));
    if (!block) return std::unexpected(block.error());
    if (block->is_end()) break;
    if (auto* f = std::get_if<SampleBlock::Float>(&block->value)) {
      out.insert(out.end(), f->samples.begin(), f->samples.end());
      // `done` counts frames while the list holds interleaved samples, hence the division: 131072
      // stereo samples are 65536 frames.
      done += f->samples.size() / info.channels;
    } else if (auto* i = std::get_if<SampleBlock::Int>(&block->value)) {
      out.reserve(out.size() + i->samples.size());
      for (const std::int32_t v : i->samples) out.push_back(static_cast<float>(v) * scale);
      done += i->samples.size() / info.channels;
    }
  }
  return std::pair{info, std::move(out)};
}

std::string describe_format(const AudioInfo& info) {
  const char* container = info.container == Container::Wav ? "WAV" : "AIFF";
  const std::string width = info.format == SampleFormat::Float ? fmt::format("{}-bit float", info.bits_per_sample)
                                                               : fmt::format("{}-bit", info.bits_per_sample);
  // 44100 gives "44.1", and 48000 gives "48.0", which the next line cuts to "48". A 24-bit stereo
  // WAV at that rate reads "WAV 24-bit / 48 kHz stereo".
  std::string rate = fmt::format("{:.1f}", info.sample_rate / 1000.0);
  if (rate.ends_with(".0")) rate.resize(rate.size() - 2);
  std::string channels;
  if (info.channels == 1) {
    channels = "mono";
  } else if (info.channels == 2) {
    channels = "stereo";
  } else {
    channels = fmt::format("{} channels", info.channels);
  }
  return fmt::format("{} {} / {} kHz {}", container, width, rate, channels);
}

}  // namespace varnalo::core::audio
