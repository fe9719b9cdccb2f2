// The WASAPI output under the player, on scripted endpoints: what reaches the device in
// each mix format, what a play says when there is no sound, a device removed while it
// plays, and a device or audio service that stalls.
#include "player/wasapi_windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <thread>

#include <fmt/format.h>

#include "player/player.h"
#include "tests/player/fake_audio.h"
#include "tests/player/fake_wasapi.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tone_measure.h"

namespace varnalo::player {
namespace {

using namespace std::chrono_literals;
using testing::FakeEndpoints;
using testing::FakeWasapiState;
using testing::Hang;
using wasapi::Endpoint;
using wasapi::MixFormat;
using wasapi::SampleType;

constexpr double kToneHz = 440.0;
// About 0.244. The level a device should receive if the conversion neither scales nor clips the
// tone, whose samples peak at 8000.
constexpr double kToneLevel = 8000.0 / 32768.0;  // of full scale

// A 16-bit WAV of a sine tone, the same on every channel.
std::filesystem::path write_tone(const test::TempFolder& dir, std::uint32_t rate, std::uint16_t channels,
                                 double seconds) {
  const auto frames = static_cast<std::uint32_t>(rate * seconds);
  std::vector<std::int32_t> samples;
  for (std::uint32_t i = 0; i < frames; ++i) {
    const auto v = static_cast<std::int32_t>(8000.0 * std::sin(2.0 * std::numbers::pi * kToneHz * i / rate));
    // One copy of the sample for each channel makes an interleaved frame.
    samples.insert(samples.end(), channels, v);
  }
  // Rate and channel count are part of the name, so tones of different formats can share a folder.
  const auto path = dir / fmt::format("tone-{}-{}.wav", rate, channels);
  test::write_file(path, test::audio::simple_wav(channels, rate, 16, samples));
  return path;
}

// What a device took, channel by channel, in [-1, 1].
std::vector<std::vector<double>> decode(const std::vector<BYTE>& bytes, const MixFormat& mix) {
  // The format must have a sample type: decoding a mix format the player can't write would
  // dereference an empty optional.
  const std::size_t width = testing::FakeRenderClient::sample_bytes(*mix.type);
  std::vector<std::vector<double>> channels(mix.channels);
  // `at` advances inside the loop over the channels, one whole frame a round. Bytes at the end
  // that don't fill a frame are dropped, which keeps the channels equally long.
  for (std::size_t at = 0; at + width * mix.channels <= bytes.size();) {
    for (auto& channel : channels) {
      double v = 0;
      switch (*mix.type) {
        case SampleType::Float32: {
          float f = 0;
          std::memcpy(&f, &bytes[at], 4);
          v = f;
          break;
        }
        // The cast to 16 bits brings the sign back: the bytes 01 80 join to 0x8001, which becomes
        // -32767, or about -0.99997.
        case SampleType::Int16:
          v = static_cast<std::int16_t>(bytes[at] | bytes[at + 1] << 8) / 32768.0;
          break;
        case SampleType::Int24:
          // Into the top of an int32, so the sign comes along.
          v = static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes[at]) << 8 |
                                        static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
                                        static_cast<std::uint32_t>(bytes[at + 2]) << 24) /
              2147483648.0;
          break;
        case SampleType::Int32: {
          std::int32_t i = 0;
          std::memcpy(&i, &bytes[at], 4);
          v = i / 2147483648.0;
          break;
        }
      }
      channel.push_back(v);
      at += width;
    }
  }
  return channels;
}

test::Heard measure(const std::vector<double>& channel, std::uint32_t rate) {
  std::vector<std::int16_t> samples;
  for (const double v : channel) samples.push_back(static_cast<std::int16_t>(std::lround(v * 32767.0)));
  return test::measure(samples, static_cast<int>(rate));
}

// The largest magnitude, and 0 for a channel without samples. Exactly 0 therefore means that
// nothing but silence was taken.
double peak(const std::vector<double>& channel) {
  double p = 0;
  for (const double v : channel) p = std::max(p, std::abs(v));
  return p;
}

// Polls every 5 ms and asks once more after the limit, so a condition that comes true during the
// last sleep still counts.
template <class F>
bool eventually(std::chrono::milliseconds limit, F done) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

Clock steady() {
  return [] { return std::chrono::steady_clock::now(); };
}

