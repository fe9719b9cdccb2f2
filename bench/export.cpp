// Export benchmark: generated albums of 4 and 12 tracks exported as FLAC (verification on)
// against the reference pipeline in the same run: one process per track, all at once, each
// cutting its track with sox and encoding it with flac -V at the same settings. Both run on
// all processors and again on two (the affinity mask, as taskset sets it, which the
// children inherit). Prints the time and size ratios and the export's peak memory.
//
//   bench_export [--minutes M] [--format 44.1/16|96/24|both] [--runs N] [--work DIR] [--stages]
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/base/memory.h"
#include "core/base/threads.h"
#include "core/export/flac_encoder.h"
#include "core/export/flac_runs.h"
#include "core/export/md5.h"
#include "core/export/run.h"
#include "core/export/sample_loops.h"
#include "core/export/samples.h"
#include "core/export/verify.h"
#include "core/export/write_track.h"
#include "core/template.h"

namespace {

namespace stdfs = std::filesystem;
using namespace varnalo::core;
using namespace varnalo::core::export_;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One sample format to measure. `bits` must be a whole number of bytes, as write_side takes bits /
// 8 for the sample width; `name` is only printed.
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
  // An 11-minute side at 96 kHz and 24 bits has 63,360,000 frames of 6 bytes, so 380,160,000 bytes
  // of samples.
  const uint64_t data = frames * channels * static_cast<uint64_t>(width);
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) throw std::runtime_error("can't write " + path.string());
  // Writes the low `n` bytes of `v`, lowest first, the byte order WAV headers use.
  auto put = [&](uint64_t v, int n) {
    for (int i = 0; i < n; ++i) std::fputc(static_cast<int>((v >> (8 * i)) & 0xFF), out);
  };
  std::fwrite("RIFF", 1, 4, out);
  // The RIFF size leaves out its own 8 bytes: the header is 44 bytes long, so 36 of them count,
  // plus the samples.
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

  // A fixed seed makes a side repeatable; make_album passes 1 and 2, so the two sides get
  // different noise.
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  // The largest positive sample: 32767 for 16 bits, 8388607 for 24.
  const double full = std::ldexp(1.0, f.bits - 1) - 1;
  std::vector<uint8_t> buf;
  buf.reserve(1 << 20);
  // Each tone keeps a running phase because its frequency drifts: adding a small step per frame
  // keeps the wave continuous, where a sine of frequency times time would be bent further and
  // further by the drift as the time grows.
  double phase[4] = {0, 0, 0, 0};
  const double base[4] = {110.0, 220.0 * 1.5, 440.0 * 1.25, 55.0};
  double hiss = 0;
  for (uint64_t i = 0; i < frames; ++i) {
    double t = static_cast<double>(i) / f.rate;
    // Swings between 0 and 1 about every 9 s, so the tones fade out and return while the noise
    // stays.
    double env = 0.5 + 0.5 * std::sin(t * 0.7);
    double v = 0;
    for (int k = 0; k < 4; ++k) {
      double freq = base[k] * (1.0 + 0.02 * std::sin(t * (0.1 + 0.05 * k)));
      phase[k] += 2 * M_PI * freq / f.rate;
      v += 0.18 * std::sin(phase[k]);
    }
    // A one-pole low-pass over white noise, shared by both channels; the line that forms each
    // sample adds a little separate noise, so the right channel is not just a scaled copy of the
    // left.
    hiss = 0.9 * hiss + 0.1 * noise(rng);
    for (int c = 0; c < channels; ++c) {
      double s = env * v * (c == 0 ? 1.0 : 0.9) + 0.01 * hiss + 0.002 * noise(rng);
      // The four tones reach 0.72 at most, and the clamp catches a rare large noise value before
      // it could overflow the sample width.
      auto q = static_cast<int32_t>(std::lround(std::clamp(s, -1.0, 1.0) * full));
      // Unsigned, so that the shifts below take the two's complement bytes: -1 at 16 bits becomes
      // FF FF.
      auto u = static_cast<uint32_t>(q);
      for (int b = 0; b < width; ++b) buf.push_back(static_cast<uint8_t>(u >> (8 * b)));
    }
    // A frame adds at most 6 bytes, so flushing 16 bytes before the reserved size keeps the buffer
    // from ever growing.
    if (buf.size() >= (1 << 20) - 16) {
      std::fwrite(buf.data(), 1, buf.size(), out);
      buf.clear();
    }
  }
  std::fwrite(buf.data(), 1, buf.size(), out);
  std::fclose(out);
}

