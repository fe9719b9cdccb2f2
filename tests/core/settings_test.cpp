// Setting values: set, get and unset by key, with the messages of each refusal.
#include "core/settings.h"

#include <cmath>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/base/path_text.h"
#include "tests/core/set_cases.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core {
namespace {

using test::EnvGuard;
using test::refused;
using test::run_set_cases;
using test::TempFolder;
using test::write_file;

// Checks how settings are set, read and cleared by key, and the helpers that pick a recording
// folder and a token. Most rows go through run_set_cases, which starts each from a fresh Config,
// sets the value and compares the text get_setting gives back, or for a refusal checks the message
// and that the Config is unchanged. The remaining tests fill Config fields directly to reach
// states the setter would refuse. This list is shared by the expected messages and is itself
// compared with rate_list_text, so the two can't drift apart.
const std::string rates = "44100, 48000, 88200, 96000, 176400, 192000";

TEST(SetSetting, TextsFlagsAndFormat) {
  // Values are trimmed at both ends, Unicode spaces such as U+3000 and U+00A0 included, and spaces
  // inside are kept. Words for formats and switches are matched without regard to case and stored
  // in one form: "YES" reads back as "on". Refusals quote the trimmed text as typed, so two spaces
  // appear as ''. The last template is judged by a sample track: with track 01, title Intro and
  // ext flac it gives ".01 Intro.flac.part.flac".
  run_set_cases({
      {"discogs-token", "  abc123\t", "abc123"},
      {"discogs-token", "\u3000tok\u00a0", "tok"},
      refused("discogs-token", "   ", "token is empty"),
      {"input-device", " USB Audio CODEC ", "USB Audio CODEC"},
      refused("input-device", "", "device name is empty"),
      {"format", " FLAC ", "flac"},
      {"format", "Wav", "wav"},
      refused("format", "mp3", "expected flac or wav, got 'mp3'"),
      refused("format", "  ", "expected flac or wav, got ''"),
      {"normalize", "YES", "on"},
      {"normalize", "true", "on"},
      {"true-peak", "Off", "off"},
      {"to-24-bit", "no", "off"},
      {"to-24-bit", "FALSE", "off"},
      refused("normalize", "1", "expected on or off, got '1'"),
      refused("true-peak", " Enabled ", "expected on or off, got 'Enabled'"),
      {"output-template", " {artist}/{album}/{track} {title}.{ext} ", "{artist}/{album}/{track} {title}.{ext}"},
      refused("output-template", "", "template is empty"),
      refused("output-template", "/abs/{title}", "template must be a relative path inside the output folder"),
      refused("output-template", "{album/{title}", "unclosed '{' in template"),
      refused("output-template", ".{track} {title}.{ext}.part.{ext}",
              "template '.{track} {title}.{ext}.part.{ext}' can name a track '.01 Intro.flac.part.flac', "
              "which has the form of the hidden names an export keeps its unfinished files and old "
              "tracks under"),
  });
}

TEST(SetSetting, WholeNumbers) {
  // Two kinds of refusal are kept apart. Text that is no whole number, or too large to hold, gets
  // the "expected" message; a number that was read but isn't allowed gets its own. So 22050 is
  // "not offered" while 99999999999, past 32 bits, is not taken as a rate at all, and 20 and 70000
  // bits differ in the same way. A plus sign and leading zeros are accepted, a minus sign is not,
  // even in "-0".
  run_set_cases({
      {"cache-ttl-hours", "0", "0"},
      {"cache-ttl-hours", "+3", "3"},
      {"cache-ttl-hours", "006", "6"},
      refused("cache-ttl-hours", "7", "at most 6 hours: the Discogs API terms limit how old shown data can be"),
      refused("cache-ttl-hours", "99999999999999999999999", "expected a whole number of hours"),
      refused("cache-ttl-hours", "-1", "expected a whole number of hours"),
      refused("cache-ttl-hours", "-0", "expected a whole number of hours"),
      refused("cache-ttl-hours", "2.5", "expected a whole number of hours"),
      refused("cache-ttl-hours", "1_000", "expected a whole number of hours"),
      refused("cache-ttl-hours", "+", "expected a whole number of hours"),
      {"record-rate", "44100", "44100"},
      {"record-rate", "+192000", "192000"},
      refused("record-rate", "44.1k", "expected a rate in Hz, one of " + rates),
      refused("record-rate", "99999999999", "expected a rate in Hz, one of " + rates),
      refused("record-rate", "22050", "22050 Hz isn't offered; use one of " + rates),
      {"record-bits", "16", "16"},
      refused("record-bits", "20", "20-bit isn't offered; use 16 or 24"),
      refused("record-bits", "70000", "expected 16 or 24"),
      refused("record-bits", "24.0", "expected 16 or 24"),
  });
}

TEST(SetSetting, Numbers) {
  // Numbers read back in their shortest form, so "10.0" and "1e1" both give "10", and a range
  // message shows the value read: 1000 for "1e3". Limits are inclusive. "-0" keeps its sign and
  // passes, as it compares equal to 0. Too small a number becomes 0, but too large a one is
  // refused instead of becoming infinity. "0x1p-2" would be 0.25 and in range, so it is refused
  // for its form alone.
  run_set_cases({
      {"snap-window-secs", "10.0", "10"},
      {"snap-window-secs", "1e1", "10"},
      {"snap-window-secs", "+2.5", "2.5"},
      {"snap-window-secs", "5.", "5"},
      {"snap-window-secs", "120", "120"},
      {"cut-lead-secs", ".5", "0.5"},
      {"cut-lead-secs", "2.5E-1", "0.25"},
      {"cut-lead-secs", "-0", "-0"},
      {"cut-lead-secs", "1e-400", "0"},
      {"min-confidence", "1", "1"},
      {"min-confidence", "0.3", "0.3"},
      refused("min-confidence", "1.0000001", "min confidence must be between 0 and 1, got 1.0000001"),
      refused("snap-window-secs", "0.5", "snap window must be 1\u2013120 seconds, got 0.5"),
      refused("snap-window-secs", "1e3", "snap window must be 1\u2013120 seconds, got 1000"),
      refused("cut-lead-secs", "-1", "cut lead must be 0\u20135 seconds, got -1"),
      refused("snap-window-secs", "inf", "'inf' is not a number"),
      refused("snap-window-secs", "Infinity", "'Infinity' is not a number"),
      refused("min-confidence", "NaN", "'NaN' is not a number"),
      refused("min-confidence", "1e400", "'1e400' is not a number"),
      refused("min-confidence", "0x1p-2", "'0x1p-2' is not a number"),
      refused("min-confidence", "0.2 5", "'0.2 5' is not a number"),
      refused("min-confidence", "1_0", "'1_0' is not a number"),
      refused("min-confidence", ".", "'.' is not a number"),
      refused("min-confidence", "1e", "'1e' is not a number"),
      refused("min-confidence", "", "'' is not a number"),
  });
}

// A link on the way, ".." kept or resolved, and folders that can't be looked at:
// settings_posix_test.cpp and settings_windows_test.cpp.
TEST(SetSetting, Folders) {
  TempFolder dir;
  write_file(dir / "plain.txt", "x");
  std::filesystem::create_directory(dir / "sub");
  const auto previous = std::filesystem::current_path();
  // The rows below use relative values, which are made absolute against the working folder.
  std::filesystem::current_path(dir.path());
  // What is stored is the absolute path, so a later change of working folder doesn't alter the
  // setting. A plain file and a path that isn't there get the same refusal, naming the absolute
  // path. A blank value is trimmed to nothing and fails before any folder is looked for.
  run_set_cases({
      {"output-dir", ".", path_text(dir.path())},
      {"record-dir", " sub ", path_text(dir / "sub")},
      {"output-dir", path_text(dir / "sub"), path_text(dir / "sub")},
      refused("output-dir", "plain.txt", path_text(dir / "plain.txt") + " is not an existing folder"),
      refused("record-dir", "missing", path_text(dir / "missing") + " is not an existing folder"),
      refused("output-dir", "  ", "cannot make an empty path absolute"),
  });
  // Reached even when a row fails: an ASSERT inside run_set_cases returns from that function, not
  // from this test.
  std::filesystem::current_path(previous);
}

TEST(SetSetting, UnknownKeysAreNamedAsTyped) {
  Config config;
  // Keys must match exactly. Unlike values they are neither trimmed nor matched without regard to
  // case, and an empty key is simply another unknown one.
  for (const char* key : {"Format", "format ", "record_dir", ""}) {
    SCOPED_TRACE(key);
    // "flac" would be a good value for "format", so the refusal can come only from the key.
    const auto set = set_setting(config, key, "flac");
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error().kind, ConfigError::Kind::UnknownKey);
    EXPECT_EQ(set.error().key, key);
    EXPECT_FALSE(get_setting(config, key).has_value());
    EXPECT_FALSE(unset_setting(config, key).has_value());
  }
  EXPECT_EQ(config, Config{});
}