// A folder for recordings and a scripted WASAPI state shared with the endpoints of the player it
// starts. Tests create the player after the Rig, so it is destroyed first, while the folder and
// the Rig's hold on the state still exist.
struct Rig {
  test::TempFolder dir;
  std::shared_ptr<FakeWasapiState> fake = std::make_shared<FakeWasapiState>();

  // `answer_within` goes to the service as its limit for answering; the stall test shortens it.
  // With the real clock as default, silence on the device ages a stream as it would outside a
  // test.
  std::unique_ptr<Player> start(std::vector<std::filesystem::path> recordings, Clock clock = steady(),
                                std::chrono::milliseconds answer_within = wasapi::kAnswerWithin) {
    return start_player(std::move(recordings),
                        std::shared_ptr<AudioService>(wasapi::make_wasapi_service(
                            std::make_unique<FakeEndpoints>(fake), answer_within)),
                        std::move(clock));
  }

  // Takes the state's mutex because a running player may be looking at the endpoints at the same
  // moment.
  void set_default(std::optional<Endpoint> endpoint) {
    std::lock_guard lock(fake->mutex);
    fake->default_endpoint = std::move(endpoint);
  }
};

// Plays the whole recording and waits until the device has taken all of it.
void play_through(Player& player, std::uint64_t frames) {
  // `frames` counts in the recording's own rate, not the device's. A failed ASSERT leaves just
  // this helper, so the calling test goes on to its own checks.
  ASSERT_EQ(player.play_range(0, 0, frames), std::nullopt);
  ASSERT_TRUE(eventually(5s, [&] { return !player.playback_position().has_value(); }));
  // The last buffer, which the device takes at twice its rate.
  std::this_thread::sleep_for(150ms);
}

// The tone at its pitch and level on the first two channels of the device, nothing on the
// others.
void expect_tone(const std::vector<BYTE>& taken, const MixFormat& mix, double seconds) {
  const auto channels = decode(taken, mix);
  // Both tone channels carry the same signal, so the level must survive a mix down to mono as
  // well: adding the two instead of averaging them would give 0.488 and fail. The pitch may be off
  // by 2.2 Hz, which catches samples passed on at the wrong rate: 44.1 kHz data played at 48 kHz
  // would sound at about 479 Hz.
  for (std::size_t c = 0; c < channels.size(); ++c) {
    SCOPED_TRACE(fmt::format("channel {}", c));
    if (c >= 2) {
      EXPECT_EQ(peak(channels[c]), 0.0);
      continue;
    }
    const test::Heard heard = measure(channels[c], mix.rate);
    EXPECT_NEAR(heard.hertz, kToneHz, kToneHz * 0.005);
    EXPECT_NEAR(heard.seconds, seconds, 0.01);
    EXPECT_NEAR(peak(channels[c]), kToneLevel, 0.005);
  }
}

// Covers converting the rate up and down, passing it through, widening and narrowing the channels,
// and all four sample types. The length in seconds must stay the same: 11025 frames at 44.1 kHz
// should arrive as about 12000 at 48 kHz.
TEST(WasapiOutput, ARecordingIsHeardAtItsPitchWhateverTheMixFormat) {
  struct Case {
    const char* name;
    std::uint32_t rate;
    std::uint16_t channels;
    MixFormat mix;
  };
  const Case cases[] = {
      {"44.1 kHz on Wine's 48 kHz float stereo", 44100, 2, {48000, 2, SampleType::Float32, ""}},
      {"the mix format's own rate passes through", 48000, 2, {48000, 2, SampleType::Float32, ""}},
      {"96 kHz on 44.1 kHz 16-bit", 96000, 2, {44100, 2, SampleType::Int16, ""}},
      {"mono 192 kHz on 48 kHz float 5.1: the front pair carries it", 192000, 1,
       {48000, 6, SampleType::Float32, ""}},
      {"88.2 kHz on 96 kHz packed 24-bit", 88200, 2, {96000, 2, SampleType::Int24, ""}},
      {"stereo on a 32-bit integer mono device", 44100, 2, {44100, 1, SampleType::Int32, ""}},
  };
  constexpr double kSeconds = 0.25;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.set_default(Endpoint{"{speakers}", c.mix});
    auto player = rig.start({write_tone(rig.dir, c.rate, c.channels, kSeconds)});
    play_through(*player, static_cast<std::uint64_t>(c.rate * kSeconds));
    expect_tone(rig.fake->taken_by("{speakers}"), c.mix, kSeconds);
  }
}

