// The one file that includes libFLAC's decoder.
#include "core/export/flac_decoder.h"

#include <FLAC/stream_decoder.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "core/export/sample_loops.h"

namespace varnalo::core::export_::detail {

namespace {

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

std::string system_error_text(int err) { return std::generic_category().message(err); }

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Reads exactly n bytes: true, false at the end of the file, or an error text.
std::expected<bool, std::string> read_exact(std::FILE* f, void* into, size_t n) {
  size_t got = std::fread(into, 1, n, f);
  if (got == n) return true;
  if (std::ferror(f)) return std::unexpected(system_error_text(errno));
  return false;
}

// Walks the stream marker and every metadata header, reading STREAMINFO; leaves the
// file anywhere.
std::expected<FlacStreamFacts, std::string> walk_metadata(std::FILE* f) {
  std::array<uint8_t, 4> marker{};
  size_t got = std::fread(marker.data(), 1, marker.size(), f);
  if (std::ferror(f)) return std::unexpected(system_error_text(errno));
  if (got >= 3 && std::memcmp(marker.data(), "ID3", 3) == 0) {
    return std::unexpected(ill_formed("stream starts with ID3 header rather than FLAC header"));
  }
  if (got < 4 || std::memcmp(marker.data(), "fLaC", 4) != 0) {
    return std::unexpected(ill_formed("invalid stream header"));
  }

  FlacStreamFacts facts;
  bool first = true;
  bool seen_comment = false;
  bool seen_seek_table = false;
  for (bool last = false; !last;) {
    std::array<uint8_t, 4> header{};
    auto r = read_exact(f, header.data(), header.size());
    if (!r) return std::unexpected(r.error());
    if (!*r) return std::unexpected(ill_formed("metadata ends before the audio"));
    last = (header[0] & 0x80) != 0;
    uint8_t type = header[0] & 0x7F;
    uint32_t length = (uint32_t{header[1]} << 16) | (uint32_t{header[2]} << 8) | header[3];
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
      auto rb = read_exact(f, body.data(), body.size());
      if (!rb) return std::unexpected(rb.error());
      if (!*rb) return std::unexpected(ill_formed("metadata ends before the audio"));
      uint64_t word = 0;
      for (size_t i = 10; i < 18; ++i) word = (word << 8) | body[i];
      facts.sample_rate = static_cast<uint32_t>(word >> 44);
      facts.channels = static_cast<uint32_t>((word >> 41) & 0x7) + 1;
      facts.bits_per_sample = static_cast<uint32_t>((word >> 36) & 0x1F) + 1;
      uint64_t total = word & 0xFFFFFFFFFULL;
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
      if (std::fseek(f, static_cast<long>(length), SEEK_CUR) != 0) {
        return std::unexpected(system_error_text(errno));
      }
    }
    first = false;
  }
  // A block that claims more bytes than the file holds shows as a seek past its end.
  long here = std::ftell(f);
  if (here < 0 || std::fseek(f, 0, SEEK_END) != 0) {
    return std::unexpected(system_error_text(errno));
  }
  long end = std::ftell(f);
  if (end < here) return std::unexpected(ill_formed("metadata ends before the audio"));
  return facts;
}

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

struct FlacDecoder::State {
  FlacStreamFacts facts;
  std::vector<int32_t> samples;  // the last decoded frame, interleaved
  bool got_frame = false;
  uint64_t first_sample = 0;
  std::string error;
  // Last, so it is deleted first: its callbacks refer to the fields above.
  std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> decoder;
};

namespace {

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

void on_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata*, void*) {}

void on_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client) {
  auto* state = static_cast<FlacDecoder::State*>(client);
  if (state->error.empty()) state->error = decoder_error_text(status);
}

}  // namespace

FlacDecoder::FlacDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
FlacDecoder::FlacDecoder(FlacDecoder&&) noexcept = default;
FlacDecoder& FlacDecoder::operator=(FlacDecoder&&) noexcept = default;
FlacDecoder::~FlacDecoder() = default;

namespace {

std::expected<FlacDecoder, std::string> open_file(FilePtr file);

}  // namespace

std::expected<FlacDecoder, std::string> FlacDecoder::open(const std::filesystem::path& path) {
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::unexpected(system_error_text(errno));
  return open_file(std::move(file));
}

std::expected<FlacDecoder, std::string> FlacDecoder::open(OwnedFd fd) {
  FilePtr file(::fdopen(fd.get(), "rb"));
  if (!file) return std::unexpected(system_error_text(errno));
  (void)fd.release();  // the stream closes it
  return open_file(std::move(file));
}

std::expected<FlacDecoder, std::string> FlacDecoder::open_memory(std::span<const uint8_t> stream) {
  // fmemopen only reads, the const is cast away for its signature.
  FilePtr file(stream.empty() ? nullptr
                              : ::fmemopen(const_cast<uint8_t*>(stream.data()), stream.size(), "rb"));
  if (!file) return std::unexpected(system_error_text(stream.empty() ? EINVAL : errno));
  return open_file(std::move(file));
}

namespace {

std::expected<FlacDecoder, std::string> open_file(FilePtr file) {
  auto facts = walk_metadata(file.get());
  if (!facts) return std::unexpected(facts.error());
  if (std::fseek(file.get(), 0, SEEK_SET) != 0) {
    return std::unexpected(system_error_text(errno));
  }

  auto state = std::make_unique<FlacDecoder::State>();
  state->facts = *facts;
  state->decoder.reset(FLAC__stream_decoder_new());
  if (!state->decoder) return std::unexpected(std::string("out of memory"));
  FLAC__StreamDecoder* d = state->decoder.get();
  FLAC__stream_decoder_set_md5_checking(d, false);
  FLAC__stream_decoder_set_metadata_ignore_all(d);
  // From here the decoder owns the file and closes it.
  FLAC__StreamDecoderInitStatus init =
      FLAC__stream_decoder_init_FILE(d, file.release(), on_frame, on_metadata, on_error,
                                     state.get());
  if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    return std::unexpected(std::string(FLAC__StreamDecoderInitStatusString[init]));
  }
  if (!FLAC__stream_decoder_process_until_end_of_metadata(d) || !state->error.empty()) {
    if (!state->error.empty()) return std::unexpected(state->error);
    return std::unexpected(ill_formed(FLAC__stream_decoder_get_resolved_state_string(d)));
  }
  return FlacDecoder::adopt(std::move(state));
}

}  // namespace

FlacDecoder FlacDecoder::adopt(std::unique_ptr<State> state) { return FlacDecoder(std::move(state)); }

const FlacStreamFacts& FlacDecoder::facts() const { return state_->facts; }

uint64_t FlacDecoder::first_sample() const { return state_->first_sample; }

std::expected<std::span<const int32_t>, std::string> FlacDecoder::next_frame() {
  FLAC__StreamDecoder* d = state_->decoder.get();
  state_->got_frame = false;
  while (!state_->got_frame) {
    if (FLAC__stream_decoder_get_state(d) == FLAC__STREAM_DECODER_END_OF_STREAM) {
      return std::span<const int32_t>();
    }
    bool ok = FLAC__stream_decoder_process_single(d);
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
