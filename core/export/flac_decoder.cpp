// The one file that includes libFLAC's decoder.
#include "core/export/flac_decoder.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "core/base/file_io.h"
#include "core/export/sample_loops.h"

namespace varnalo::core::export_::detail {

namespace {

// Decodes a FLAC stream, from an open file or from memory, into interleaved 32-bit samples, one
// frame per call. Opening reads the stream twice: walk_metadata first checks the metadata headers
// and gathers the facts, then the reader goes back to the start and libFLAC reads the same bytes
// through callbacks. Those callbacks share one State, passed as their client pointer: on_read
// fills libFLAC's buffer from the Reader, on_frame leaves the samples, on_error keeps the first
// error. next_frame steps libFLAC until one of them has left a result or the stream ends.
constexpr uint8_t kStreamInfo = 0;
constexpr uint8_t kSeekTable = 3;
constexpr uint8_t kVorbisComment = 4;
constexpr uint8_t kInvalidType = 127;
constexpr uint32_t kStreamInfoLength = 34;

std::string ill_formed(std::string_view reason) {
  return "Ill-formed FLAC stream: " + std::string(reason);
}

std::string unsupported(std::string_view reason) {
  return "A currently unsupported feature of the FLAC format was encountered: " +
         std::string(reason);
}

// Where the stream's bytes come from: an open file read at positions of its own, or a
// stream held in memory. Both go through libFLAC's stream callbacks, so one code path
// reads either.
class ByteSource {
 public:
  // Reader deletes its source through this base type.
  virtual ~ByteSource() = default;
  // Up to `n` bytes from `offset` (fewer only where the stream ends), or the system's
  // wording of a failed read.
  virtual std::expected<size_t, std::string> read_at(uint64_t offset, uint8_t* into, size_t n) = 0;
  // The stream's length in bytes.
  virtual std::expected<uint64_t, std::string> size() = 0;
};

class FileSource final : public ByteSource {
 public:
  explicit FileSource(OwnedFd fd) : fd_(std::move(fd)) {}
  std::expected<size_t, std::string> read_at(uint64_t offset, uint8_t* into, size_t n) override {
    auto got = read_up_to_at(fd_.get(), into, n, offset);
    if (!got) return std::unexpected(got.error().message());
    return *got;
  }
  std::expected<uint64_t, std::string> size() override {
    auto extent = extent_of_fd(fd_.get());
    if (!extent) return std::unexpected(extent.error().message());
    return extent->size;
  }

 private:
  OwnedFd fd_;
};

// Borrows the bytes: whoever calls open_memory keeps them alive and unchanged for as long as the
// decoder is used.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  std::expected<size_t, std::string> read_at(uint64_t offset, uint8_t* into, size_t n) override {
    // walk_metadata can move past the end, where the subtraction below would wrap around. With 100
    // bytes held, a read of 20 at 90 gives 10, and one at 120 gives 0.
    if (offset >= bytes_.size()) return 0;
    const size_t got = std::min(n, bytes_.size() - static_cast<size_t>(offset));
    std::memcpy(into, bytes_.data() + offset, got);
    return got;
  }
  std::expected<uint64_t, std::string> size() override { return bytes_.size(); }

 private:
  std::span<const uint8_t> bytes_;
};

// A source read from front to back, as a file's stream is: a read that comes back short
// marks the end, which the next read then reports at once.
struct Reader {
  std::unique_ptr<ByteSource> source;
  uint64_t position = 0;
  bool at_end = false;

  std::expected<size_t, std::string> read(uint8_t* into, size_t n) {
    auto got = source->read_at(position, into, n);
    if (!got) return got;
    position += *got;
    // A last read that gets just what it asked for leaves this false; the next one gets 0 bytes
    // and sets it.
    if (*got < n) at_end = true;
    return got;
  }
};

// Reads exactly n bytes: true, false at the end of the stream, or an error text.
std::expected<bool, std::string> read_exact(Reader& r, uint8_t* into, size_t n) {
  // A short read has still moved the position, so after false the reader does not stand where it
  // did before the call.
  auto got = r.read(into, n);
  if (!got) return std::unexpected(got.error());
  return *got == n;
}