// The answer, with "…" standing for the system's own text.
void expect_said(const std::optional<std::string>& answer, std::string_view want) {
  // Must be an ASSERT: the lines below dereference the answer.
  ASSERT_TRUE(answer.has_value()) << "no failure said";
  const std::size_t gap = want.find("…");
  if (gap == std::string_view::npos) {
    EXPECT_EQ(*answer, want);
    return;
  }
  const std::string_view before = want.substr(0, gap);
  // The ellipsis takes several bytes in UTF-8, so its own size is skipped, not one character.
  const std::string_view after = want.substr(gap + std::string_view("…").size());
  // The strict size comparison demands at least one character of system text in the gap. It also
  // stops the two ends from overlapping in a short answer.
  EXPECT_TRUE(answer->starts_with(before) && answer->ends_with(after) &&
              answer->size() > before.size() + after.size())
      << *answer;
}

// The state is changed before the player starts, so `set_up` needs no lock. Besides the text, each
// failure must leave no position and no client behind.
TEST(WasapiOutput, EachFailureIsSaidInOneLine) {
  struct Case {
    const char* name;
    std::function<void(FakeWasapiState&)> set_up;
    const char* want;
  };
  const Case cases[] = {
      {"no output device", [](FakeWasapiState& s) { s.default_endpoint.reset(); }, "no audio output device"},
      {"the audio service is stopped",
       [](FakeWasapiState& s) { s.probe_error = AUDCLNT_E_SERVICE_NOT_RUNNING; },
       "the Windows audio service is not running"},
      {"listing fails otherwise", [](FakeWasapiState& s) { s.probe_error = E_OUTOFMEMORY; },
       "the audio devices can't be listed: … (0x8007000e)"},
      {"a mix format the player can't write",
       [](FakeWasapiState& s) { s.default_endpoint->mix = {48000, 2, std::nullopt, "8-bit integer"}; },
       "the audio device's format (8-bit integer) can't be played"},
      {"another program has the device in exclusive mode",
       [](FakeWasapiState& s) { s.open_error = AUDCLNT_E_DEVICE_IN_USE; },
       "another program has the audio device to itself"},
      // What Wine's driver answers once its sound server is gone.
      {"the device can't be opened", [](FakeWasapiState& s) { s.open_error = E_FAIL; },
       "the audio device can't be opened: … (0x80004005)"},
      {"the device won't start",
       [](FakeWasapiState& s) { s.start_error = static_cast<HRESULT>(0x88890099UL); },
       "the audio device can't be started: error 0x88890099"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.set_up(*rig.fake);
    auto player = rig.start({write_tone(rig.dir, 44100, 2, 0.1)});
    expect_said(player->play_range(0, 0, 4410), c.want);
    EXPECT_FALSE(player->playback_position().has_value());
    // Polled because the client may be let go after the caller has its answer.
    EXPECT_TRUE(eventually(1s, [&] { return rig.fake->get(&FakeWasapiState::clients_alive) == 0; }))
        << "a client that failed is let go";
  }
}

// Kernel plus user time of all the process's threads. A FILETIME is a count of 100 ns units split
// into two 32-bit halves, hence the shift and the division by 1e7. A sleeping thread adds nothing,
// so a busy player thread stands out.
double process_cpu_seconds() {
  FILETIME created{}, ended{}, kernel{}, user{};
  GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
  const auto seconds = [](FILETIME t) {
    return static_cast<double>(static_cast<std::uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 1e7;
  };
  return seconds(kernel) + seconds(user);
}

// The removal shows up as an error from the render client in the middle of a play. The player must
// drop the position, stay idle and close the old client; the next play then goes to whatever
// default is left, or says that there is none.
TEST(WasapiOutput, ADeviceRemovedWhilePlayingIsLetGoAndTheNextPlayUsesTheNewDefault) {
  const MixFormat speakers_mix{44100, 2, SampleType::Int16, "16-bit integer"};
  struct Case {
    const char* name;
    std::optional<Endpoint> left;  // the default once the headphones are gone
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"the speakers are left", Endpoint{"{speakers}", speakers_mix}, std::nullopt},
      {"nothing is left", std::nullopt, "no audio output device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.set_default(Endpoint{"{headphones}", {48000, 2, SampleType::Float32, "32-bit float"}});
    // The player's clock stands still, so a stream is never taken for dead by its silence:
    // only the reported removal lets the position go.
    const testing::FakeClock still;
    const auto tone = write_tone(rig.dir, 48000, 2, 1.0);
    auto player = rig.start({tone}, still.clock());
    ASSERT_EQ(player->play_range(0, 0, 48000), std::nullopt);
    // Waits until samples have reached the headphones, so that the removal hits a running stream.
    // The position is checked too, since its disappearance is what the test looks for next.
    ASSERT_TRUE(eventually(2s, [&] { return !rig.fake->taken_by("{headphones}").empty(); }));
    ASSERT_TRUE(player->playback_position().has_value());

    {
      // Both changes go under one lock, so the player can't see the removal while the headphones
      // are still the default.
      std::lock_guard lock(rig.fake->mutex);
      rig.fake->render_error = AUDCLNT_E_DEVICE_INVALIDATED;
      rig.fake->default_endpoint = c.left;
    }
    EXPECT_TRUE(eventually(500ms, [&] { return !player->playback_position().has_value(); }));
    // The test thread sleeps for these 300 ms. A loop retrying the dead device without a pause
    // would burn close to 0.3 s of processor time, well over the 0.1 allowed.
    const double cpu_before = process_cpu_seconds();
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(process_cpu_seconds() - cpu_before, 0.1) << "a core spins on the removed device";

    {
      // The error belongs to the whole fake, not to one endpoint, so it is cleared before the
      // speakers are tried.
      std::lock_guard lock(rig.fake->mutex);
      rig.fake->render_error = S_OK;
    }
    // A quarter of a second, 12000 frames. On the 44.1 kHz speakers that is about 11025 frames,
    // measured below as 0.25 s.
    EXPECT_EQ(player->play_range(0, 0, 48000 / 4), c.want);
    if (c.want) {
      // The failed play opened nothing, and the headphones' client must be gone as well.
      EXPECT_EQ(rig.fake->get(&FakeWasapiState::clients_alive), 0);
      continue;
    }
    EXPECT_EQ(rig.fake->get(&FakeWasapiState::last_opened), "{speakers}");
    EXPECT_EQ(rig.fake->get(&FakeWasapiState::clients_alive), 1) << "the removed device's client is let go";
    ASSERT_TRUE(eventually(3s, [&] { return !player->playback_position().has_value(); }));
    std::this_thread::sleep_for(150ms);
    expect_tone(rig.fake->taken_by("{speakers}"), speakers_mix, 0.25);
  }
}

// Holds up one call at a time and checks three things: the caller is answered within the bound,
// the player works again once the call returns, and it can be destroyed while a call is still
// stuck.
TEST(WasapiOutput, AStalledCallAnswersInTimeAndTheNextPlayIsHeard) {
  struct Case {
    const char* name;
    Hang hang;
  };
  const Case cases[] = {
      {"looking for the default device", Hang::Probe},
      {"opening the device", Hang::Open},
      {"starting the device", Hang::Start},
  };
  // Shorter than the service's default, to keep the test quick.
  constexpr auto kAnswerWithin = 300ms;
  const MixFormat mix{48000, 2, SampleType::Float32, "32-bit float"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    auto player = rig.start({write_tone(rig.dir, 48000, 2, 0.25)}, steady(), kAnswerWithin);
    // The player opens a stream by itself when it starts. Waiting for that keeps the hang from
    // catching the warm-up instead of the play under test.
    ASSERT_TRUE(eventually(2s, [&] { return rig.fake->get(&FakeWasapiState::opens) == 1; })) << "no warm-up";

    // Another device, so the play needs a stream of its own.
    rig.set_default(Endpoint{"{headphones}", mix});
    rig.fake->set_hang(c.hang);
    auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(player->play_range(0, 0, 12000), kNoAnswer);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, kAnswerBound);
    EXPECT_FALSE(player->playback_position().has_value());

    // Once the stuck call is free, the headphones must receive this play and nothing of the one
    // already given up: leftover samples would stretch the measured tone beyond 0.25 s.
    rig.fake->set_hang(Hang::None);
    play_through(*player, 12000);
    expect_tone(rig.fake->taken_by("{headphones}"), mix, 0.25);
    // Neither the warm-up's client nor one from the abandoned attempt may linger beside the stream
    // in use.
    EXPECT_EQ(rig.fake->get(&FakeWasapiState::clients_alive), 1);

    // Held up again, the player still ends at once.
    rig.fake->set_hang(c.hang);
    rig.set_default(Endpoint{"{speakers}", mix});
    EXPECT_EQ(player->play_range(0, 0, 12000), kNoAnswer);
    // The clock restarts here so that the destructor alone is timed. The hang is still set and
    // must not hold it up.
    asked = std::chrono::steady_clock::now();
    player.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, kAnswerBound);
    // Released after the player is gone, so that a call still held inside the fake can return.
    rig.fake->set_hang(Hang::None);
  }
}