// Walks subfolders too, since the export's template puts its tracks in folders. `ext` includes the
// dot, and so leaves out the WAV and log files beside the reference's FLAC files.
uint64_t tree_size(const stdfs::path& root, const std::string& ext) {
  uint64_t total = 0;
  for (const auto& e : stdfs::recursive_directory_iterator(root)) {
    if (e.is_regular_file() && e.path().extension() == ext) total += e.file_size();
  }
  return total;
}

// A command that fails throws, so its time is never reported as a result; the value returned is
// therefore 0.
int run(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  if (rc != 0) throw std::runtime_error("command failed: " + cmd);
  return rc;
}

// The sources have a space in their names ("side A.wav"), which the shell would split without the
// quotes.
std::string quote(const stdfs::path& p) { return fmt::format("'{}'", p.string()); }

// User and system time together, so work done in the kernel, such as reading and writing files,
// counts as well.
double cpu_seconds(const struct rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Times the stages of one track on one thread: reading, MD5, encoding (the runs, without
// writing), the whole write_track, and a verification of the whole file; MD5 and encoding
// are what they cost beyond reading.
void stage_breakdown(const TrackJob& job) {
  // Each stage opens the track anew and sits in a block of its own, so the source is also closed
  // before the clock is read. This first pass only reads; its time is later taken off the MD5 and
  // encoding passes, which must read the same blocks.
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
    auto md5 = detail::Md5::start();
    if (!md5) {
      fmt::print("  (no MD5: {})\n", md5.error());
      return;
    }
    std::vector<uint8_t> bytes;
    // Two bytes a sample up to 16 bits, three above: the packed form that is hashed.
    const uint32_t width = job.out_bits <= 16 ? 2u : 3u;
    for (;;) {
      auto b = read_track_block(*src, kTrackBlockFrames);
      if (!b || b->is_end()) break;
      const auto& s = std::get<audio::SampleBlock::Int>(b->value).samples;
      const size_t size = s.size() * width;
      bytes.resize(size + 1);  // the packing's byte of slack
      detail::pack_le_samples(s, width, bytes.data());
      // Only the packed samples are hashed; the byte of slack at the end of the buffer is left
      // out.
      md5->update(std::span<const uint8_t>(bytes).first(size));
    }
    (void)md5->finish();
  }
  double read_md5 = seconds_since(t0);

  t0 = Clock::now();
  {
    auto src = open_track_source(job.source, job.start_frame, job.end_frame, job.gain, job.ordinal);
    // Counts FLAC frames, not samples: each block read moves it on by the number of encoder blocks
    // that fit in it. A shorter last block does no harm, as no run follows it.
    uint64_t first_frame = 0;
    for (;;) {
      auto b = read_track_block(*src, kTrackBlockFrames);
      if (!b || b->is_end()) break;
      const auto& s = std::get<audio::SampleBlock::Int>(b->value).samples;
      (void)detail::encode_run(job.sample_rate, job.channels, job.out_bits, first_frame, s);
      first_frame += kTrackBlockFrames / detail::kFlacBlockSize;
    }
  }
  double encode = seconds_since(t0);
  // The whole job as the export writes it (MD5, encoding, writing, verification by runs).
  ExportOptions flac_options;
  flac_options.flac = true;
  // This write leaves its file at temp_path, which verify_track then reads, so the two must stay
  // in this order. The file is removed afterwards because the next write_track creates it
  // exclusively.
  t0 = Clock::now();
  (void)write_track(job, flac_options, std::nullopt);
  double whole_write = seconds_since(t0);

  t0 = Clock::now();
  auto v = verify_track(job, true);
  double verify = seconds_since(t0);
  if (!v) fmt::print("  (verification of the probe track failed: {})\n", v.error().message());
  stdfs::remove(job.temp_path);

  // The whole job as the export runs it, every run on this thread, against the reference
  // tools on the same track, both held to one processor.
  cpu_set_t saved;
  // The mask is saved here and put back after both measurements. The one processor kept is the
  // first the process may use, and the shell with its sox and flac inherits it.
  sched_getaffinity(0, sizeof saved, &saved);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &saved)) {
      CPU_SET(c, &one);
      break;
    }
  }
  sched_setaffinity(0, sizeof one, &one);
  // Processor time is used here, not elapsed time, so waiting for the disk or for other processes
  // doesn't count. The figures are running totals, hence a reading before and after each side:
  // SELF covers this process with all its threads, CHILDREN the finished commands it has waited
  // for.
  struct rusage self0 {}, self1 {}, kids0 {}, kids1 {};
  getrusage(RUSAGE_SELF, &self0);
  auto whole = write_track(job, flac_options, std::nullopt);
  getrusage(RUSAGE_SELF, &self1);
  double ours = cpu_seconds(self1) - cpu_seconds(self0);
  if (!whole) fmt::print("  (the probe track failed: {})\n", whole.error().message());
  stdfs::path wav = job.temp_path.parent_path() / "probe.wav";
  getrusage(RUSAGE_CHILDREN, &kids0);
  // sox takes the start in samples and, after the "=", the end as a position in the source and not
  // as a length; start_frame and end_frame therefore go in unchanged.
  run(fmt::format("sox -V1 {} -t wavpcm {} trim {}s ={}s && flac -s -f -V -b 4096 -m -l 10 -q 15 -A 'tukey(0.4)' {}",
                  quote(job.source), quote(wav), job.start_frame, job.end_frame, quote(wav)));
  getrusage(RUSAGE_CHILDREN, &kids1);
  double reference = cpu_seconds(kids1) - cpu_seconds(kids0);
  sched_setaffinity(0, sizeof saved, &saved);
  stdfs::remove(job.temp_path);
  fmt::print("  one track on one processor, processor time: write_track {:.2f} s, sox trim + flac -V {:.2f} s\n", ours,
             reference);

  // The encoding pass already contains one read, so this sum is read + MD5 + encode + verify. With
  // passes of 0.2 s (read), 0.5 s (read and MD5), 1.2 s (read and encode) and 0.8 s (verify), the
  // total is 1.2 + 0.3 + 0.8 = 2.3 s, and the shares are 9, 13, 43 and 35%.
  const double total = encode + (read_md5 - read) + verify;
  fmt::print("  one track, one thread ({:.1f} s of audio): read {:.2f} s, MD5 {:.2f} s, "
             "encode {:.2f} s, verify (decode, re-read, compare) {:.2f} s; write_track {:.2f} s\n",
             static_cast<double>(job.end_frame - job.start_frame) / job.sample_rate, read,
             read_md5 - read, encode - read, verify, whole_write);
  fmt::print("  shares of read+MD5+encode+verify: read {:.0f}%, MD5 {:.0f}%, encode {:.0f}%, verify {:.0f}%\n",
             100 * read / total, 100 * (read_md5 - read) / total, 100 * (encode - read) / total,
             100 * verify / total);
}

