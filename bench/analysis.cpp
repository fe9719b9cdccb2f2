// Times analyze_recordings on two generated 24-bit/96 kHz stereo sides against reading the
// same bytes once (cat to /dev/null, warm cache) and `sox FILE -n stats` on both in parallel.
//   bench_analysis [--minutes M] [--dir FOLDER]   (defaults: 22 minutes, build/bench-data)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <algorithm>
#include <string>
#include <vector>

#include "core/audio/recordings.h"
#include "tests/support/recording_generator.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_of(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double best_of(int runs, const std::function<void()>& work) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) best = std::min(best, seconds_of(work));
  return best;
}

void shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// A side of about `minutes` minutes: tracks of 3 to 4 minutes with the usual vinyl noises.
varnalo::test::RecordingSpec side_spec(std::uint64_t seed, double minutes) {
  std::vector<double> tracks;
  double total = 0.0;
  for (int i = 0; total < minutes * 60.0 - 30.0; ++i) {
    const double t = std::min(180.0 + 20.0 * (i % 4), minutes * 60.0 - 20.0 - total);
    tracks.push_back(std::max(t, 5.0));
    total += tracks.back() + 2.5;
  }
  varnalo::test::RecordingSpec recipe;
  recipe.seed = seed;
  recipe.sample_rate = 96000;
  recipe.channels = 2;
  recipe.samples = varnalo::test::GenSamples::Int24;
  recipe.sides = {varnalo::test::typical_side(tracks)};
  return recipe;
}

}  // namespace

int main(int argc, char** argv) {
  double minutes = 22.0;
  std::filesystem::path dir = std::filesystem::path(VARNALO_BENCH_DATA_DIR);
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--minutes") {
      minutes = std::stod(argv[i + 1]);
    } else if (arg == "--dir") {
      dir = argv[i + 1];
    }
  }
  std::filesystem::create_directories(dir);
  std::vector<std::filesystem::path> paths;
  for (std::uint64_t seed : {1U, 2U}) {
    const auto path = dir / ("side" + std::to_string(seed) + "-" + std::to_string(static_cast<int>(minutes)) + "min.wav");
    if (!std::filesystem::exists(path)) {
      std::fprintf(stderr, "generating %s\n", path.c_str());
      const auto tmp = std::filesystem::path(path.string() + ".tmp");
      varnalo::test::write_recording(side_spec(seed, minutes), tmp);
      std::filesystem::rename(tmp, path);
    }
    paths.push_back(path);
  }

  const std::string cat = "cat " + quoted(paths[0]) + " " + quoted(paths[1]) + " > /dev/null";
  shell(cat);  // warm the cache
  const double read = best_of(3, [&] { shell(cat); });
  double analysis = best_of(3, [&] {
    auto result = varnalo::core::audio::analyze_recordings(paths);
    if (!result) {
      std::fprintf(stderr, "%s\n", result.error().message().c_str());
      std::exit(1);
    }
  });
  double sox = -1.0;
  if (std::system("command -v sox > /dev/null 2>&1") == 0) {
    const std::string both = "sox " + quoted(paths[0]) + " -n stats 2>/dev/null & sox " + quoted(paths[1]) +
                             " -n stats 2>/dev/null & wait";
    sox = seconds_of([&] { shell(both); });
  }

  const auto bytes = std::filesystem::file_size(paths[0]) + std::filesystem::file_size(paths[1]);
  std::printf("two %.0f-minute 24-bit/96 kHz stereo sides, %.0f MB\n", minutes, static_cast<double>(bytes) / 1e6);
  std::printf("plain read (cat, warm cache): %.3f s\n", read);
  std::printf("analyze_recordings:           %.3f s  (%.2fx the plain read; target within 2x)\n", analysis,
              analysis / read);
  if (sox > 0.0) {
    std::printf("sox -n stats, both at once:   %.3f s  (analysis %.1fx faster)\n", sox, sox / analysis);
  }
  return 0;
}
