// The Windows build against the Linux build on this machine: `split --auto` of one release
// of two sides, the same recordings and the same stand-in Discogs for both, the Linux
// varnalo run natively and varnalo.exe under Wine, each the best of its runs, alternated so
// that the machine's moods fall on both. Prints both times and their ratio; exits 1 when the
// ratio is above --bound.
//
//   bench_windows_split [--minutes M] [--runs N] [--bound R] [--work DIR] [--linux PROGRAM]
//                       [--windows PROGRAM.exe] [--build-dir DIR]
// The Windows program runs through scripts/windows-wine with the Wine prefix of --build-dir
// (build-windows by default); --work may be any folder, an NTFS volume's too.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench/timing.h"
#include "tests/support/fake_discogs.h"
#include "tests/support/recording_generator.h"

namespace {

namespace stdfs = std::filesystem;
using varnalo::bench::fail;

constexpr std::uint64_t kRelease = 501;

// Six tracks a side, `minutes` long in all.
std::vector<double> side_tracks(double minutes) {
  const double each = minutes * 60.0 / 6.0;
  return std::vector<double>(6, each);
}

std::string release_document(const std::vector<std::vector<double>>& sides) {
  nlohmann::json tracks = nlohmann::json::array();
  const char letters[] = "AB";
  for (std::size_t s = 0; s < sides.size(); ++s) {
    for (std::size_t t = 0; t < sides[s].size(); ++t) {
      const int secs = static_cast<int>(sides[s][t]);
      tracks.push_back({{"position", fmt::format("{}{}", letters[s], t + 1)},
                        {"type_", "track"},
                        {"title", fmt::format("Track {}{}", letters[s], t + 1)},
                        {"duration", fmt::format("{}:{:02}", secs / 60, secs % 60)}});
    }
  }
  return nlohmann::json{{"id", kRelease},
                        {"title", "Bench"},
                        {"year", 1984},
                        {"country", "UK"},
                        {"artists", {{{"name", "The Bench"}, {"join", ""}}}},
                        {"formats", {{{"name", "Vinyl"}, {"qty", "1"}, {"descriptions", {"LP"}}}}},
                        {"labels", {{{"name", "Acme"}, {"catno", "AC-501"}}}},
                        {"tracklist", tracks},
                        {"uri", "https://www.discogs.com/release/501"}}
      .dump();
}

// Runs a program to its end, its output to `log`; fails the bench when it fails, showing
// what it wrote.
void run(const std::vector<std::string>& argv, const stdfs::path& log) {
  const pid_t pid = ::fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (std::freopen(log.c_str(), "w", stdout) == nullptr) ::_exit(126);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string line;
    for (const std::string& a : argv) line += a + " ";
    std::ifstream written(log);
    std::fprintf(stderr, "%s", std::string(std::istreambuf_iterator<char>(written), {}).c_str());
    fail(fmt::format("{}(status {})", line, status));
  }
}

// A Linux path as the Windows program reaches it: through Wine's drive Z:.
std::string on_z(const stdfs::path& path) {
  std::string text = "Z:" + path.string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const stdfs::path source = VARNALO_SOURCE_DIR;
  double minutes = 20.0;
  int runs = 3;
  double bound = 1.3;
  stdfs::path work = stdfs::temp_directory_path();
  stdfs::path build_dir = source / "build-windows";
  stdfs::path linux_program = source / "build" / "cli" / "varnalo";
  stdfs::path windows_program;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--minutes") minutes = std::stod(value);
    else if (flag == "--runs") runs = std::stoi(value);
    else if (flag == "--bound") bound = std::stod(value);
    else if (flag == "--work") work = value;
    else if (flag == "--linux") linux_program = value;
    else if (flag == "--windows") windows_program = value;
    else if (flag == "--build-dir") build_dir = value;
    else fail("unknown option " + flag);
  }
  if (windows_program.empty()) windows_program = build_dir / "cli" / "varnalo.exe";
  for (const stdfs::path& p : {linux_program, windows_program}) {
    if (!stdfs::exists(p)) fail(p.string() + " is not built");
  }

  const stdfs::path dir = work / fmt::format("varnalo-bench-{}", ::getpid());
  stdfs::create_directories(dir / "rec");
  std::vector<std::vector<double>> sides = {side_tracks(minutes), side_tracks(minutes)};
  std::vector<stdfs::path> recordings;
  for (std::size_t s = 0; s < sides.size(); ++s) {
    varnalo::test::RecordingSpec recipe;
    recipe.seed = 7 + s;
    recipe.sides.push_back(varnalo::test::typical_side(sides[s]));
    recipe.sides.back().lead_in_secs = 0.0;  // nothing flagged: the run ends with 0
    recordings.push_back(dir / "rec" / fmt::format("side-{}.wav", "ab"[s]));
    varnalo::test::write_recording(recipe, recordings.back());
  }

  varnalo::test::FakeDiscogs discogs;
  discogs.answer(fmt::format("/releases/{}", kRelease),
                 varnalo::test::FakeAnswer::json(release_document(sides)));
  const stdfs::path album = dir / "rec" / "The Bench";

  // Each build keeps folders of its own; the children inherit these.
  const auto use = [&](bool windows) {
    const auto path = [&](const stdfs::path& p) { return windows ? on_z(p) : p.string(); };
    ::setenv("VARNALO_CONFIG_DIR", path(dir / (windows ? "config-windows" : "config-linux")).c_str(), 1);
    ::setenv("VARNALO_CACHE_DIR", path(dir / (windows ? "cache-windows" : "cache-linux")).c_str(), 1);
    ::setenv("VARNALO_DISCOGS_URL", discogs.base_url().c_str(), 1);
    ::setenv("VARNALO_DISCOGS_TOKEN", "bench-token", 1);
  };
  const auto split = [&](bool windows) {
    stdfs::remove_all(album);
    use(windows);
    std::vector<std::string> command;
    if (windows) {
      command = {(source / "scripts" / "windows-wine").string(), "--build-dir", build_dir.string(),
              windows_program.string()};
    } else {
      command = {linux_program.string()};
    }
    for (const std::string& a : {std::string("split"), std::string("--auto"), std::string("--release"),
                                 std::to_string(kRelease)}) {
      command.push_back(a);
    }
    for (const stdfs::path& r : recordings) command.push_back(windows ? on_z(r) : r.string());
    return varnalo::bench::seconds_of([&] { run(command, dir / "output"); });
  };

  split(true);  // Wine's server and prefix ready, the recordings in the page cache
  double linux_best = 1e300, windows_best = 1e300;
  for (int i = 0; i < runs; ++i) {
    linux_best = std::min(linux_best, split(false));
    windows_best = std::min(windows_best, split(true));
  }
  stdfs::remove_all(dir);

  const double ratio = windows_best / linux_best;
  std::printf("split --auto, two sides of %.0f min: Linux %.2f s, Windows under Wine %.2f s, ratio %.2f (bound %.2f)\n",
              minutes, linux_best, windows_best, ratio, bound);
  return ratio <= bound ? 0 : 1;
}
