// Seeded vinyl-like recordings: a timeline of segments rendered block by block to WAV/AIFF.
#include "tests/support/recording_generator.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace varnalo::test {

namespace {

// Turns a recipe into an audio file plus a record of where its parts lie. write_recording first
// lays the sides out as Timeline segments, taking the truth from the same running frame count that
// places them. The finished length goes into the WAV or AIFF header before a sample exists, so
// nothing is patched later. Renderer then walks the segments in blocks and its doubles are
// quantised and packed as they come. Rendering must run front to back without gaps, because noise,
// oscillators and the segment and click cursors carry their state from one frame to the next. The
// random numbers come from generators seeded from the recipe's seed.
constexpr double kTwoPi = 2.0 * std::numbers::pi;
// Sets how much is held in memory at once, and also how often the oscillators are renormalised.
constexpr std::uint64_t kBlockFrames = 16384;
constexpr std::size_t kPartials = 4;
constexpr double kFadeSecs = 4.0;
constexpr double kDipSecs = 0.3;
constexpr double kRunOutClickSecs = 1.8;

// splitmix64: the same numbers on every platform and standard library.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // The shift keeps the top 53 bits, which a double holds exactly, so the product can never round
  // up to 1.0. plan_clicks relies on that when it takes the log of 1 - u.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // [0, 1)
  double between(double lo, double hi) { return lo + (hi - lo) * uniform(); }

 private:
  std::uint64_t state_;
};

double db_to_amp(double db) { return std::pow(10.0, db / 20.0); }

// sample() switches on this: Silence is exact zeros, Music plays a track, Pause plays music only
// if it is soft, and LeadIn and RunOut carry noise and clicks without music.
enum class Kind { Silence, LeadIn, Music, Pause, RunOut };

struct Segment {
  Kind kind = Kind::Silence;
  std::uint64_t start = 0;
  std::uint64_t frames = 0;
  double music_db = -16.0;  // the level that noise and soft music are relative to
  GenTrack track;           // Music
  double soft_db = 0.0;     // Pause: the music goes on this far down (0: it stops)
  bool thump = false;       // LeadIn: the needle lands at its start
  std::size_t voice = 0;    // the set of partials the music uses
};

// The segments of a recording in time order, and the truth of where everything lies.
struct Timeline {
  std::vector<Segment> segments;
  std::uint64_t frames = 0;
  std::size_t voices = 0;
  double rate = 44100.0;

  // Negative lengths count as zero. Each length is rounded on its own, so a start time should be
  // read back from the frame count, as add_side does, and not summed from seconds.
  std::uint64_t to_frames(double secs) const {
    return static_cast<std::uint64_t>(std::llround(std::max(secs, 0.0) * rate));
  }
  double secs(std::uint64_t frame) const { return static_cast<double>(frame) / rate; }

  // Appends a segment at the current end and gives it a voice number of its own, silences
  // included. The returned reference is good only until the next add, which may move the vector's
  // storage, so callers set their extra field at once.
  Segment& add(Kind kind, double length_secs, double music_db) {
    Segment s;
    s.kind = kind;
    s.start = frames;
    s.frames = to_frames(length_secs);
    s.music_db = music_db;
    s.voice = voices++;
    frames += s.frames;
    segments.push_back(s);
    return segments.back();
  }

