// The one file that includes libFLAC's encoder.
#include "core/export/flac_encoder.h"

#include <FLAC/stream_encoder.h>

#include <exception>
#include <stdexcept>
#include <utility>

#include "core/export/flac_runs.h"

// Exported by libFLAC for its own tools but left out of its public header, so a build of
// the library may lack it: bound weakly, it is null there and the encoder computes an MD5
// that is thrown away (about a third more encoding time, the same frames).
extern "C" __attribute__((weak)) FLAC__bool FLAC__stream_encoder_set_do_md5(
    FLAC__StreamEncoder* encoder, FLAC__bool value);

namespace varnalo::core::export_::detail {

namespace {

struct EncoderDeleter {
  void operator()(FLAC__StreamEncoder* e) const { FLAC__stream_encoder_delete(e); }
};

std::string init_status_text(FLAC__StreamEncoderInitStatus status) {
  switch (status) {
    case FLAC__STREAM_ENCODER_INIT_STATUS_OK: return "no error";
    case FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR: return "encoder error";
    case FLAC__STREAM_ENCODER_INIT_STATUS_UNSUPPORTED_CONTAINER: return "unsupported container";
    case FLAC__STREAM_ENCODER_INIT_STATUS_INVALID_CALLBACKS: return "invalid callbacks";
    case FLAC__STREAM_ENCODER_INIT_STATUS_INVALID_NUMBER_OF_CHANNELS:
      return "invalid number of channels";
    case FLAC__STREAM_ENCODER_INIT_STATUS_INVALID_BITS_PER_SAMPLE:
      return "invalid bits per sample";
    case FLAC__STREAM_ENCODER_INIT_STATUS_INVALID_SAMPLE_RATE: return "invalid sample rate";
    case FLAC__STREAM_ENCODER_INIT_STATUS_INVALID_BLOCK_SIZE: return "invalid block size";
    case FLAC__STREAM_ENCODER_INIT_STATUS_INVALID_MAX_LPC_ORDER: return "invalid LPC order";
    case FLAC__STREAM_ENCODER_INIT_STATUS_INVALID_QLP_COEFF_PRECISION:
      return "invalid coefficient precision";
    case FLAC__STREAM_ENCODER_INIT_STATUS_BLOCK_SIZE_TOO_SMALL_FOR_LPC_ORDER:
      return "block size too small for the LPC order";
    case FLAC__STREAM_ENCODER_INIT_STATUS_NOT_STREAMABLE: return "settings not streamable";
    case FLAC__STREAM_ENCODER_INIT_STATUS_INVALID_METADATA: return "invalid metadata";
    case FLAC__STREAM_ENCODER_INIT_STATUS_ALREADY_INITIALIZED: return "already initialised";
  }
  return "unknown init status";
}

}  // namespace

struct FlacFrameEncoder::State {
  uint32_t channels = 0;
  uint64_t first_frame = 0;
  std::vector<EncodedFrame> frames;
  std::vector<uint8_t> bytes;
  // What on_write threw, kept so it never unwinds through libFLAC's frames.
  std::exception_ptr broken;
  // Last, so it is deleted first: deleting a running encoder still calls on_write.
  std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter> encoder;