TEST(GetSetting, EveryKeyUnsetThenUnsetClears) {
  Config config;
  for (const std::string_view key : config_keys) {
    SCOPED_TRACE(key);
    const auto got = get_setting(config, key);
    ASSERT_TRUE(got.has_value());
    // A known key without a value is a success holding nothing; only an unknown key is an error.
    EXPECT_EQ(*got, std::nullopt);
    EXPECT_TRUE(unset_setting(config, key).has_value()) << "unsetting an unset key is fine";
  }
  // Fields are filled directly, past the checks of set_setting, so "/rec" need not exist on the
  // machine running the test.
  config.discogs_token = "tok";
  config.normalize = true;
  config.snap_window_secs = 7.25;
  config.record_dir = std::filesystem::path("/rec");
  EXPECT_EQ(get_setting(config, "discogs-token")->value(), "tok");
  EXPECT_EQ(get_setting(config, "record-dir")->value(), "/rec");
  EXPECT_EQ(get_setting(config, "snap-window-secs")->value(), "7.25");
  // Runs over every key, not just the four filled above, so the comparison with a fresh Config
  // also shows that clearing one key sets no other.
  for (const std::string_view key : config_keys) ASSERT_TRUE(unset_setting(config, key).has_value());
  EXPECT_EQ(config, Config{});
}

