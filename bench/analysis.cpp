// Times analyze_recordings on generated 24-bit/96 kHz stereo recordings against reading the
// same bytes once (cat to /dev/null, warm cache) and `sox FILE -n stats` on every file in
// parallel: two sides of M minutes, and one whole-record file holding both; on all
// processors and again on two (the affinity mask, as taskset sets it).
//   bench_analysis [--minutes M] [--dir FOLDER] [--runs N]   (defaults: 22, build/bench-data, 3)
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <algorithm>
#include <string>
#include <vector>

#include "bench/timing.h"
#include "core/audio/recordings.h"
#include "tests/support/recording_generator.h"

namespace {

using varnalo::bench::best_of;
using varnalo::bench::quoted;
using varnalo::bench::shell;

// A side of about `minutes` minutes: tracks of 3 to 4 minutes with the usual vinyl noises.
varnalo::test::GenSide side_of(double minutes) {
  // For 22 minutes (1320 s) the loop runs while the total is under 1290 s: tracks of 180, 200,
  // 220, 240, 180 and 200 s, each with 2.5 s added, reach 1235 s, and the seventh is cut to 1320 -
  // 20 - 1235 = 65 s. A cut track brings the total to 17.5 s short of the goal, which ends the
  // loop. Half a minute or less gives no tracks.
  std::vector<double> tracks;
  double total = 0.0;
  for (int i = 0; total < minutes * 60.0 - 30.0; ++i) {
    const double t = std::min(180.0 + 20.0 * (i % 4), minutes * 60.0 - 20.0 - total);
    tracks.push_back(std::max(t, 5.0));
    total += tracks.back() + 2.5;
  }
  return varnalo::test::typical_side(tracks);
}

// A file that exists is returned as it is, without a look at the seed or the sides, so a change to
// the recipe shows only once the old files are deleted or named otherwise.
std::filesystem::path generated(const std::filesystem::path& path, std::uint64_t seed,
                                std::vector<varnalo::test::GenSide> sides) {
  if (!std::filesystem::exists(path)) {
    std::fprintf(stderr, "generating %s\n", path.c_str());
    varnalo::test::RecordingSpec recipe;
    recipe.seed = seed;
    recipe.sample_rate = 96000;
    recipe.channels = 2;
    recipe.samples = varnalo::test::GenSamples::Int24;
    recipe.sides = std::move(sides);
    // Written under another name in the same folder and then renamed, so a run broken off halfway
    // leaves no partial file that the next run would take for a finished one.
    const auto tmp = std::filesystem::path(path.string() + ".tmp");
    varnalo::test::write_recording(recipe, tmp);
    std::filesystem::rename(tmp, path);
  }
  return path;
}

// Binds the calling thread (pid 0); threads and shell commands started afterwards inherit the
// mask. A failure ends the program, since the figures would otherwise stand under the wrong
// processor count.
void set_processors(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) {
    std::fprintf(stderr, "sched_setaffinity failed\n");
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  double minutes = 22.0;
  int runs = 3;
  std::filesystem::path dir = std::filesystem::path(VARNALO_BENCH_DATA_DIR);
  // Options come in name and value pairs; an unknown pair, or a last name without its value, is
  // passed over.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--minutes") {
      minutes = std::stod(argv[i + 1]);
    } else if (arg == "--dir") {
      dir = argv[i + 1];
    } else if (arg == "--runs") {
      runs = std::stoi(argv[i + 1]);
    }
  }
  std::filesystem::create_directories(dir);
  const std::string m = std::to_string(static_cast<int>(minutes));
  // Each recording has a seed of its own, so the two sides given together are different
  // recordings.
  const std::vector<std::filesystem::path> sides{generated(dir / ("side1-" + m + "min.wav"), 1, {side_of(minutes)}),
                                                 generated(dir / ("side2-" + m + "min.wav"), 2, {side_of(minutes)})};
  const std::vector<std::filesystem::path> whole{
      generated(dir / ("record-" + m + "min.wav"), 3, {side_of(minutes), side_of(minutes)})};
  const bool have_sox = std::system("command -v sox > /dev/null 2>&1") == 0;

  cpu_set_t all;
  // Read before any call of set_processors, so `every` holds what the process was allowed at its
  // start and can be restored after each mask.
  sched_getaffinity(0, sizeof all, &all);
  std::vector<int> every;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &all)) every.push_back(c);
  }
  std::vector<std::pair<std::string, std::vector<int>>> masks = {{std::to_string(every.size()) + " processors", every}};
  // With two processors or fewer this would only repeat the first measurement. The pair is the
  // first two the process may use.
  if (every.size() > 2) masks.push_back({"2 processors (taskset -c 0,1)", {every[0], every[1]}});

  for (const auto& [what, paths] : {std::pair{"two " + m + "-minute sides", sides},
                                    std::pair{"one whole-record file of two " + m + "-minute sides", whole}}) {
    std::string cat = "cat";
    std::string sox;
    std::uintmax_t bytes = 0;
    for (const auto& p : paths) {
      cat += " " + quoted(p);
      // Each sox goes to the background and the closing `wait` holds the shell until the last one
      // ends, so the time covers all files.
      sox += "sox " + quoted(p) + " -n stats 2>/dev/null & ";
      bytes += std::filesystem::file_size(p);
    }
    cat += " > /dev/null";
    sox += "wait";
    std::printf("== %s, 24-bit/96 kHz stereo, %.0f MB ==\n", what.c_str(), static_cast<double>(bytes) / 1e6);
    for (const auto& [name, cpus] : masks) {
      set_processors(cpus);
      shell(cat);  // warm the cache
      const double read = best_of(runs, [&] { shell(cat); });
      const double analysis = best_of(runs, [&] {
        auto result = varnalo::core::audio::analyze_recordings(paths);
        if (!result) {
          std::fprintf(stderr, "%s\n", result.error().message().c_str());
          std::exit(1);
        }
      });
      std::printf("  %s: analysis %.3f s, plain read %.3f s: %.2fx the read (target at most 1.5x)", name.c_str(),
                  analysis, read, analysis / read);
      if (have_sox) {
        // Run once whatever --runs says, and under the same mask as the analysis it is compared
        // with.
        const double stats = best_of(1, [&] { shell(sox); });
        std::printf("; sox stats %.3f s: %.3fx sox (target at most 0.25x)", stats, analysis / stats);
      }
      std::printf("\n");
      set_processors(every);
    }
  }
  return 0;
}
