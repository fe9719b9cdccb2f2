// Export benchmark: a generated 45-minute album exported as FLAC (verification on) against
// the reference pipeline run in the same process tree: the tracks cut with sox, then
// encoded with flac -V at the same settings, in parallel over all processors.
// Prints the time ratio, the size ratio and where the export's time goes.
//
//   bench_export [--minutes M] [--format 44.1/16|96/24|both] [--work DIR]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/export/flac_encoder.h"
#include "core/export/flac_out.h"
#include "core/export/md5.h"
#include "core/export/run.h"
#include "core/export/samples.h"
#include "core/export/verify.h"
#include "core/template.h"

namespace {

namespace stdfs = std::filesystem;
using namespace varnalo::core;
using namespace varnalo::core::export_;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Format {
  uint32_t rate;
  uint16_t bits;
  const char* name;
};

// A side as a WAV file: tones that drift, a little noise, and a short near-silent gap
// between tracks, so the encoder sees something like music.
void write_side(const stdfs::path& path, const Format& f, uint64_t frames, uint32_t seed) {
  const uint16_t channels = 2;
  const int width = f.bits / 8;
  const uint64_t data = frames * channels * static_cast<uint64_t>(width);
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) throw std::runtime_error("can't write " + path.string());
  auto put = [&](uint64_t v, int n) {
    for (int i = 0; i < n; ++i) std::fputc(static_cast<int>((v >> (8 * i)) & 0xFF), out);
  };
  std::fwrite("RIFF", 1, 4, out);
  put(36 + data, 4);
  std::fwrite("WAVEfmt ", 1, 8, out);
  put(16, 4);
  put(1, 2);
  put(channels, 2);
  put(f.rate, 4);
  put(uint64_t{f.rate} * channels * static_cast<uint64_t>(width), 4);
  put(channels * static_cast<uint64_t>(width), 2);
  put(f.bits, 2);
  std::fwrite("data", 1, 4, out);
  put(data, 4);