  // Lays out silence, lead-in, tracks with pauses between them, optional hidden music, run-out and
  // a closing silence. Truth times are read from the frame count just before and after each add,
  // so they match the rendered frames even where a length was rounded.
  SideTruth add_side(const GenSide& side) {
    SideTruth t;
    t.start = secs(frames);
    add(Kind::Silence, side.silence_secs, -16.0);
    const double first_db = side.tracks.empty() ? -16.0 : side.tracks.front().level_dbfs;
    t.needle_drop = secs(frames);
    // For a lead-in, music_db holds the noise level itself: a first track at -16 dB with
    // lead_in_db -22 gives -38 dB, and sample() adds no noise_db to it.
    add(Kind::LeadIn, side.lead_in_secs, first_db + side.lead_in_db).thump = side.needle_drop;
    double last_db = first_db;
    for (std::size_t i = 0; i < side.tracks.size(); ++i) {
      if (i > 0) {
        // Pause i - 1 lies before track i. A short list is filled up with default pauses, and
        // surplus entries are ignored.
        const GenPause pause = i - 1 < side.pauses.size() ? side.pauses[i - 1] : GenPause{};
        const double start = secs(frames);
        // A pause takes the level of the track before it, so its groove noise continues unchanged
        // from that track's end.
        add(Kind::Pause, pause.secs, last_db).soft_db = pause.soft_db;
        t.pauses.push_back(TimeSpan{start, secs(frames)});
        t.soft_pauses.push_back(pause.soft_db != 0.0);
      }
      const double start = secs(frames);
      add(Kind::Music, side.tracks[i].secs, side.tracks[i].level_dbfs).track = side.tracks[i];
      t.tracks.push_back(TimeSpan{start, secs(frames)});
      last_db = side.tracks[i].level_dbfs;
    }
    if (side.hidden_after_secs) {
      // This pause is not added to t.pauses, which therefore stays at one entry per pair of listed
      // tracks. Only the hidden music's own span is recorded.
      add(Kind::Pause, *side.hidden_after_secs, last_db);
      const double start = secs(frames);
      add(Kind::Music, side.hidden_secs, last_db).track = GenTrack{side.hidden_secs, last_db, false, {}};
      t.hidden = TimeSpan{start, secs(frames)};
    }
    const double run_out = secs(frames);
    add(Kind::RunOut, side.run_out_secs, last_db);
    t.run_out = TimeSpan{run_out, secs(frames)};
    add(Kind::Silence, side.lift_secs, -16.0);
    t.end = secs(frames);
    return t;
  }
};

// One segment's tone colour: the rotation per frame and the weight of each partial, plus a slow
// swell and a beat. The oscillator phases live in Renderer and are shared by all voices.
struct Voice {
  std::array<double, kPartials> step_cos{};
  std::array<double, kPartials> step_sin{};
  std::array<double, kPartials> weight{};
  double motion_hz = 0.1;
  double motion_phase = 0.0;
  double beat_hz = 2.0;
  double scale = 1.0;  // brings the partials to unit RMS
};

// A one-pole low-passed white noise of unit RMS, roughly.
class Noise {
 public:
  explicit Noise(std::uint64_t seed) : rng_(seed) {}
  double next() {
    // Uniform input in [-1, 1) has variance 1/3, and this filter scales that by 0.09 / (1 - 0.49),
    // giving an RMS of about 0.243. The factor 4.1 below brings it to about 0.99.
    state_ = 0.7 * state_ + 0.3 * (2.0 * rng_.uniform() - 1.0);
    return state_ * 4.1;
  }

 private:
  Rng rng_;
  double state_ = 0.0;
};

// Renders the timeline's samples, in order, a block at a time.
class Renderer {
 public:
  // Noise, voices and clicks draw from separately seeded generators, so changing the click rate
  // leaves the noise and the partials as they were. Both arguments are kept by reference and must
  // outlive the renderer, and the timeline must be complete, since voices and clicks are planned
  // here.
  Renderer(const RecordingSpec& recipe, const Timeline& timeline)
      : spec_(recipe), timeline_(timeline), rng_(recipe.seed), left_noise_(recipe.seed ^ 0x1111), right_noise_(recipe.seed ^ 0x2222) {
    Rng voice_rng(recipe.seed ^ 0x5151);
    for (std::size_t v = 0; v < timeline.voices; ++v) {
      Voice voice;
      double power = 0.0;
      for (std::size_t p = 0; p < kPartials; ++p) {
        const double f = voice_rng.between(110.0, 1760.0);
        voice.step_cos[p] = std::cos(kTwoPi * f / timeline.rate);
        voice.step_sin[p] = std::sin(kTwoPi * f / timeline.rate);
        voice.weight[p] = voice_rng.between(0.3, 1.0);
        // A sine of amplitude w has power w * w / 2. Four weights of 1.0 would sum to 2.0, giving
        // a scale of about 0.707 for unit RMS before swell and beat.
        power += voice.weight[p] * voice.weight[p] / 2.0;
      }
      voice.scale = 1.0 / std::sqrt(power);
      voice.motion_hz = voice_rng.between(0.05, 0.2);
      voice.motion_phase = voice_rng.between(0.0, kTwoPi);
      voice.beat_hz = voice_rng.between(1.5, 3.0);
      voices_.push_back(voice);
    }
    osc_cos_.fill(1.0);
    osc_sin_.fill(0.0);
    plan_clicks();
  }