// A generated album in two forms: report and release for the export, ranges and sources for the
// reference. `ranges`, `sources` and `release.tracks` run in parallel, one entry per track across
// both sides, and must be filled together.
struct Album {
  AnalysisReport report;
  Release release;
  std::vector<std::pair<uint64_t, uint64_t>> ranges;  // per track, for the reference cut
  std::vector<stdfs::path> sources;
};

// Two sides of minutes / 2 each, `tracks` / 2 tracks of unequal lengths on each.
Album make_album(const Format& f, double minutes, int tracks, const stdfs::path& root) {
  Album a;
  const uint64_t side_frames = static_cast<uint64_t>(minutes * 60 / 2 * f.rate);
  a.release.discogs_id = 1;
  a.release.title = "Bench Album";
  a.release.artist = "Bench Artist";
  a.release.year = 2024;
  for (int s = 0; s < 2; ++s) {
    stdfs::path src = root / fmt::format("side {}.wav", s == 0 ? 'A' : 'B');
    // A side already there is reused, so the 12-track album is cut from the same files as the
    // 4-track one. The name doesn't carry the length, which holds because bench deletes the folder
    // at its end.
    if (!stdfs::exists(src)) write_side(src, f, side_frames, static_cast<uint32_t>(s + 1));
    // Filled in by hand and not read from the file, so it must agree with what write_side writes:
    // two channels of integer samples.
    audio::AudioInfo info{audio::Container::Wav, f.rate, 2, f.bits, audio::SampleFormat::Int, side_frames};
    a.report.files.push_back({src, info, {}, {}, 0.01, 0, 0});
    SideReport side;
    side.side = s == 0 ? "A" : "B";
    side.disc = 1;
    side.file_index = static_cast<size_t>(s);
    side.start_frame = 0;
    side.end_frame = side_frames;
    const int per_side = tracks / 2;
    double weights = 0;
    // Track k weighs 1.0 + 0.1k. With two on a side the weights add up to 2.1, and of 29,106,000
    // frames (11 minutes at 44.1 kHz) the first gets about 13.86 million and the second the rest.
    for (int k = 0; k < per_side; ++k) weights += 1.0 + 0.1 * k;
    uint64_t at = 0;
    for (int k = 0; k < per_side; ++k) {
      // The last track takes what is left, so rounding down the others leaves no frames over and
      // the side ends exactly at side_frames.
      uint64_t len = k + 1 == per_side
                         ? side_frames - at
                         : static_cast<uint64_t>(static_cast<double>(side_frames) * (1.0 + 0.1 * k) / weights);
      TrackReport t;
      // The index the release track is about to get, so this must be read before the push_back to
      // release.tracks below. It runs on across the sides: the first track of side B follows the
      // last of side A.
      t.track_index = a.release.tracks.size();
      t.start_frame = at;
      t.end_frame = at + len;
      side.tracks.push_back(t);
      a.ranges.emplace_back(at, at + len);
      a.sources.push_back(src);
      a.release.tracks.push_back({fmt::format("{}{}", side.side, k + 1), fmt::format("Track {}", k + 1),
                                  std::nullopt, std::nullopt, std::nullopt, {}});
      at += len;
    }
    a.report.sides.push_back(side);
  }
  return a;
}

