// The figures the sound tests only bound, on the tests' private PulseAudio (a null sink
// whose monitor parec records): how soon a play is heard, how whole and at what pitch a
// tone arrives, and how soon a lost or a hung server is told. The reference in the same
// run is paplay playing the same tone, and for the answers the player's own bound.
//   bench_sound [--runs N]   (default 5; needs pulseaudio, pactl, parec and paplay)
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "player/player.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/sound_server.h"
#include "tests/support/temp_folder.h"

namespace {

namespace test = varnalo::test;
using namespace std::chrono_literals;
using test::SteadyClock;

constexpr std::uint32_t kToneRate = 44100;
constexpr double kToneHz = 440.0;
constexpr double kToneSeconds = 1.0;
constexpr auto kListen = 10s;  // the longest a run waits for the first sound

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

double seconds(SteadyClock::duration d) { return std::chrono::duration<double>(d).count(); }

// A stereo tone at 44.1 kHz, a rate the server converts for its monitor.
std::filesystem::path write_tone(const test::TempFolder& dir) {
  const auto path = dir / "tone.wav";
  test::write_file(path, test::audio::tone_wav(kToneRate, kToneHz, kToneSeconds));
  return path;
}

// One play heard: seconds from its start to the first sound, and the tone's length and
// pitch as heard, against the tone's.
struct Heard {
  double delay = 0;
  double length = 0;
  double pitch = 0;
};

// Records while `play` starts the tone and `done` says it has ended, then measures.
Heard listen(const test::SoundServer& server, const test::TempFolder& dir, const std::function<void()>& play,
             const std::function<bool()>& done) {
  test::Monitor monitor(server, dir / "monitor.raw");
  const auto start = SteadyClock::now();
  play();
  const auto first = monitor.first_heard(start, kListen);
  if (!first) fail("nothing heard within " + std::to_string(kListen.count()) + " s of a play");
  if (!test::within(kListen, done)) fail("the tone did not end");
  const double drained = seconds(SteadyClock::now() + 300ms - monitor.started());
  test::within(kListen, [&] { return static_cast<double>(monitor.samples().size()) >= drained * test::kMonitorRate; });
  const test::Heard heard = test::measure(monitor.finish());
  return {seconds(*first - start), heard.seconds / kToneSeconds, heard.hertz / kToneHz};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double worst(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }
double least(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

struct Runs {
  std::vector<double> delay, length, pitch;
  void add(const Heard& h) {
    delay.push_back(h.delay);
    length.push_back(h.length);
    pitch.push_back(h.pitch);
  }
};

// Seconds a play takes to be answered.
double answer_seconds(varnalo::player::Player& player, const std::string& want) {
  const auto asked = SteadyClock::now();
  const auto answer = player.play_range(0, 0, kToneRate);
  const double took = seconds(SteadyClock::now() - asked);
  if (answer != want) fail("the play was answered \"" + answer.value_or("") + "\", not \"" + want + "\"");
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--runs") runs = std::max(1, std::stoi(argv[i + 1]));
  }
  const test::TempFolder dir;
  test::SoundServer server(dir / "pulse");
  if (!server.start()) fail("the sound server did not come up (pulseaudio, pactl and parec are needed)");
  const auto tone = write_tone(dir);

  Runs paplay;
  for (int i = 0; i < runs; ++i) {
    std::atomic<bool> ended{false};
    std::thread run;
    paplay.add(listen(
        server, dir,
        [&] {
          run = std::thread([&] {
            if (std::system(("paplay '" + tone.string() + "'").c_str()) != 0) fail("paplay failed");
            ended = true;
          });
        },
        [&] { return ended.load(); }));
    run.join();
  }

  Runs first;  // a new player: connection, stream, then the sound
  Runs next;   // the same player again: the stream is kept
  for (int i = 0; i < runs; ++i) {
    std::unique_ptr<varnalo::player::Player> player;
    const auto play = [&] {
      if (!player) player = varnalo::player::start_player({tone});
      if (auto failed = player->play_range(0, 0, kToneRate)) fail("the play failed: " + *failed);
    };
    const auto ended = [&] { return !player->playback_position().has_value(); };
    first.add(listen(server, dir, play, ended));
    next.add(listen(server, dir, play, ended));
  }

  // The answers to a play once the server is stopped (SIGSTOP) or gone, each on a player
  // whose stream was built.
  std::vector<double> hung, lost;
  for (int i = 0; i < runs; ++i) {
    auto player = varnalo::player::start_player({tone});
    if (auto failed = player->play_range(0, 0, kToneRate)) fail("the play failed: " + *failed);
    server.signal(SIGSTOP);
    hung.push_back(answer_seconds(*player, "the audio output does not answer"));
    server.signal(SIGCONT);
    server.kill_now();
    lost.push_back(answer_seconds(*player, "no audio output device"));
    if (!server.start()) fail("the sound server did not come back");
  }

  const double bound = seconds(varnalo::player::kAnswerBound);
  std::printf("== a %.0f s tone at 44.1 kHz on a private PulseAudio, %d runs: median (worst, or range) ==\n",
              kToneSeconds, runs);
  std::printf("  first sound after the play: paplay %.3f s (%.3f) from its start\n", median(paplay.delay),
              worst(paplay.delay));
  std::printf("    a new player %.3f s (%.3f): %.2fx paplay; the same player again %.3f s (%.3f): %.2fx paplay\n",
              median(first.delay), worst(first.delay), median(first.delay) / median(paplay.delay),
              median(next.delay), worst(next.delay), median(next.delay) / median(paplay.delay));
  const auto ratios = [](const char* what, const Runs& player, const Runs& reference, auto field) {
    std::printf("  heard %s / the tone's: player %.4f (%.4f to %.4f), paplay %.4f (%.4f to %.4f)\n", what,
                median(player.*field), least(player.*field), worst(player.*field), median(reference.*field),
                least(reference.*field), worst(reference.*field));
  };
  Runs played = first;
  played.length.insert(played.length.end(), next.length.begin(), next.length.end());
  played.pitch.insert(played.pitch.end(), next.pitch.begin(), next.pitch.end());
  ratios("length", played, paplay, &Runs::length);
  ratios("pitch", played, paplay, &Runs::pitch);
  std::printf("  a hung server is told after %.3f s (%.3f): %.2fx the player's bound of %.1f s\n", median(hung),
              worst(hung), median(hung) / bound, bound);
  std::printf("  a lost server is told after %.3f s (%.3f): %.3fx that bound\n", median(lost), worst(lost),
              median(lost) / bound);
  return 0;
}