  // Renders frames [first, first + count) as interleaved doubles.
  void render(std::uint64_t first, std::uint64_t count, std::vector<double>& out) {
    const std::uint16_t channels = spec_.channels;
    out.assign(count * channels, 0.0);
    for (std::uint64_t k = 0; k < count; ++k) {
      const std::uint64_t frame = first + k;
      // A loop, not a single step, so that segments of zero length are passed over. The cursor
      // stops at the last segment.
      while (segment_ + 1 < timeline_.segments.size() && frame >= timeline_.segments[segment_].start + timeline_.segments[segment_].frames) {
        ++segment_;
      }
      const Segment& seg = timeline_.segments[segment_];
      double l = 0.0;
      double r = 0.0;
      sample(seg, frame, l, r);
      out[k * channels] = l;
      // Mono keeps the left channel. The right one is still computed, and its noise has its own
      // generator, so it doesn't affect the left.
      if (channels == 2) out[k * channels + 1] = r;
    }
    renormalise();
  }

 private:
  struct Click {
    std::uint64_t frame;
    std::uint64_t length;
    double amp;
  };

  void plan_clicks() {
    // Random clicks over everything but the silences, plus the run-out groove's steady ones.
    for (const Segment& seg : timeline_.segments) {
      if (seg.kind == Kind::Silence || seg.frames == 0) continue;
      if (spec_.clicks_per_sec > 0.0) {
        double t = 0.0;
        const double length = static_cast<double>(seg.frames) / timeline_.rate;
        for (;;) {
          // Draws the wait to the next click from an exponential distribution with mean 1 /
          // clicks_per_sec. At 0.3 per second, a draw of 0.5 gives 0.693 / 0.3, about 2.3 s.
          t += -std::log(1.0 - rng_.uniform()) / spec_.clicks_per_sec;
          if (t >= length) break;
          const auto len = timeline_.to_frames(rng_.between(0.001, 0.003));
          clicks_.push_back(Click{seg.start + timeline_.to_frames(t), std::max<std::uint64_t>(len, 1),
                                  rng_.between(0.1, 0.4) * (rng_.uniform() < 0.5 ? -1.0 : 1.0)});
        }
      }
      if (seg.kind == Kind::RunOut) {
        // Starts half an interval in, so an 8 s run-out has clicks at 0.9, 2.7, 4.5 and 6.3 s.
        // They are added even when random clicks are turned off.
        for (double t = kRunOutClickSecs / 2; t < static_cast<double>(seg.frames) / timeline_.rate; t += kRunOutClickSecs) {
          clicks_.push_back(Click{seg.start + timeline_.to_frames(t), timeline_.to_frames(0.002), 0.3});
        }
      }
    }
    // sample() needs start order: its cursor only advances, and its scan stops at the first click
    // that starts after the current frame.
    std::sort(clicks_.begin(), clicks_.end(), [](const Click& a, const Click& b) { return a.frame < b.frame; });
  }

  // Sums the weighted partials at their present phase and shapes them with a swell between 0.75
  // and 1.25 and a beat that falls from 1.0 towards 0.75. Here t is time in the recording, not in
  // the segment. It doesn't move the oscillators; sample() does that afterwards.
  double music(const Voice& voice, double t) {
    double s = 0.0;
    for (std::size_t p = 0; p < kPartials; ++p) s += voice.weight[p] * osc_sin_[p];
    const double motion = 1.0 + 0.25 * std::sin(kTwoPi * voice.motion_hz * t + voice.motion_phase);
    const double beat_pos = t * voice.beat_hz - std::floor(t * voice.beat_hz);
    const double beat = 0.75 + 0.25 * std::exp(-beat_pos / 0.2);
    return s * voice.scale * motion * beat;
  }