// No error is reported here: the device stays present and merely takes nothing. The player has to
// conclude from the missing callbacks that the stream is dead, which is why this test runs on the
// real clock.
TEST(WasapiOutput, ADeviceThatStopsTakingSamplesIsTakenForDeadAndReplaced) {
  Rig rig;
  // Longer than the test, however fast the device takes it.
  auto player = rig.start({write_tone(rig.dir, 48000, 2, 8.0)});
  ASSERT_EQ(player->play_range(0, 0, 8 * 48000), std::nullopt);
  ASSERT_TRUE(eventually(2s, [&] { return !rig.fake->taken_by("{speakers}").empty(); }));
  {
    std::lock_guard lock(rig.fake->mutex);
    rig.fake->taking = false;
  }
  // The player's callback is not run for a device that takes nothing: its silence shows.
  EXPECT_TRUE(eventually(1500ms, [&] { return !player->playback_position().has_value(); }));
  // The device takes nothing at this point, so the count is a fixed baseline. The new stream feeds
  // the same endpoint, and growth beyond it must come from that stream.
  const std::size_t taken = rig.fake->taken_by("{speakers}").size();
  EXPECT_EQ(player->play_range(0, 0, 12000), std::nullopt);
  // The first play used the stream opened at start, so the replacement is the second open. It
  // happens while the device is still not taking samples.
  EXPECT_EQ(rig.fake->get(&FakeWasapiState::opens), 2);
  EXPECT_EQ(rig.fake->get(&FakeWasapiState::clients_alive), 1);
  {
    std::lock_guard lock(rig.fake->mutex);
    rig.fake->taking = true;
  }
  EXPECT_TRUE(eventually(2s, [&] { return rig.fake->taken_by("{speakers}").size() > taken; }))
      << "the new stream is not fed";
}