// The album's second track (a long one) as a job of its own.
TrackJob probe_job(const Album& a, const Format& f, const stdfs::path& dir) {
  TrackJob job;
  job.source = a.sources[1];
  job.path = dir / "probe.flac";
  job.temp_path = dir / ".probe.flac.part";
  job.start_frame = a.ranges[1].first;
  job.end_frame = a.ranges[1].second;
  job.gain = {GainSpec::kUnchanged, f.bits, 1.0};
  job.sample_rate = f.rate;
  job.channels = 2;
  job.ordinal = 1;
  job.out_bits = f.bits;
  return job;
}

// One measured run, or in bench the best of several. The reference leaves `peak_kb` at 0.
struct Timed {
  double seconds = 0;
  double cpu = 0;    // user and system time of the processes
  long peak_kb = 0;  // the child's peak resident memory
};


// Runs the export in a child process, so its peak memory is its own.
Timed run_ours(const Album& a, const ExportOptions& options) {
  // Old output goes before the clock starts, so deleting it isn't timed. The new output stays, as
  // bench adds up its size afterwards.
  stdfs::remove_all(options.output_dir);
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    auto summary = export_tracks(a.report, a.release, options);
    if (!summary) std::fprintf(stderr, "export failed: %s\n", summary.error().message().c_str());
    // _Exit leaves without flushing the output buffers copied by fork; a normal exit could print
    // the parent's pending lines a second time.
    std::_Exit(summary ? 0 : 1);
  }
  int status = 0;
  struct rusage usage {};
  // wait4 gives the usage of this one child, where RUSAGE_CHILDREN would mix in the commands run
  // before it. A child that was killed or that reported a failed export throws, so it yields no
  // time.
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("the export failed");
  }
  return {seconds_since(t0), cpu_seconds(usage), usage.ru_maxrss};
}