  std::mt19937_64 rng(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  const double full = std::ldexp(1.0, f.bits - 1) - 1;
  std::vector<uint8_t> buf;
  buf.reserve(1 << 20);
  double phase[4] = {0, 0, 0, 0};
  const double base[4] = {110.0, 220.0 * 1.5, 440.0 * 1.25, 55.0};
  double hiss = 0;
  for (uint64_t i = 0; i < frames; ++i) {
    double t = static_cast<double>(i) / f.rate;
    double env = 0.5 + 0.5 * std::sin(t * 0.7);
    double v = 0;
    for (int k = 0; k < 4; ++k) {
      double freq = base[k] * (1.0 + 0.02 * std::sin(t * (0.1 + 0.05 * k)));
      phase[k] += 2 * M_PI * freq / f.rate;
      v += 0.18 * std::sin(phase[k]);
    }
    hiss = 0.9 * hiss + 0.1 * noise(rng);
    for (int c = 0; c < channels; ++c) {
      double s = env * v * (c == 0 ? 1.0 : 0.9) + 0.01 * hiss + 0.002 * noise(rng);
      auto q = static_cast<int32_t>(std::lround(std::clamp(s, -1.0, 1.0) * full));
      auto u = static_cast<uint32_t>(q);
      for (int b = 0; b < width; ++b) buf.push_back(static_cast<uint8_t>(u >> (8 * b)));
    }
    if (buf.size() >= (1 << 20) - 16) {
      std::fwrite(buf.data(), 1, buf.size(), out);
      buf.clear();
    }
  }
  std::fwrite(buf.data(), 1, buf.size(), out);
  std::fclose(out);
}

uint64_t tree_size(const stdfs::path& root, const std::string& ext) {
  uint64_t total = 0;
  for (const auto& e : stdfs::recursive_directory_iterator(root)) {
    if (e.is_regular_file() && e.path().extension() == ext) total += e.file_size();
  }
  return total;
}

int run(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  if (rc != 0) throw std::runtime_error("command failed: " + cmd);
  return rc;
}

std::string quote(const stdfs::path& p) { return fmt::format("'{}'", p.string()); }

// Times the stages of one track on one thread: reading, MD5, the whole FLAC write, and
// verification; encoding is what the write costs beyond reading and MD5.
void stage_breakdown(const TrackJob& job) {
  auto t0 = Clock::now();
  {
    auto src = open_track_source(job.source, job.start_frame, job.end_frame, job.gain, job.ordinal);
    for (;;) {
      auto b = read_track_block(*src, kTrackBlockFrames);
      if (!b || b->is_end()) break;
    }
  }
  double read = seconds_since(t0);

  t0 = Clock::now();
  {
    auto src = open_track_source(job.source, job.start_frame, job.end_frame, job.gain, job.ordinal);
    detail::Md5 md5;
    std::vector<uint8_t> bytes;
    for (;;) {
      auto b = read_track_block(*src, kTrackBlockFrames);
      if (!b || b->is_end()) break;
      const auto& s = std::get<audio::SampleBlock::Int>(b->value).samples;
      const size_t width = job.out_bits / 8u;
      bytes.resize(s.size() * width);
      for (size_t i = 0; i < s.size(); ++i) std::memcpy(&bytes[i * width], &s[i], width);
      md5.update(bytes);
    }
    (void)md5.finish();
  }
  double read_md5 = seconds_since(t0);

  t0 = Clock::now();
  {
    auto src = open_track_source(job.source, job.start_frame, job.end_frame, job.gain, job.ordinal);
    auto blocks = flac_metadata_blocks(job.tags, std::nullopt);
    auto w = start_flac(job.path, job.temp_path, job.sample_rate, job.channels, job.out_bits, *blocks);
    for (;;) {
      auto b = read_track_block(*src, kTrackBlockFrames);
      if (!b || b->is_end()) break;
      (void)write_flac_samples(*w, std::get<audio::SampleBlock::Int>(b->value).samples);
    }
    (void)finish_flac(*w);
  }
  double write = seconds_since(t0);

  t0 = Clock::now();
  auto v = verify_track(job, true);
  double verify = seconds_since(t0);
  if (!v) fmt::print("  (verification of the probe track failed: {})\n", v.error());
  stdfs::remove(job.temp_path);

  const double total = write + verify;
  fmt::print("  one track, one thread ({:.1f} s of audio): read {:.2f} s, MD5 {:.2f} s, "
             "encode+write {:.2f} s, verify (decode, re-read, compare) {:.2f} s\n",
             static_cast<double>(job.end_frame - job.start_frame) / job.sample_rate, read,
             read_md5 - read, write - read_md5, verify);
  fmt::print("  shares of write+verify: read {:.0f}%, MD5 {:.0f}%, encode {:.0f}%, verify {:.0f}%\n",
             100 * read / total, 100 * (read_md5 - read) / total,
             100 * (write - read_md5) / total, 100 * verify / total);
}

void bench(const Format& f, double minutes, const stdfs::path& work) {
  fmt::print("== {} , {:.0f}-minute album ==\n", f.name, minutes);
  stdfs::path root = work / fmt::format("{}-{}", f.rate, f.bits);
  stdfs::remove_all(root);
  stdfs::create_directories(root);

  // Two sides, ten tracks of unequal lengths each.
  const uint64_t side_frames = static_cast<uint64_t>(minutes * 60 / 2 * f.rate);
  Release release;
  release.discogs_id = 1;
  release.title = "Bench Album";
  release.artist = "Bench Artist";
  release.year = 2024;
  AnalysisReport report;
  std::vector<std::pair<uint64_t, uint64_t>> ranges;  // per track, for the reference cut
  std::vector<stdfs::path> sources;
  auto t0 = Clock::now();
  for (int s = 0; s < 2; ++s) {
    stdfs::path src = root / fmt::format("side {}.wav", s == 0 ? 'A' : 'B');
    write_side(src, f, side_frames, static_cast<uint32_t>(s + 1));
    audio::AudioInfo info{audio::Container::Wav, f.rate, 2, f.bits, audio::SampleFormat::Int, side_frames};
    report.files.push_back({src, info, {}, {}, 0.01, 0, 0});
    SideReport side;
    side.side = s == 0 ? "A" : "B";
    side.disc = 1;
    side.file_index = static_cast<size_t>(s);
    side.start_frame = 0;
    side.end_frame = side_frames;
    const int tracks = 10;
    double weights = 0;
    for (int k = 0; k < tracks; ++k) weights += 1.0 + 0.1 * k;
    uint64_t at = 0;
    for (int k = 0; k < tracks; ++k) {
      uint64_t len = k + 1 == tracks ? side_frames - at
                                     : static_cast<uint64_t>(static_cast<double>(side_frames) * (1.0 + 0.1 * k) / weights);
      TrackReport t;
      t.track_index = release.tracks.size();
      t.start_frame = at;
      t.end_frame = at + len;
      side.tracks.push_back(t);
      ranges.emplace_back(at, at + len);
      sources.push_back(src);
      release.tracks.push_back({fmt::format("{}{}", side.side, k + 1), fmt::format("Track {}", k + 1),
                                std::nullopt, std::nullopt, std::nullopt, {}});
      at += len;
    }
    report.sides.push_back(side);
  }
  fmt::print("  generated in {:.1f} s\n", seconds_since(t0));

  // Warm the page cache for both contenders alike.
  for (const auto& file : report.files) run("cat " + quote(file.path) + " > /dev/null");

  ExportOptions options;
  options.output_dir = root / "ours";
  options.template_ = *parse_template("{albumartist}/{year} - {album}/{discprefix}{track} {title}.{ext}");
  options.flac = true;
  t0 = Clock::now();
  auto summary = export_tracks(report, release, options);
  double ours = seconds_since(t0);
  if (!summary) throw std::runtime_error(summary.error().message());

  stdfs::path ref = root / "reference";
  stdfs::create_directories(ref);
  std::string cuts, encodes;
  for (size_t i = 0; i < ranges.size(); ++i) {
    stdfs::path wav = ref / fmt::format("{:02}.wav", i + 1);
    cuts += fmt::format("sox {} -t wavpcm {} trim {}s ={}s\n", quote(sources[i]), quote(wav), ranges[i].first,
                        ranges[i].second);
    encodes += wav.string() + "\n";
  }
  stdfs::path cut_list = root / "cuts.txt", enc_list = root / "encodes.txt";
  std::FILE* cf = std::fopen(cut_list.c_str(), "w");
  std::fputs(cuts.c_str(), cf);
  std::fclose(cf);
  std::FILE* ef = std::fopen(enc_list.c_str(), "w");
  std::fputs(encodes.c_str(), ef);
  std::fclose(ef);
  t0 = Clock::now();
  run(fmt::format("xargs -d '\\n' -P $(nproc) -I CMD sh -c CMD < {}", quote(cut_list)));
  double cut_time = seconds_since(t0);
  auto t1 = Clock::now();
  run(fmt::format("xargs -d '\\n' -P $(nproc) -n 1 flac -s -f -V -b 4096 -m -l 10 -q 15 -A 'tukey(0.4)' < {}",
                  quote(enc_list)));
  double enc_time = seconds_since(t1);
  double reference = seconds_since(t0);

  uint64_t our_size = tree_size(options.output_dir, ".flac");
  uint64_t ref_size = tree_size(ref, ".flac");
  fmt::print("  export_tracks: {:.2f} s for {} tracks\n", ours, summary->tracks.size());
  fmt::print("  reference:     {:.2f} s (sox cut {:.2f} s + flac -V {:.2f} s)\n", reference, cut_time,
             enc_time);
  fmt::print("  time ratio ours/reference: {:.3f} (target: at most 1)\n", ours / reference);
  fmt::print("  size ratio ours/reference: {:.4f} ({} vs {} bytes; target: within 1%)\n",
             static_cast<double>(our_size) / static_cast<double>(ref_size), our_size, ref_size);

  // One mid-length track taken apart stage by stage.
  TrackJob probe;
  probe.source = sources[5];
  probe.path = root / "probe.flac";
  probe.temp_path = root / ".probe.flac.part.flac";
  probe.start_frame = ranges[5].first;
  probe.end_frame = ranges[5].second;
  probe.gain = {GainSpec::kUnchanged, f.bits, 1.0};
  probe.sample_rate = f.rate;
  probe.channels = 2;
  probe.ordinal = 1;
  probe.out_bits = f.bits;
  stage_breakdown(probe);
  stdfs::remove_all(root);
}

}  // namespace

int main(int argc, char** argv) {
  double minutes = 45;
  std::string which = "both";
  stdfs::path work = stdfs::temp_directory_path() / "varnalo-bench-export";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--minutes") minutes = std::stod(argv[i + 1]);
    else if (a == "--format") which = argv[i + 1];
    else if (a == "--work") work = argv[i + 1];
  }
  fmt::print("processors: {}\n", std::thread::hardware_concurrency());
  try {
    if (which == "both" || which == "44.1/16") bench({44100, 16, "44.1 kHz / 16-bit"}, minutes, work);
    if (which == "both" || which == "96/24") bench({96000, 24, "96 kHz / 24-bit"}, minutes, work);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_export: %s\n", e.what());
    return 1;
  }
  stdfs::remove_all(work);
  return 0;
}