  // Turns each (cos, sin) pair by its per-frame angle using the angle addition formulas, which
  // saves a sine call per partial. Both new values need the old pair, hence the temporaries.
  void advance_oscillators(const Voice& voice) {
    for (std::size_t p = 0; p < kPartials; ++p) {
      const double c = osc_cos_[p] * voice.step_cos[p] - osc_sin_[p] * voice.step_sin[p];
      const double s = osc_sin_[p] * voice.step_cos[p] + osc_cos_[p] * voice.step_sin[p];
      osc_cos_[p] = c;
      osc_sin_[p] = s;
    }
  }

  // Repeated rotation lets rounding errors change the pairs' length, which would slowly alter the
  // loudness. Dividing by the length restores it to 1 and keeps the phase.
  void renormalise() {
    for (std::size_t p = 0; p < kPartials; ++p) {
      const double m = std::hypot(osc_cos_[p], osc_sin_[p]);
      osc_cos_[p] /= m;
      osc_sin_[p] /= m;
    }
  }

  void sample(const Segment& seg, std::uint64_t frame, double& l, double& r) {
    // Leaves both channels at zero and holds noise and oscillators still. A click running over
    // from the segment before is cut off here as well.
    if (seg.kind == Kind::Silence) return;
    const double t = static_cast<double>(frame) / timeline_.rate;
    const double into = static_cast<double>(frame - seg.start) / timeline_.rate;
    // Outside the lead-in the noise sits noise_db from the music: -16 with -44 gives -60 dB, an
    // amplitude of 0.001.
    const double noise_amp = db_to_amp(seg.kind == Kind::LeadIn ? seg.music_db : seg.music_db + spec_.noise_db);
    l = left_noise_.next() * noise_amp;
    r = right_noise_.next() * noise_amp;

    double m = 0.0;
    const Voice& voice = voices_[seg.voice];
    if (seg.kind == Kind::Music) {
      double gain = db_to_amp(seg.track.level_dbfs);
      const double length = static_cast<double>(seg.frames) / timeline_.rate;
      if (seg.track.fade_out && into > length - kFadeSecs) {
        // Falls linearly in dB from 0 to -60 over the last 4 s: in a 30 s track the music is 30 dB
        // down at 28 s. A track shorter than 4 s starts already part way down the slope.
        gain *= db_to_amp(-60.0 * (into - (length - kFadeSecs)) / kFadeSecs);
      }
      for (const double d : seg.track.dips) {
        // Only the music is muted; the groove noise stays. Later soft passages multiply the gain,
        // so they can't bring a dip back.
        if (into >= d && into < d + kDipSecs) gain = 0.0;
      }
      for (const GenSoftPassage& p : seg.track.soft_passages) {
        if (into >= p.at && into < p.at + p.secs) gain *= db_to_amp(-p.soft_db);
      }
      m = gain * music(voice, t);
    } else if (seg.kind == Kind::Pause && seg.soft_db != 0.0) {
      m = db_to_amp(seg.music_db - seg.soft_db) * music(voice, t);
    }
    // Runs for segments without audible music too, so the phase moves on through pauses and dips.
    advance_oscillators(voice);
    l += m;
    // The right channel gets the music about 0.9 dB lower, so the channels differ in more than
    // their noise.
    r += 0.9 * m;

    if (seg.kind == Kind::LeadIn && seg.thump && into < 0.15) {
      // A 35 Hz burst that decays with a 25 ms time constant. By the 0.15 s cut-off it has shrunk
      // to about 0.0025 of its strength, so stopping there leaves hardly a step.
      const double thump = 0.7 * std::sin(kTwoPi * 35.0 * into) * std::exp(-into / 0.025);
      l += thump;
      r += thump;
    }
    while (next_click_ < clicks_.size() && clicks_[next_click_].frame + clicks_[next_click_].length <= frame) ++next_click_;
    // Clicks may overlap, and a long one can hold the cursor while a later, shorter one has
    // already ended. The scan therefore adds up what is still sounding and skips the finished
    // ones.
    for (std::size_t c = next_click_; c < clicks_.size() && clicks_[c].frame <= frame; ++c) {
      const Click& click = clicks_[c];
      if (frame >= click.frame + click.length) continue;
      // Shapes the click as half a sine: zero at its first frame and the full amplitude half way
      // through.
      const double phase = static_cast<double>(frame - click.frame) / static_cast<double>(click.length);
      const double v = click.amp * std::sin(std::numbers::pi * phase);
      l += v;
      r += v;
    }
  }