// One process per track, all at once: cut with sox, then flac -V.
Timed run_reference(const Album& a, const stdfs::path& ref) {
  stdfs::remove_all(ref);
  stdfs::create_directories(ref);
  // Every job's exit status counts, so a failed one can't pass for a fast one. flac's
  // warnings about the 24-bit files sox writes go to a log shown only on failure.
  std::string script = "jobs=\n";
  for (size_t i = 0; i < a.ranges.size(); ++i) {
    stdfs::path wav = ref / fmt::format("{:02}.wav", i + 1);
    // Each track is a background subshell whose process number is added to `jobs`. flac runs only
    // if sox succeeded, and writes its file beside the WAV.
    script += fmt::format(
        "(sox -V1 {} -t wavpcm {} trim {}s ={}s && flac -s -f -V -b 4096 -m -l 10 -q 15 -A 'tukey(0.4)' {} "
        "2>{}.log) &\njobs=\"$jobs $!\"\n",
        quote(a.sources[i]), quote(wav), a.ranges[i].first, a.ranges[i].second, quote(wav), quote(wav));
  }
  // Waiting for the jobs one by one gives the exit status of each; a bare `wait` would return 0
  // whatever they did.
  script += fmt::format("status=0\nfor j in $jobs; do wait $j || status=1; done\n"
                        "[ $status = 0 ] || cat {}/*.log >&2\nexit $status\n",
                        quote(ref));
  // Kept beside the reference folder and written before the clock starts.
  stdfs::path file = ref.parent_path() / "reference.sh";
  std::FILE* out = std::fopen(file.c_str(), "w");
  std::fputs(script.c_str(), out);
  std::fclose(out);
  struct rusage before {}, after {};
  // The script waits for all its jobs, so their processor time is passed up to the shell and from
  // there to this process. The difference is then what this run's sox and flac used. Peak memory
  // can't be had this way: the figure for children is the largest of any so far, not a sum.
  getrusage(RUSAGE_CHILDREN, &before);
  auto t0 = Clock::now();
  run("sh " + quote(file));
  const double seconds = seconds_since(t0);
  getrusage(RUSAGE_CHILDREN, &after);
  return {seconds, cpu_seconds(after) - cpu_seconds(before), 0};
}

// Throws where the kernel refuses the mask, which ends the benchmark through the handler in main.
void set_processors(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) throw std::runtime_error("sched_setaffinity failed");
}

// Measures one format: albums of 4 and 12 tracks, each under every mask. Its files live in a
// folder named for the format, such as 44100-16, which is made here and deleted at the end.
void bench(const Format& f, double minutes, int runs, bool stages, const stdfs::path& work) {
  stdfs::path root = work / fmt::format("{}-{}", f.rate, f.bits);
  stdfs::create_directories(root);
  cpu_set_t all;
  sched_getaffinity(0, sizeof all, &all);
  std::vector<int> every;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &all)) every.push_back(c);
  }
  std::vector<std::pair<std::string, std::vector<int>>> masks = {
      {fmt::format("all {} processors", every.size()), every}};
  // Left out with two processors or fewer, where it would repeat the line above.
  if (every.size() > 2) masks.push_back({"2 processors (taskset -c 0,1)", {every[0], every[1]}});

  for (int tracks : {4, 12}) {
    auto t0 = Clock::now();
    Album a = make_album(f, minutes, tracks, root);
    // Reads the sources into the page cache, so the first run measured doesn't pay for the disk
    // while later ones don't.
    for (const auto& file : a.report.files) run("cat " + quote(file.path) + " > /dev/null");
    fmt::print("== {}, {:.0f}-minute album of {} tracks (sources ready in {:.1f} s) ==\n", f.name, minutes,
               tracks, seconds_since(t0));
    ExportOptions options;
    options.output_dir = root / "ours";
    options.template_ = *parse_template("{albumartist}/{year} - {album}/{discprefix}{track} {title}.{ext}");
    options.flac = true;
    for (const auto& [name, cpus] : masks) {
      set_processors(cpus);
      // Starts above any real time, so the first run replaces it. Times keep their lowest value
      // and memory its highest; the best elapsed and the best processor time may come from
      // different runs.
      Timed ours{1e300, 1e300, 0};
      Timed reference{1e300, 1e300, 0};
      for (int r = 0; r < runs; ++r) {
        // Export and reference take turns within each run, so a slow spell of the machine is
        // likelier to touch both than only one.
        Timed t = run_ours(a, options);
        ours.seconds = std::min(ours.seconds, t.seconds);
        ours.cpu = std::min(ours.cpu, t.cpu);
        ours.peak_kb = std::max(ours.peak_kb, t.peak_kb);
        Timed ref = run_reference(a, root / "reference");
        reference.seconds = std::min(reference.seconds, ref.seconds);
        reference.cpu = std::min(reference.cpu, ref.cpu);
      }
      set_processors(every);
      // The sizes are those of the last run, whose files are still there because each run deletes
      // old output only at its start.
      uint64_t our_size = tree_size(options.output_dir, ".flac");
      uint64_t ref_size = tree_size(root / "reference", ".flac");
      // Ratios are export over reference, so below 1 the export is faster or smaller: 3 s against
      // 12 s prints 0.250.
      fmt::print("  {}: export {:.2f} s, reference {:.2f} s, time ratio {:.3f} (processor time {:.1f} s "
                 "vs {:.1f} s); size ratio {:.4f}; export peak memory {:.1f} MB\n",
                 name, ours.seconds, reference.seconds, ours.seconds / reference.seconds, ours.cpu,
                 reference.cpu,
                 static_cast<double>(our_size) / static_cast<double>(ref_size),
                 static_cast<double>(ours.peak_kb) / 1024.0);
    }
    // Once per album and after the masks, with all processors allowed again.
    if (stages) {
      stage_breakdown(probe_job(a, f, root));
    }
  }
  stdfs::remove_all(root);
}

}  // namespace