// Walks the stream marker and every metadata header, reading STREAMINFO; leaves the
// reader anywhere.
std::expected<FlacStreamFacts, std::string> walk_metadata(Reader& r) {
  std::array<uint8_t, 4> marker{};
  auto got = r.read(marker.data(), marker.size());
  if (!got) return std::unexpected(got.error());
  // Tested before the marker, which such a stream would fail too, so that the message names the
  // tag. Three bytes are enough for it.
  if (*got >= 3 && std::memcmp(marker.data(), "ID3", 3) == 0) {
    return std::unexpected(ill_formed("stream starts with ID3 header rather than FLAC header"));
  }
  if (*got < 4 || std::memcmp(marker.data(), "fLaC", 4) != 0) {
    return std::unexpected(ill_formed("invalid stream header"));
  }

  FlacStreamFacts facts;
  bool first = true;
  bool seen_comment = false;
  bool seen_seek_table = false;
  for (bool last = false; !last;) {
    std::array<uint8_t, 4> header{};
    auto h = read_exact(r, header.data(), header.size());
    if (!h) return std::unexpected(h.error());
    if (!*h) return std::unexpected(ill_formed("metadata ends before the audio"));
    // The top bit of the first byte marks the last block, the other seven give its type, and the
    // next three bytes its length, high byte first: 84 00 01 00 is a last block of type 4 with 256
    // bytes.
    last = (header[0] & 0x80) != 0;
    uint8_t type = header[0] & 0x7F;
    uint32_t length = (uint32_t{header[1]} << 16) | (uint32_t{header[2]} << 8) | header[3];
    // Past this check on the first round, the block is STREAMINFO, so a walk that succeeds has
    // always filled in the facts.
    if (first && type != kStreamInfo) {
      return std::unexpected(ill_formed("streaminfo block missing"));
    }
    if (type == kInvalidType) return std::unexpected(ill_formed("invalid metadata block type"));
    if (type == kStreamInfo) {
      if (!first) return std::unexpected(ill_formed("encountered second streaminfo block"));
      if (length != kStreamInfoLength) {
        return std::unexpected(ill_formed("streaminfo block has the wrong length"));
      }
      std::array<uint8_t, kStreamInfoLength> body{};
      auto rb = read_exact(r, body.data(), body.size());
      if (!rb) return std::unexpected(rb.error());
      if (!*rb) return std::unexpected(ill_formed("metadata ends before the audio"));
      // Bytes 10 to 17 pack four fields, from the top: 20 bits of sample rate, 3 of channels less
      // one, 5 of bits per sample less one, 36 of total samples. 0A C4 42 F0 00 00 00 00 gives
      // 44100 Hz, 2 channels, 16 bits and a total of 0.
      uint64_t word = 0;
      for (size_t i = 10; i < 18; ++i) word = (word << 8) | body[i];
      facts.sample_rate = static_cast<uint32_t>(word >> 44);
      facts.channels = static_cast<uint32_t>((word >> 41) & 0x7) + 1;
      facts.bits_per_sample = static_cast<uint32_t>((word >> 36) & 0x1F) + 1;
      uint64_t total = word & 0xFFFFFFFFFULL;
      // A total of 0 means that the encoder did not know the length, so the field is left unset
      // rather than read as an empty stream.
      if (total != 0) facts.total_samples = total;
    } else {
      if (type == kVorbisComment) {
        if (seen_comment) {
          return std::unexpected(ill_formed("encountered second Vorbis comment block"));
        }
        seen_comment = true;
      }
      if (type == kSeekTable) {
        if (seen_seek_table) {
          return std::unexpected(ill_formed("encountered second seek table block"));
        }
        seen_seek_table = true;
      }
      r.position += length;  // a block past the end shows below, or as the next header missing
    }
    first = false;
  }
  // A block that claims more bytes than the stream holds.
  const auto size = r.source->size();
  if (!size) return std::unexpected(size.error());
  // Equality passes: a stream may end right where its metadata does.
  if (*size < r.position) return std::unexpected(ill_formed("metadata ends before the audio"));
  return facts;
}