  const RecordingSpec& spec_;
  const Timeline& timeline_;
  Rng rng_;
  Noise left_noise_;
  Noise right_noise_;
  std::vector<Voice> voices_;
  std::array<double, kPartials> osc_cos_{};
  std::array<double, kPartials> osc_sin_{};
  std::vector<Click> clicks_;
  std::size_t next_click_ = 0;
  std::size_t segment_ = 0;
};

void put16(std::string& out, std::uint32_t v, bool little) {
  if (little) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
  } else {
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
  }
}
void put32(std::string& out, std::uint32_t v, bool little) {
  if (little) {
    put16(out, v & 0xFFFF, true);
    put16(out, v >> 16, true);
  } else {
    put16(out, v >> 16, false);
    put16(out, v & 0xFFFF, false);
  }
}

// Writes the 80-bit big-endian float that AIFF uses for the sample rate. frexp gives a fraction in
// [0.5, 1), so the scaled mantissa has its top bit set, as the format's explicit integer bit
// requires. For 44100 the fraction is about 0.673 with exponent 16, stored as 16 - 1 + 16383 =
// 16398.
void put_extended(std::string& out, double v) {
  int exp = 0;
  const double frac = std::frexp(v, &exp);
  const auto mantissa = static_cast<std::uint64_t>(std::ldexp(frac, 64));
  put16(out, static_cast<std::uint32_t>(exp - 1 + 16383), false);
  put32(out, static_cast<std::uint32_t>(mantissa >> 32), false);
  put32(out, static_cast<std::uint32_t>(mantissa & 0xFFFFFFFFU), false);
}

// Builds all bytes up to the first sample. The caller must then write exactly `frames` frames in
// this layout, and a zero byte if the data length is odd.
std::string header(const RecordingSpec& recipe, std::uint64_t frames, std::uint16_t bits) {
  const std::uint16_t channels = recipe.channels;
  const std::uint32_t block = static_cast<std::uint32_t>(bits / 8 * channels);
  const std::uint64_t data64 = frames * block;
  // Chunk sizes are 32-bit fields. The margin below the maximum leaves room for the header bytes
  // that are added to the data size.
  if (data64 > 0xFFFFFF00ULL) throw std::runtime_error("generated recording too long for its container");
  const auto data = static_cast<std::uint32_t>(data64);
  const std::uint32_t pad = data % 2;
  std::string h;
  switch (recipe.container) {
    case GenContainer::Wav:
    case GenContainer::WavExtensible: {
      const bool ext = recipe.container == GenContainer::WavExtensible;
      const bool is_float = recipe.samples == GenSamples::Float32;
      // Non-PCM formats carry the (empty) extension size field.
      const std::uint32_t fmt_size = ext ? 40 : is_float ? 18 : 16;
      h += "RIFF";
      // The RIFF size leaves out its own 8-byte header but includes the pad byte, which the data
      // chunk's size does not. For 1000 frames of 16-bit stereo PCM it is 4 + 24 + 4008 = 4036.
      put32(h, 4 + (8 + fmt_size) + (8 + data + pad), true);
      h += "WAVEfmt ";
      put32(h, fmt_size, true);
      const std::uint32_t code = is_float ? 3 : 1;
      put16(h, ext ? 0xFFFE : code, true);
      put16(h, channels, true);
      put32(h, recipe.sample_rate, true);
      put32(h, recipe.sample_rate * block, true);
      put16(h, block, true);
      put16(h, bits, true);
      if (is_float && !ext) put16(h, 0, true);
      if (ext) {
        put16(h, 22, true);
        put16(h, bits, true);
        put32(h, channels == 2 ? 3 : 4, true);
        put16(h, code, true);
        // The length is given explicitly because the literal starts with a zero byte and would
        // otherwise end at once. With the 2-byte code before it, it completes the 16-byte format
        // identifier.
        h += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
      }
      h += "data";
      put32(h, data, true);
      return h;
    }
    case GenContainer::Aiff:
    case GenContainer::AifcNone:
    case GenContainer::AifcSowt: {
      const bool aifc = recipe.container != GenContainer::Aiff;
      std::string comm;
      put16(comm, channels, false);
      put32(comm, static_cast<std::uint32_t>(frames), false);
      put16(comm, bits, false);
      put_extended(comm, recipe.sample_rate);
      if (aifc) {
        comm += recipe.container == GenContainer::AifcSowt ? "sowt" : "NONE";
        // A length byte, 14 characters and a closing zero make 16 bytes, which keeps the COMM
        // chunk at an even size.
        comm += std::string("\x0Enot compressed\x00", 16);
      }
      std::string body = aifc ? "AIFC" : "AIFF";
      if (aifc) {
        body += "FVER";
        put32(body, 4, false);
        put32(body, 0xA2805140U, false);
      }
      body += "COMM";
      put32(body, static_cast<std::uint32_t>(comm.size()), false);
      body += comm;
      body += "SSND";
      // The 8 extra bytes are the offset and block size fields that follow, both zero.
      put32(body, 8 + data, false);
      put32(body, 0, false);
      put32(body, 0, false);
      h = "FORM";
      // Counts the samples and pad byte that the caller has yet to write.
      put32(h, static_cast<std::uint32_t>(body.size() + data + pad), false);
      return h + body;
    }
  }
  return h;
}

}  // namespace