TEST(Checks, BoundsAndNaN) {
  EXPECT_EQ(check_snap_window(1.0), 1.0);
  EXPECT_EQ(check_snap_window(120.0), 120.0);
  // NaN and infinity can't arrive as text, which set_setting refuses, but a caller with a double
  // in hand can pass them. NaN is false in every ordered comparison, so a check that only asks
  // "below 1 or above 120" would let it through.
  EXPECT_EQ(check_snap_window(NAN).error(), "snap window must be 1\u2013120 seconds, got NaN");
  EXPECT_EQ(check_snap_window(INFINITY).error(), "snap window must be 1\u2013120 seconds, got inf");
  EXPECT_EQ(check_min_confidence(0.0), 0.0);
  EXPECT_EQ(check_min_confidence(-0.01).error(), "min confidence must be between 0 and 1, got -0.01");
  EXPECT_EQ(check_cut_lead(5.0), 5.0);
  EXPECT_EQ(check_cut_lead(NAN).error(), "cut lead must be 0\u20135 seconds, got NaN");
  for (const std::uint32_t rate : {44100u, 48000u, 88200u, 96000u, 176400u, 192000u}) {
    EXPECT_EQ(check_record_rate(rate), rate);
  }
  EXPECT_FALSE(check_record_rate(0).has_value());
  EXPECT_EQ(check_record_bits(24), 24);
  // The check gives the bare reason. The "invalid value for" prefix and the key are added when the
  // value comes through set_setting.
  EXPECT_EQ(check_record_bits(32).error(), "32-bit isn't offered; use 16 or 24");
  EXPECT_EQ(rate_list_text(), rates);
}

TEST(EffectiveRecordDir, RecordDirThenOutputDirThenFallback) {
  const std::optional<std::filesystem::path> music = "/home/u/Music";
  Config config;
  EXPECT_EQ(effective_record_dir(config, music), music);
  EXPECT_EQ(effective_record_dir(config, std::nullopt), std::nullopt);
  // The field is set but holds an empty path, which is not the same as unset. It must count as no
  // choice, or recordings would go to a folder with no name.
  config.record_dir = std::filesystem::path();
  config.output_dir = "/out";
  EXPECT_EQ(effective_record_dir(config, music), std::filesystem::path("/out")) << "an empty record-dir is skipped";
  config.record_dir = "/rec";
  EXPECT_EQ(effective_record_dir(config, music), std::filesystem::path("/rec"));
}

TEST(DiscogsToken, EnvironmentFirstThenTrimmedSetting) {
  struct Case {
    std::string name;
    std::optional<std::string> env;
    std::optional<std::string> setting;
    std::optional<std::string> want;
  };
  // Blank counts as absent at both levels: a blank environment value falls through to the setting,
  // and a blank setting gives no token at all. Whichever is used is trimmed.
  const Case cases[] = {
      {"environment wins", "env-token", "file-token", "env-token"},
      {"the environment's trimmed", " env-token ", "file-token", "env-token"},
      {"blank environment falls to the setting", "  ", " file-token ", "file-token"},
      {"the setting alone, trimmed", std::nullopt, "\tfile-token ", "file-token"},
      {"blank setting is no token", std::nullopt, " \t ", std::nullopt},
      {"nothing", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvGuard env;
    // Both names are cleared first, so a token in the environment of whoever runs the tests can't
    // decide a case.
    env.unset("VARNALO_DISCOGS_TOKEN").unset("VARNAL_DISCOGS_TOKEN");
    if (c.env) env.set("VARNALO_DISCOGS_TOKEN", *c.env);
    Config config;
    // Stored directly because set_setting would trim the value or refuse a blank one, and the
    // trimming under test is the one done on reading.
    config.discogs_token = c.setting;
    EXPECT_EQ(discogs_token(config), c.want);
  }
}

}  // namespace
}  // namespace varnalo::core