int main(int argc, char** argv) {
  // As the program does at its start, so the export is measured as users run it.
  keep_freed_memory();
  double minutes = 22;
  int runs = 3;
  bool stages = false;
  int profile = 0;  // > 0: only write one track this many times on this thread, for a profiler
  std::string which = "both";
  stdfs::path work = stdfs::temp_directory_path() / "varnalo-bench-export";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // The one option without a value, so it is matched before the check that a value follows; any
    // other name in last place ends the parsing.
    if (a == "--stages") stages = true;
    else if (i + 1 >= argc) break;
    else if (a == "--minutes") minutes = std::stod(argv[++i]);
    else if (a == "--format") which = argv[++i];
    else if (a == "--runs") runs = std::stoi(argv[++i]);
    else if (a == "--work") work = argv[++i];
    else if (a == "--profile") profile = std::stoi(argv[++i]);
  }
  // Skips the comparison altogether: no reference tools and no child process, just write_track
  // repeated in this process, on the second track of a 4-track album at 44.1 kHz and 16 bits.
  if (profile > 0) {
    const Format f{44100, 16, "44.1 kHz / 16-bit"};
    stdfs::create_directories(work);
    Album a = make_album(f, minutes, 4, work);
    const TrackJob job = probe_job(a, f, work);
    ExportOptions flac_options;
    flac_options.flac = true;
    for (int k = 0; k < profile; ++k) {
      auto written = write_track(job, flac_options, std::nullopt);
      if (!written) fmt::print(stderr, "{}\n", written.error().message());
      stdfs::remove(job.temp_path);  // created exclusively
    }
    stdfs::remove_all(work);
    return 0;
  }
  fmt::print("processors available: {} (machine: {})\n", processors_available(),
             std::thread::hardware_concurrency());
  try {
    // A --format that matches none of these names measures nothing.
    if (which == "both" || which == "44.1/16") bench({44100, 16, "44.1 kHz / 16-bit"}, minutes, runs, stages, work);
    if (which == "both" || which == "96/24") bench({96000, 24, "96 kHz / 24-bit"}, minutes, runs, stages, work);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_export: %s\n", e.what());
    return 1;
  }
  // Deletes the whole work folder, with anything else that was in it, so --work should name a
  // folder kept for this alone. After an error the program has already returned, and the files
  // stay.
  stdfs::remove_all(work);
  return 0;
}