  std::string state_text() const {
    return FLAC__stream_encoder_get_resolved_state_string(encoder.get());
  }
};

namespace {

// Keeps the frames, renumbered on the way when they don't start the stream, and drops what
// carries no samples (the stream marker and the encoder's own metadata blocks).
FLAC__StreamEncoderWriteStatus on_write(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                        size_t bytes, uint32_t samples, uint32_t current_frame,
                                        void* client) {
  auto* state = static_cast<FlacFrameEncoder::State*>(client);
  if (samples == 0 || state->broken) return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  try {
    const size_t offset = state->bytes.size();
    const uint64_t number = state->first_frame + current_frame;
    if (state->first_frame == 0) {
      state->bytes.insert(state->bytes.end(), buffer, buffer + bytes);
    } else {
      renumber_frame(std::span<const uint8_t>(buffer, bytes), number, state->bytes);
    }
    state->frames.push_back(EncodedFrame{state->bytes.size() - offset, samples});
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  } catch (...) {
    state->broken = std::current_exception();
    return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
  }
}

// Raises again, on our side of libFLAC, what on_write caught.
void rethrow_broken(FlacFrameEncoder::State& state) {
  if (state.broken) std::rethrow_exception(std::exchange(state.broken, nullptr));
}

}  // namespace

FlacFrameEncoder::FlacFrameEncoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
FlacFrameEncoder::FlacFrameEncoder(FlacFrameEncoder&&) noexcept = default;
FlacFrameEncoder& FlacFrameEncoder::operator=(FlacFrameEncoder&&) noexcept = default;
FlacFrameEncoder::~FlacFrameEncoder() = default;

std::expected<FlacFrameEncoder, std::string> FlacFrameEncoder::create(uint32_t sample_rate,
                                                                      uint32_t channels,
                                                                      uint32_t bits_per_sample,
                                                                      uint64_t first_frame) {
  auto state = std::make_unique<State>();
  state->first_frame = first_frame;
  state->encoder.reset(FLAC__stream_encoder_new());
  if (!state->encoder) return std::unexpected(std::string("out of memory"));
  FLAC__StreamEncoder* e = state->encoder.get();
  state->channels = channels;

  // Level 5 gives the residual partition orders (0 to 5); the rest is set explicitly:
  // any whole rate is accepted, so the streamable subset is off; left-side, right-side
  // and mid-side are all tried; no coefficient or model searches.
  bool ok = FLAC__stream_encoder_set_compression_level(e, 5) &&
            FLAC__stream_encoder_set_verify(e, false) &&
            FLAC__stream_encoder_set_streamable_subset(e, false) &&
            FLAC__stream_encoder_set_channels(e, channels) &&
            FLAC__stream_encoder_set_bits_per_sample(e, bits_per_sample) &&
            FLAC__stream_encoder_set_sample_rate(e, sample_rate) &&
            FLAC__stream_encoder_set_blocksize(e, kFlacBlockSize) &&
            FLAC__stream_encoder_set_do_mid_side_stereo(e, channels == 2) &&
            FLAC__stream_encoder_set_loose_mid_side_stereo(e, false) &&
            FLAC__stream_encoder_set_max_lpc_order(e, 10) &&
            FLAC__stream_encoder_set_qlp_coeff_precision(e, 15) &&
            FLAC__stream_encoder_set_apodization(e, "tukey(0.4)") &&
            FLAC__stream_encoder_set_do_qlp_coeff_prec_search(e, false) &&
            FLAC__stream_encoder_set_do_exhaustive_model_search(e, false);
  // The writer computes the stream's MD5 itself.
  if (ok && FLAC__stream_encoder_set_do_md5 != nullptr) ok = FLAC__stream_encoder_set_do_md5(e, false);
  if (!ok) return std::unexpected(std::string("the encoder refused its settings"));

  FLAC__StreamEncoderInitStatus status =
      FLAC__stream_encoder_init_stream(e, on_write, nullptr, nullptr, nullptr, state.get());
  if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    if (status == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR) {
      return std::unexpected(state->state_text());
    }
    return std::unexpected(init_status_text(status));
  }
  return FlacFrameEncoder(std::move(state));
}

std::expected<void, std::string> FlacFrameEncoder::check(uint32_t sample_rate, uint32_t channels,
                                                         uint32_t bits_per_sample) {
  auto encoder = create(sample_rate, channels, bits_per_sample);
  if (!encoder) return std::unexpected(encoder.error());
  return {};
}

std::expected<void, std::string> FlacFrameEncoder::encode(std::span<const int32_t> interleaved) {
  if (interleaved.empty()) return {};
  if (interleaved.size() % state_->channels != 0) {
    throw std::logic_error("FLAC encoder fed a partial frame");
  }
  auto frames = static_cast<uint32_t>(interleaved.size() / state_->channels);
  const bool ok = FLAC__stream_encoder_process_interleaved(state_->encoder.get(),
                                                          interleaved.data(), frames);
  rethrow_broken(*state_);
  if (!ok) return std::unexpected(state_->state_text());
  return {};
}

std::expected<void, std::string> FlacFrameEncoder::finish() {
  const bool ok = FLAC__stream_encoder_finish(state_->encoder.get());
  rethrow_broken(*state_);
  if (!ok) return std::unexpected(state_->state_text());
  return {};
}

const std::vector<EncodedFrame>& FlacFrameEncoder::frames() const { return state_->frames; }

void FlacFrameEncoder::reserve_bytes(size_t bytes) { state_->bytes.reserve(bytes); }

std::vector<uint8_t> FlacFrameEncoder::take_frame_bytes() {
  std::vector<uint8_t> bytes = std::move(state_->bytes);
  state_->bytes.clear();
  state_->frames.clear();
  return bytes;
}

}  // namespace varnalo::core::export_::detail