// There is no default case: a status not listed here, such as one a newer libFLAC adds, falls
// through to the general text at the end.
std::string decoder_error_text(FLAC__StreamDecoderErrorStatus status) {
  switch (status) {
    case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC: return ill_formed("lost sync");
    case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER: return ill_formed("bad frame header");
    case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH:
      return ill_formed("frame CRC mismatch");
    case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM:
      return unsupported("reserved fields in use");
    case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_METADATA:
      return ill_formed("bad metadata block");
  }
  return ill_formed("unknown decoder error");
}

struct DecoderDeleter {
  void operator()(FLAC__StreamDecoder* d) const { FLAC__stream_decoder_delete(d); }
};

}  // namespace

// Lives on the heap at a fixed address, because libFLAC keeps a raw pointer to it for the
// callbacks. Moving a FlacDecoder moves only the owning pointer, so that address stays good.
struct FlacDecoder::State {
  Reader reader;
  FlacStreamFacts facts;
  std::vector<int32_t> samples;  // the last decoded frame, interleaved
  // Set by on_frame and cleared by next_frame, since one libFLAC step may end without having
  // decoded a frame.
  bool got_frame = false;
  uint64_t first_sample = 0;
  std::string error;  // the first decoding error, or the read error that stopped it
  // Last, so it is deleted first: its callbacks refer to the fields above.
  std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> decoder;
};

namespace {

// `bytes` holds the buffer's capacity on entry and the count read on return. A failed read aborts
// the decoder, and its text waits in the state for open_source or next_frame to return.
FLAC__StreamDecoderReadStatus on_read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                      void* client) {
  auto* state = static_cast<FlacDecoder::State*>(client);
  auto got = state->reader.read(buffer, *bytes);
  if (!got) {
    if (state->error.empty()) state->error = got.error();
    *bytes = 0;
    return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  }
  *bytes = *got;
  // A short read that got something still continues, so its bytes are decoded; the end is then
  // reported by on_eof, or here by a read of 0 bytes.
  return *got == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__bool on_eof(const FLAC__StreamDecoder*, void* client) {
  return static_cast<FlacDecoder::State*>(client)->reader.at_end;
}

// libFLAC's channel buffers are good only during this call, so the samples are copied out, over
// those of the frame before.
FLAC__StreamDecoderWriteStatus on_frame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                        const FLAC__int32* const buffer[], void* client) {
  auto* state = static_cast<FlacDecoder::State*>(client);
  uint32_t channels = frame->header.channels;
  uint32_t block = frame->header.blocksize;
  state->samples.resize(size_t{channels} * block);
  int32_t* out = state->samples.data();
  if (channels == 2) {
    interleave_stereo(buffer[0], buffer[1], block, out);
  } else {
    for (uint32_t i = 0; i < block; ++i) {
      // Sample i of channel c goes to i * channels + c: with 3 channels, sample 2 of channel 1
      // lands at index 7.
      for (uint32_t c = 0; c < channels; ++c) out[size_t{i} * channels + c] = buffer[c][i];
    }
  }
  state->got_frame = true;
  // libFLAC turns the frame numbers of a fixed-block-size stream into sample numbers.
  state->first_sample = frame->header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER
                            ? frame->header.number.sample_number
                            : uint64_t{frame->header.number.frame_number} * block;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// Nothing to take: walk_metadata has read the facts already, and libFLAC is told to ignore every
// block.
void on_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata*, void*) {}

// libFLAC carries on after reporting an error and may report more while it looks for the next
// frame; the first is kept, as the nearest to the cause.
void on_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client) {
  auto* state = static_cast<FlacDecoder::State*>(client);
  if (state->error.empty()) state->error = decoder_error_text(status);
}

}  // namespace

FlacDecoder::FlacDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here, where State is a complete type, as deleting it through its unique_ptr requires.
// A decoder that was moved from has no state, and its methods must not be called.
FlacDecoder::FlacDecoder(FlacDecoder&&) noexcept = default;
FlacDecoder& FlacDecoder::operator=(FlacDecoder&&) noexcept = default;
FlacDecoder::~FlacDecoder() = default;

