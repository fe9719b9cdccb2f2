// Times the check that two recordings given are not one (check_distinct_recordings) on two
// sides of the same size, 16-bit/44.1 kHz stereo, H hours each, beside reading the same
// bytes once (cat to /dev/null), `cmp` of the two and the analysis of both, all on a warm
// cache: sides that differ only in their last megabyte (the check reads both whole, as it
// does for a copy, which it refuses) and sides that differ after 6 s of digital silence;
// then the first pair again with the files dropped from the cache before each step, where
// the check reads the disk and leaves the bytes cached for the analysis that follows it.
//   bench_distinct [--hours H] [--dir FOLDER] [--runs N]   (defaults: 2, a temporary folder, 3)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/analyze.h"
#include "bench/timing.h"
#include "core/audio/recordings.h"

namespace {

namespace fs = std::filesystem;
using varnalo::bench::best_of;
using varnalo::bench::fail;
using varnalo::bench::quoted;
using varnalo::bench::seconds_of;
using varnalo::bench::shell;

constexpr std::uint32_t kRate = 44100;
constexpr std::uint32_t kFrameBytes = 4;  // 16-bit stereo
constexpr std::size_t kBlock = std::size_t{1} << 22;

// Drops a file's pages from the cache (written back first), as after a reboot.
void evict(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0 || ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) fail("evicting " + path.string());
  ::close(fd);
}

void put_le(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A WAV file of `frames` frames: `silent_secs` of zeros, then noise that a seed decides,
// repeated in blocks (cheap to make; the check and the analysis read every byte anyway), and
// `last` written over its final megabyte.
void write_side(const fs::path& path, std::uint64_t frames, double silent_secs, std::uint32_t seed, char last) {
  const std::uint64_t data = frames * kFrameBytes;
  std::string header = "RIFF";
  put_le(header, static_cast<std::uint32_t>(36 + data), 4);
  header += "WAVEfmt ";
  put_le(header, 16, 4);
  put_le(header, 1, 2);  // PCM
  put_le(header, 2, 2);
  put_le(header, kRate, 4);
  put_le(header, kRate * kFrameBytes, 4);
  put_le(header, kFrameBytes, 2);
  put_le(header, 16, 2);
  header += "data";
  put_le(header, static_cast<std::uint32_t>(data), 4);

  std::vector<char> noise(kBlock);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> sample(-4000, 4000);
  for (std::size_t k = 0; k + 1 < noise.size(); k += 2) {
    const auto s = static_cast<std::uint16_t>(sample(random));
    noise[k] = static_cast<char>(s & 0xFF);
    noise[k + 1] = static_cast<char>(s >> 8);
  }
  const std::vector<char> zeros(kBlock, '\0');
  const std::uint64_t silent = std::min<std::uint64_t>(data, static_cast<std::uint64_t>(silent_secs * kRate) * kFrameBytes);
  const std::uint64_t tail = std::min<std::uint64_t>(data, std::uint64_t{1} << 20);

  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  for (std::uint64_t at = 0; at < data;) {
    const std::vector<char>& from = at < silent ? zeros : noise;
    std::uint64_t n = std::min<std::uint64_t>(kBlock, data - at);
    if (at < silent) n = std::min(n, silent - at);
    if (at < data - tail) n = std::min(n, data - tail - at);
    if (at >= data - tail) {
      const std::vector<char> ending(static_cast<std::size_t>(n), last);
      out.write(ending.data(), static_cast<std::streamsize>(n));
    } else {
      out.write(from.data(), static_cast<std::streamsize>(n));
    }
    at += n;
  }
  if (!out) fail("writing " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
  double hours = 2.0;
  int runs = 3;
  std::optional<fs::path> given_dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--hours") {
      hours = std::stod(argv[i + 1]);
    } else if (arg == "--dir") {
      given_dir = argv[i + 1];
    } else if (arg == "--runs") {
      runs = std::stoi(argv[i + 1]);
    }
  }
  fs::path dir;
  if (given_dir) {
    dir = *given_dir;
    fs::create_directories(dir);
  } else {
    std::string pattern = (fs::temp_directory_path() / "varnalo-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
    dir = pattern;
  }

  const auto frames = static_cast<std::uint64_t>(hours * 3600.0 * kRate);
  const fs::path a = dir / "side-a.wav";
  const fs::path late = dir / "side-a-but-its-end.wav";
  const fs::path early = dir / "side-b.wav";
  std::fprintf(stderr, "writing three sides of %.1f h in %s\n", hours, dir.c_str());
  write_side(a, frames, 6.0, 1, 'a');
  write_side(late, frames, 6.0, 1, 'b');
  write_side(early, frames, 6.0, 2, 'b');

  const double mb = static_cast<double>(fs::file_size(a)) / 1e6;
  std::printf("== two %.1f-hour sides, 16-bit/44.1 kHz stereo, %.0f MB each, warm cache ==\n", hours, mb);
  const std::string cat = "cat " + quoted(a) + " " + quoted(late) + " > /dev/null";
  shell(cat);  // warm the cache
  const double read = best_of(runs, [&] { shell(cat); });
  const double analysis = best_of(1, [&] {
    const std::vector<fs::path> both{a, late};
    if (auto r = varnalo::core::audio::analyze_recordings(both); !r) fail(r.error().message());
  });
  std::printf("  plain read of both %.3f s; analysis of both %.3f s\n", read, analysis);
  for (const auto& [what, other] : {std::pair{"differing in the last megabyte", late},
                                    std::pair{"differing after 6 s of silence", early}}) {
    const std::vector<fs::path> pair{a, other};
    const double check = best_of(runs, [&] {
      if (auto r = varnalo::core::check_distinct_recordings(pair); !r) fail(r.error().message());
    });
    const double cmp = best_of(runs, [&] { shell("cmp -s " + quoted(a) + " " + quoted(other), 1); });
    std::printf("  %s: check %.3f s; cmp %.3f s: %.2fx cmp, %.2fx the read, %.3fx the analysis\n", what, check, cmp,
                check / cmp, check / read, check / analysis);
  }

  // Cold: each step starts with both files out of the cache.
  const std::vector<fs::path> pair{a, late};
  const auto cold = [&](const std::function<void()>& work) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
      evict(a);
      evict(late);
      best = std::min(best, seconds_of(work));
    }
    return best;
  };
  const double cold_read = cold([&] { shell(cat); });
  const double cold_check = cold([&] {
    if (auto r = varnalo::core::check_distinct_recordings(pair); !r) fail(r.error().message());
  });
  const double cold_analysis = cold([&] {
    if (auto r = varnalo::core::audio::analyze_recordings(pair); !r) fail(r.error().message());
  });
  const double check_then_analysis = cold([&] {
    if (auto r = varnalo::core::check_distinct_recordings(pair); !r) fail(r.error().message());
    if (auto r = varnalo::core::audio::analyze_recordings(pair); !r) fail(r.error().message());
  });
  std::printf("== the same, differing in the last megabyte, cold cache ==\n");
  std::printf("  plain read %.3f s; check %.3f s: %.2fx the read; analysis %.3f s; check then analysis %.3f s: "
              "%.2fx the analysis alone\n",
              cold_read, cold_check, cold_check / cold_read, cold_analysis, check_then_analysis,
              check_then_analysis / cold_analysis);

  std::error_code ec;
  for (const fs::path& p : {a, late, early}) fs::remove(p, ec);
  if (!given_dir) fs::remove(dir, ec);
  return 0;
}