GenSide typical_side(const std::vector<double>& track_secs) {
  GenSide side;
  for (std::size_t i = 0; i < track_secs.size(); ++i) {
    GenTrack t;
    t.secs = track_secs[i];
    t.level_dbfs = -16.0 + 3.0 * std::sin(static_cast<double>(i) * 1.7);  // -19 to -13
    side.tracks.push_back(t);
  }
  return side;
}

GenSide soft_passage_side(const std::vector<double>& track_secs, double pause_db, double passage_db) {
  GenSide side = typical_side(track_secs);
  // Overrides the varied levels of typical_side, so that the soft pause and the soft passage are
  // measured against the same music level.
  for (GenTrack& t : side.tracks) t.level_dbfs = -16.0;
  side.pauses = {GenPause{2.5, pause_db}};
  // With fewer than two tracks there is no passage. The single pause entry means that pauses after
  // the first are the default groove ones.
  if (side.tracks.size() > 1) side.tracks[1].soft_passages = {GenSoftPassage{kPassageAt, 1.5, passage_db}};
  return side;
}

// Recipes with unsupported channels or float samples outside WAV are refused before the file is
// opened, so an existing file at that path is left as it was.
RecordingTruth write_recording(const RecordingSpec& recipe, const std::filesystem::path& path) {
  if (recipe.channels != 1 && recipe.channels != 2) throw std::runtime_error("the generator writes mono or stereo");
  const bool is_float = recipe.samples == GenSamples::Float32;
  if (is_float && recipe.container != GenContainer::Wav && recipe.container != GenContainer::WavExtensible) {
    throw std::runtime_error("float samples are written to WAV only");
  }
  const std::uint16_t bits = recipe.samples == GenSamples::Int16 ? 16 : recipe.samples == GenSamples::Int24 ? 24 : 32;
  const bool little = recipe.container == GenContainer::Wav || recipe.container == GenContainer::WavExtensible ||
                      recipe.container == GenContainer::AifcSowt;

  RecordingTruth truth;
  Timeline timeline;
  // Must be set before segments are added, since their lengths are converted to frames with it.
  timeline.rate = recipe.sample_rate;
  for (const GenSide& side : recipe.sides) {
    // The break goes in before a side only when another precedes it, and it belongs to neither
    // side's truth.
    if (!truth.sides.empty()) timeline.add(Kind::Silence, recipe.side_break_secs, -16.0);
    truth.sides.push_back(timeline.add_side(side));
  }
  truth.sample_rate = recipe.sample_rate;
  truth.channels = recipe.channels;
  truth.bits = bits;
  truth.is_float = is_float;
  truth.frames = timeline.frames;
  truth.duration_secs = static_cast<double>(timeline.frames) / recipe.sample_rate;

  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("could not create " + path.string());
  out << header(recipe, timeline.frames, bits);

  Renderer renderer(recipe, timeline);
  std::vector<double> samples;
  std::string bytes;
  const double full = std::ldexp(1.0, bits - 1);
  double peak = 0.0;
  for (std::uint64_t first = 0; first < timeline.frames; first += kBlockFrames) {
    const std::uint64_t count = std::min(kBlockFrames, timeline.frames - first);
    renderer.render(first, count, samples);
    bytes.clear();
    for (const double x : samples) {
      if (is_float) {
        const auto f = static_cast<float>(x);
        // Float samples are not clamped, so the peak can exceed 1.0.
        peak = std::max(peak, static_cast<double>(std::fabs(f)));
        put32(bytes, std::bit_cast<std::uint32_t>(f), true);
        continue;
      }
      // The integer range is lopsided: in 16 bits -1.0 becomes -32768, while 1.0 would become
      // 32768 and is held to 32767. The peak is taken after this step, so it describes the stored
      // samples.
      const double v = std::clamp(std::round(x * full), -full, full - 1.0);
      peak = std::max(peak, std::fabs(v) / full);
      // Goes through a signed integer because converting a negative double straight to unsigned is
      // undefined. This way -1 becomes 0xFFFFFFFF, and its low bytes are the two's complement
      // sample.
      const auto u = static_cast<std::uint32_t>(static_cast<std::int32_t>(v));
      if (bits == 16) {
        put16(bytes, u & 0xFFFF, little);
      } else if (little) {
        bytes += static_cast<char>(u & 0xFF);
        bytes += static_cast<char>((u >> 8) & 0xFF);
        bytes += static_cast<char>((u >> 16) & 0xFF);
      } else {
        bytes += static_cast<char>((u >> 16) & 0xFF);
        bytes += static_cast<char>((u >> 8) & 0xFF);
        bytes += static_cast<char>(u & 0xFF);
      }
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // Needed only for 24-bit mono with an odd frame count, such as 1001 frames making 3003 bytes. It
  // must agree with the pad counted in header().
  if ((timeline.frames * (bits / 8U) * recipe.channels) % 2 == 1) out.put('\0');
  // Closing flushes the buffer, so a late write failure shows up in the check below.
  out.close();
  if (!out) throw std::runtime_error("could not write " + path.string());
  truth.peak = peak;
  return truth;
}

// The ordered JSON type keeps keys in the order they are inserted, which makes the text stable and
// easy to compare. A side without hidden audio gets null, not a missing key.
std::string truth_json(const RecordingTruth& truth) {
  using nlohmann::ordered_json;
  const auto span = [](const TimeSpan& s) { return ordered_json{{"start", s.start}, {"end", s.end}}; };
  ordered_json sides = ordered_json::array();
  for (const SideTruth& side : truth.sides) {
    ordered_json tracks = ordered_json::array();
    for (const TimeSpan& t : side.tracks) tracks.push_back(span(t));
    ordered_json pauses = ordered_json::array();
    for (std::size_t i = 0; i < side.pauses.size(); ++i) {
      ordered_json p = span(side.pauses[i]);
      // Relies on soft_pauses running parallel to pauses; add_side appends to both together.
      p["soft"] = side.soft_pauses[i];
      pauses.push_back(p);
    }
    sides.push_back(ordered_json{{"start", side.start},
                                 {"needle_drop", side.needle_drop},
                                 {"tracks", tracks},
                                 {"pauses", pauses},
                                 {"hidden", side.hidden ? span(*side.hidden) : ordered_json(nullptr)},
                                 {"run_out", span(side.run_out)},
                                 {"end", side.end}});
  }
  const ordered_json doc{{"sample_rate", truth.sample_rate}, {"channels", truth.channels},
                         {"bits", truth.bits},               {"float", truth.is_float},
                         {"frames", truth.frames},           {"duration_secs", truth.duration_secs},
                         {"peak", truth.peak},               {"sides", sides}};
  return doc.dump(2) + "\n";
}

void write_truth_file(const RecordingTruth& truth, const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << truth_json(truth);
  out.close();
  // One check covers opening, writing and flushing, because a failed open leaves the stream in an
  // error state that closing does not clear.
  if (!out) throw std::runtime_error("could not write " + path.string());
}

}  // namespace varnalo::test