namespace {

std::expected<FlacDecoder, std::string> open_source(std::unique_ptr<ByteSource> source) {
  auto state = std::make_unique<FlacDecoder::State>();
  state->reader.source = std::move(source);
  auto facts = walk_metadata(state->reader);
  if (!facts) return std::unexpected(facts.error());
  // libFLAC parses the marker and the metadata itself, so it has to start from the first byte.
  state->reader.position = 0;
  state->reader.at_end = false;
  state->facts = *facts;

  state->decoder.reset(FLAC__stream_decoder_new());
  if (!state->decoder) return std::unexpected(std::string("out of memory"));
  FLAC__StreamDecoder* d = state->decoder.get();
  // Settings have to come before the init call, as libFLAC refuses them afterwards. With MD5
  // checking off, damage shows through the checks on each frame, which reach on_error.
  FLAC__stream_decoder_set_md5_checking(d, false);
  FLAC__stream_decoder_set_metadata_ignore_all(d);
  // Read front to back only: the decoder never seeks.
  FLAC__StreamDecoderInitStatus init = FLAC__stream_decoder_init_stream(
      d, on_read, nullptr, nullptr, nullptr, on_eof, on_frame, on_metadata, on_error, state.get());
  if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    return std::unexpected(std::string(FLAC__StreamDecoderInitStatusString[init]));
  }
  // Both are tested because on_error can record a failure while the call itself returns true. The
  // recorded text is preferred, as it says more than the decoder's state.
  if (!FLAC__stream_decoder_process_until_end_of_metadata(d) || !state->error.empty()) {
    if (!state->error.empty()) return std::unexpected(state->error);
    return std::unexpected(ill_formed(FLAC__stream_decoder_get_resolved_state_string(d)));
  }
  return FlacDecoder::adopt(std::move(state));
}

}  // namespace

std::expected<FlacDecoder, std::string> FlacDecoder::open(const std::filesystem::path& path) {
  auto file = open_regular_file(path, FollowLinks::Yes);
  if (!file) return std::unexpected(file.error().message());
  return open(std::move(*file));
}

std::expected<FlacDecoder, std::string> FlacDecoder::open(OwnedFd fd) {
  return open_source(std::make_unique<FileSource>(std::move(fd)));
}

std::expected<FlacDecoder, std::string> FlacDecoder::open_memory(std::span<const uint8_t> stream) {
  return open_source(std::make_unique<MemorySource>(stream));
}

FlacDecoder FlacDecoder::adopt(std::unique_ptr<State> state) { return FlacDecoder(std::move(state)); }

const FlacStreamFacts& FlacDecoder::facts() const { return state_->facts; }

// Belongs to the frame next_frame gave last; 0 before the first.
uint64_t FlacDecoder::first_sample() const { return state_->first_sample; }

// The span points into the state's own buffer, so it holds only until the next call or the
// decoder's end. An empty span means the end of the stream.
std::expected<std::span<const int32_t>, std::string> FlacDecoder::next_frame() {
  FLAC__StreamDecoder* d = state_->decoder.get();
  state_->got_frame = false;
  while (!state_->got_frame) {
    // Asked before each step, so calls made after the end go on giving the empty span.
    if (FLAC__stream_decoder_get_state(d) == FLAC__STREAM_DECODER_END_OF_STREAM) {
      return std::span<const int32_t>();
    }
    bool ok = FLAC__stream_decoder_process_single(d);
    // Looked at before `ok`, since a step can succeed after on_error was called; a frame decoded
    // in that same step is not handed out.
    if (!state_->error.empty()) return std::unexpected(state_->error);
    if (!ok) {
      FLAC__StreamDecoderState st = FLAC__stream_decoder_get_state(d);
      if (st == FLAC__STREAM_DECODER_END_OF_STREAM) return std::span<const int32_t>();
      return std::unexpected(ill_formed(FLAC__stream_decoder_get_resolved_state_string(d)));
    }
  }
  return std::span<const int32_t>(state_->samples);
}

}  // namespace varnalo::core::export_::detail