// Builds a consistent extensible format. `slot_bits` is the space a sample occupies and sets the
// frame size, while `valid_bits` is how much of it is used: six channels in 32-bit slots make
// frames of 6 * 32 / 8 = 24 bytes. `cbSize` counts the bytes after the basic header.
WAVEFORMATEXTENSIBLE extensible(WORD channels, DWORD rate, WORD slot_bits, WORD valid_bits, GUID sub) {
  WAVEFORMATEXTENSIBLE x{};
  x.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  x.Format.nChannels = channels;
  x.Format.nSamplesPerSec = rate;
  x.Format.wBitsPerSample = slot_bits;
  x.Format.nBlockAlign = static_cast<WORD>(channels * slot_bits / 8);
  x.Format.nAvgBytesPerSec = rate * x.Format.nBlockAlign;
  x.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  x.Samples.wValidBitsPerSample = valid_bits;
  x.SubFormat = sub;
  return x;
}

// The standard sub-format GUID of an old format tag.
GUID sub_format(unsigned long tag) {
  // The tag is the first field and the rest is fixed, so a GUID differing in its last byte belongs
  // to no tag, as one case below checks.
  return GUID{tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
}

// A format the player can't write still gets its rate, channels and a name for the error message;
// the empty sample type is what marks it as unplayable.
TEST(MixFormatOf, WhatTheSystemSaysInThePlayersTerms) {
  struct Case {
    const char* name;
    WAVEFORMATEXTENSIBLE format;
    MixFormat want;
  };
  // An old-style format with no extension: the tag is replaced and `cbSize` set to 0. The struct
  // stays the larger one so that plain and extensible cases fit the same table.
  const auto plain = [](WORD tag, WORD channels, DWORD rate, WORD bits) {
    WAVEFORMATEXTENSIBLE x = extensible(channels, rate, bits, bits, GUID{});
    x.Format.wFormatTag = tag;
    x.Format.cbSize = 0;
    return x;
  };
  // Two 16-bit channels need 4 bytes a frame, but this one claims 6. The samples can't be located
  // reliably, so no type is given although the name is still readable.
  WAVEFORMATEXTENSIBLE misaligned = plain(WAVE_FORMAT_PCM, 2, 44100, 16);
  misaligned.Format.nBlockAlign = 6;
  // The sub-format is valid float, but 6 extra bytes are too few to contain it. The declared size
  // decides, not what happens to lie in memory.
  WAVEFORMATEXTENSIBLE short_extension = extensible(2, 48000, 32, 32, sub_format(WAVE_FORMAT_IEEE_FLOAT));
  short_extension.Format.cbSize = 6;
  const Case cases[] = {
      {"16-bit PCM", plain(WAVE_FORMAT_PCM, 2, 44100, 16), {44100, 2, SampleType::Int16, "16-bit integer"}},
      {"32-bit float", plain(WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 32), {48000, 2, SampleType::Float32, "32-bit float"}},
      {"extensible float 5.1", extensible(6, 48000, 32, 32, sub_format(WAVE_FORMAT_IEEE_FLOAT)),
       {48000, 6, SampleType::Float32, "32-bit float"}},
      {"24 valid bits in 32-bit slots", extensible(2, 96000, 32, 24, sub_format(WAVE_FORMAT_PCM)),
       {96000, 2, SampleType::Int32, "32-bit integer"}},
      {"packed 24-bit", extensible(2, 96000, 24, 24, sub_format(WAVE_FORMAT_PCM)),
       {96000, 2, SampleType::Int24, "24-bit integer"}},
      {"8-bit PCM", plain(WAVE_FORMAT_PCM, 2, 44100, 8), {44100, 2, std::nullopt, "8-bit integer"}},
      {"64-bit float", plain(WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 64), {48000, 2, std::nullopt, "64-bit float"}},
      {"a sub-format of no old tag",
       extensible(2, 48000, 16, 16, GUID{0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x72}}),
       {48000, 2, std::nullopt, "an unknown format"}},
      {"an extension too short for its sub-format", short_extension, {48000, 2, std::nullopt, "an unknown format"}},
      {"frames that are not whole samples", misaligned, {44100, 2, std::nullopt, "16-bit integer"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Passes the basic header alone; for an extensible format the rest is reached behind it, which
    // works because the header is the first member of the larger struct.
    EXPECT_EQ(wasapi::mix_format_of(c.format.Format), c.want);
  }
}

// Full scale is symmetric: 1.0 becomes 0x7fff and -1.0 becomes 0x8001, not 0x8000. Half scale is
// 16383.5 in 16 bits and rounds to 0x4000. -2.0 is clipped to the bytes of -1.0, and the NaN
// becomes silence, in the float output as well.
TEST(WriteSamples, EachSampleTypeLittleEndianAndClipped) {
  // Silence, both ends of full scale, half scale, beyond full scale, and a NaN.
  const std::vector<float> samples = {0.0f, 1.0f, -1.0f, 0.5f, -2.0f, std::numeric_limits<float>::quiet_NaN()};
  struct Case {
    const char* name;
    SampleType type;
    std::vector<BYTE> want;
  };
  // Copies the floats in the machine's own byte order, which is little-endian on Windows.
  const auto f32 = [](std::vector<float> values) {
    std::vector<BYTE> bytes(values.size() * 4);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
  };
  const Case cases[] = {
      {"32-bit float", SampleType::Float32, f32({0.0f, 1.0f, -1.0f, 0.5f, -1.0f, 0.0f})},
      {"16-bit", SampleType::Int16, {0x00, 0x00, 0xff, 0x7f, 0x01, 0x80, 0x00, 0x40, 0x01, 0x80, 0x00, 0x00}},
      {"packed 24-bit", SampleType::Int24,
       {0x00, 0x00, 0x00, 0xff, 0xff, 0x7f, 0x01, 0x00, 0x80, 0x00, 0x00, 0x40, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00}},
      {"32-bit", SampleType::Int32,
       {0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0x7f, 0x01, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x40,
        0x01, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 0xee filler also exposes bytes inside the range that were not written. The extra one at
    // the end catches a sample written too wide, such as four bytes for a packed 24-bit sample.
    std::vector<BYTE> out(c.want.size() + 1, 0xee);  // one byte past the end, untouched
    wasapi::write_samples(samples, c.type, out.data());
    EXPECT_EQ(std::vector<BYTE>(out.begin(), out.end() - 1), c.want);
    EXPECT_EQ(out.back(), 0xee);
  }
}

}  // namespace
}  // namespace varnalo::player
