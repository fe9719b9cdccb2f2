// config.toml: reading with its exact fault texts, writing in key order; who may read it:
// config_posix_test.cpp and config_windows_test.cpp.
#include "core/config.h"

#include <cmath>
#include <expected>
#include <iterator>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/path_text.h"
#include "core/base/toml_text.h"
#include "tests/support/hostile_files.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core {
namespace {

using test::read_file;
using test::TempFolder;
using test::write_file;

// Pins down which settings text load_config accepts, the exact words of its refusals, and the
// bytes save_config writes. Most tests walk a table: a case's text is written to config.toml in a
// temporary folder, loaded, and compared with a whole Config or an expected message. The save
// tests go the other way, from a Config to the file's text, and some load the result again to
// prove that nothing was lost. A key left out of the file stays unset in the Config, and an unset
// key gets no line when saved.
struct LoadCase {
  std::string name;
  std::string text;
  // Compared as a whole, so a key that is set by mistake fails the case just as a missing one
  // does.
  Config want;
};

// Starts from a Config with every key unset and lets the callable set what a case expects, so a
// case names just the keys that matter to it.
Config with(auto change) {
  Config c;
  change(c);
  return c;
}

TEST(LoadConfig, ReadsWhatTheFileHolds) {
  Config full;
  full.discogs_token = "abc";
  full.output_template = "{album}/{title}.{ext}";
  full.output_dir = "/music/out";
  full.format = OutputFormat::Wav;
  full.normalize = true;
  // False here is a set value and differs from unset: the same holds when saving, where a false
  // gets its own line.
  full.true_peak = false;
  full.to_24_bit = true;
  full.cache_ttl_hours = 3;
  full.snap_window_secs = 12.5;
  full.min_confidence = 0.25;
  // Zero is the lower end of the allowed 0 to 5 seconds, so it must load and must not be taken for
  // a missing value.
  full.cut_lead_secs = 0.0;
  full.input_device = "USB Audio";
  full.record_rate = 48000;
  full.record_bits = 16;
  full.record_dir = "/music/rec";

  const LoadCase cases[] = {
      {"empty file", "", Config{}},
      {"only comments", "# nothing here\n   # still nothing\n", Config{}},
      {"every key",
       "discogs-token = \"abc\"\noutput-template = '{album}/{title}.{ext}'\noutput-dir = \"/music/out\"\n"
       "format = \"wav\"\nnormalize = true\ntrue-peak = false\nto-24-bit = true\ncache-ttl-hours = 3\n"
       "snap-window-secs = 12.5\nmin-confidence = 0.25\ncut-lead-secs = 0.0\ninput-device = \"USB Audio\"\n"
       "record-rate = 48000\nrecord-bits = 16\nrecord-dir = \"/music/rec\"\n",
       full},
      {"other spellings and tables are ignored with their values",
       "Normalize = \"on\"\nnormalise = 3\nunknown = [1, 2]\n[extra]\nnormalize = true\n", Config{}},
      {"an integer number is taken as a float", "snap-window-secs = 10\n",
       with([](Config& c) { c.snap_window_secs = 10.0; })},
      {"a large cache-ttl-hours loads; its reader caps it", "cache-ttl-hours = 100\n",
       with([](Config& c) { c.cache_ttl_hours = 100; })},
      {"empty texts and missing folders load", "output-template = \"\"\noutput-dir = \"/no/such/folder\"\n",
       with([](Config& c) {
         // A set but empty template is kept as empty, not turned into unset. Loading doesn't ask
         // whether the output folder exists either.
         c.output_template = "";
         c.output_dir = "/no/such/folder";
       })},
      {"bounds are included", "snap-window-secs = 120.0\nmin-confidence = 1\ncut-lead-secs = 5\n",
       with([](Config& c) {
         // These are the upper ends of the three ranges. Two of them stand in the file as whole
         // numbers, 1 and 5, and still arrive as floating point.
         c.snap_window_secs = 120.0;
         c.min_confidence = 1.0;
         c.cut_lead_secs = 5.0;
       })},
  };
  TempFolder dir;
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "config.toml", c.text);
    const auto loaded = load_config(dir / "config.toml");
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    EXPECT_EQ(*loaded, c.want);
  }
}

// No file is the normal state before the first save, so it counts as success with nothing set, and
// loading must not create the file.
TEST(LoadConfig, MissingFileGivesEveryKeyUnset) {
  TempFolder dir;
  const auto loaded = load_config(dir / "config.toml");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, Config{});
  EXPECT_FALSE(std::filesystem::exists(dir / "config.toml"));
}

// The text expected here is the error's msg alone; message() puts the path before it and the
// advice to fix or delete the file after it.
struct FaultCase {
  std::string name;
  std::string text;
  std::string want_msg;
};

TEST(LoadConfig, RefusesFaultsWithTheReaderText) {
  const FaultCase cases[] = {
      {"string where a boolean is expected", "normalize = \"on\"\n",
       "TOML parse error at line 1, column 13\n"
       "  |\n"
       "1 | normalize = \"on\"\n"
       "  |             ^^^^\n"
       "invalid type: string \"on\", expected a boolean\n"},
      {"float for a whole number", "# bits\nrecord-bits = 24.0\n",
       "TOML parse error at line 2, column 15\n"
       "  |\n"
       "2 | record-bits = 24.0\n"
       "  |               ^^^^\n"
       "invalid type: floating point `24.0`, expected a whole number from 0 to 65535\n"},
      {"format in capitals", "format = \"FLAC\"\n",
       "TOML parse error at line 1, column 10\n"
       "  |\n"
       "1 | format = \"FLAC\"\n"
       "  |          ^^^^^^\n"
       "unknown variant `FLAC`, expected `wav` or `flac`\n"},
      {"format with an escaped line feed", "format = \"fl\\nac\"\n",
       "TOML parse error at line 1, column 10\n"
       "  |\n"
       "1 | format = \"fl\\nac\"\n"
       "  |          ^^^^^^^^\n"
       "unknown variant `fl<U+000A>ac`, expected `wav` or `flac`\n"},
      {"negative whole number", "cache-ttl-hours = -1\n",
       "TOML parse error at line 1, column 19\n"
       "  |\n"
       "1 | cache-ttl-hours = -1\n"
       "  |                   ^^\n"
       "invalid value: integer `-1`, expected a whole number from 0 to 18446744073709551615\n"},
      {"whole number past the key's width", "record-bits = 70000\n",
       "TOML parse error at line 1, column 15\n"
       "  |\n"
       "1 | record-bits = 70000\n"
       "  |               ^^^^^\n"
       "invalid value: integer `70000`, expected a whole number from 0 to 65535\n"},
      {"string for a number", "min-confidence = \"0.5\"\n",
       "TOML parse error at line 1, column 18\n"
       "  |\n"
       "1 | min-confidence = \"0.5\"\n"
       "  |                  ^^^^^\n"
       "invalid type: string \"0.5\", expected a number\n"},
      {"key given twice", "normalize = true\nnormalize = false\n",
       "TOML parse error at line 2, column 1\n"
       "  |\n"
       "2 | normalize = false\n"
       "  | ^^^^^^^^^\n"
       "duplicate key `normalize` in document root\n"},
      {"quoted key with a tab given twice: the line keeps its tab, the description marks it",
       "\"a\tb\" = 1\n\"a\tb\" = 2\n",
       "TOML parse error at line 2, column 1\n"
       "  |\n"
       "2 | \"a\tb\" = 2\n"
       "  | ^^^^^\n"
       "duplicate key `a<U+0009>b` in document root\n"},
      {"first fault in file order wins", "record-bits = \"x\"\nnormalize = 1\n",
       "TOML parse error at line 1, column 15\n"
       "  |\n"
       "1 | record-bits = \"x\"\n"
       "  |               ^^^\n"
       "invalid type: string \"x\", expected a whole number from 0 to 65535\n"},
      {"range: snap window", "snap-window-secs = 150\n",
       "snap-window-secs: snap window must be 1\u2013120 seconds, got 150"},
      {"range: NaN fails", "cut-lead-secs = nan\n", "cut-lead-secs: cut lead must be 0\u20135 seconds, got NaN"},
      {"range: min confidence", "min-confidence = 1.5\n",
       "min-confidence: min confidence must be between 0 and 1, got 1.5"},
      {"range: record rate", "record-rate = 22050\n",
       "record-rate: 22050 Hz isn't offered; use one of 44100, 48000, 88200, 96000, 176400, 192000"},
      {"range: only the first failing rule is told", "record-bits = 20\nsnap-window-secs = 0.5\n",
       "snap-window-secs: snap window must be 1\u2013120 seconds, got 0.5"},
  };
  TempFolder dir;
  const auto path = dir / "config.toml";
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path, c.text);
    const auto loaded = load_config(path);
    ASSERT_FALSE(loaded.has_value());
    // A value out of range counts as Parse too, although its TOML is well formed; Io is for files
    // that can't be read as text at all.
    EXPECT_EQ(loaded.error().kind, ConfigError::Kind::Parse);
    EXPECT_EQ(loaded.error().msg, c.want_msg);
    // The syntax and type texts end in a line feed of their own, so a blank line comes before the
    // advice there; the range texts have none.
    EXPECT_EQ(loaded.error().message(),
              path_text(path) + " is not valid config: " + c.want_msg + "\nfix or delete the file, then try again");
    EXPECT_EQ(read_file(path), c.text) << "a failed load changes nothing";
  }
}

TEST(LoadConfig, SyntaxErrorsNameLineAndColumn) {
  TempFolder dir;
  write_file(dir / "config.toml", "normalize = true\noutput-dir = \"unclosed\n");
  const auto loaded = load_config(dir / "config.toml");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().kind, ConfigError::Kind::Parse);
  EXPECT_TRUE(loaded.error().msg.starts_with("TOML parse error at line 2, column ")) << loaded.error().msg;
  EXPECT_NE(loaded.error().msg.find("2 | output-dir = \"unclosed\n"), std::string::npos) << loaded.error().msg;
}

TEST(LoadConfig, FaultsNeverShowTheToken) {
  // The mask is four stars whatever the token's length, and the carets under it shrink to four as
  // well, so nine digits don't show as nine. The description also drops the value: it says
  // "integer" where other keys would show the number. In the second case the key itself is marked,
  // thirteen letters and two quotes making fifteen carets.
  const FaultCase cases[] = {
      {"token of the wrong type", "discogs-token = 123456789\n",
       "TOML parse error at line 1, column 17\n"
       "  |\n"
       "1 | discogs-token = ****\n"
       "  |                 ^^^^\n"
       "invalid type: integer, expected a string\n"},
      {"token given twice", "discogs-token = \"secret-one\"\n\"discogs-token\" = \"secret-two\"\n",
       "TOML parse error at line 2, column 1\n"
       "  |\n"
       "2 | \"discogs-token\" = ****\n"
       "  | ^^^^^^^^^^^^^^^\n"
       "duplicate key `discogs-token` in document root\n"},
  };
  TempFolder dir;
  const auto path = dir / "config.toml";
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path, c.text);
    const auto loaded = load_config(path);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().msg, c.want_msg);
  }
  // The string never closes, so there is no parsed value to hide; the mask has to come from the
  // raw line. The two leading spaces must survive it.
  write_file(path, "normalize = true\n  discogs-token = \"secret-token\n");
  const auto unclosed = load_config(path);
  ASSERT_FALSE(unclosed.has_value());
  // Looks for the first part of the token, so a token that is cut short but still shown fails as
  // well.
  EXPECT_EQ(unclosed.error().msg.find("secret"), std::string::npos) << unclosed.error().msg;
  EXPECT_NE(unclosed.error().msg.find("2 |   discogs-token = ****\n"), std::string::npos) << unclosed.error().msg;
}

TEST(LoadConfig, UnreadableFilesAreIoErrorsWithTheirCause) {
  TempFolder dir;
  // The byte 0xE9 before the closing quote starts a UTF-8 sequence that never continues, which
  // makes the whole file unreadable as text.
  write_file(dir / "bad.toml", "input-device = \"caf\xE9\"\n");
  std::filesystem::create_directory(dir / "folder.toml");

  const auto not_utf8 = load_config(dir / "bad.toml");
  ASSERT_FALSE(not_utf8.has_value());
  EXPECT_EQ(not_utf8.error().message(),
            "could not access " + path_text(dir / "bad.toml") + ": stream did not contain valid UTF-8");
  // The message already ends with its cause, and the chain adds the cause once more as a link of
  // its own, so the joined text holds it twice.
  EXPECT_EQ(not_utf8.error().chain().joined(),
            not_utf8.error().message() + ": stream did not contain valid UTF-8");

  const auto folder = load_config(dir / "folder.toml");
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().kind, ConfigError::Kind::Io);
  EXPECT_EQ(folder.error().message(), "could not access " + path_text(dir / "folder.toml") + ": Is a directory");
}

// Nothing here sets a time limit: a load that crashes or never returns shows as a test run that
// dies or hangs.
TEST(LoadConfig, HostileFilesGiveOneErrorWithoutCrashOrHang) {
  using test::Hostile;
  struct Case {
    const char* name;
    Hostile kind;
    ConfigError::Kind want_kind;
    std::string want;  // found in the message
  };
  const Case cases[] = {
      {"deep dotted keys", Hostile::DeepDottedKeys, ConfigError::Kind::Parse, "nested deeper than 100 levels"},
      {"deep table headers", Hostile::DeepTableHeaders, ConfigError::Kind::Parse, "nested deeper than 100 levels"},
      {"deep keys in an inline table", Hostile::DeepKeysInAnInlineTable, ConfigError::Kind::Parse,
       "nested deeper than 100 levels"},
      {"folder", Hostile::Folder, ConfigError::Kind::Io, ": Is a directory"},
      {"oversize", Hostile::Oversize, ConfigError::Kind::Io, ": File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, since one of them puts a folder where config.toml belongs and
    // the next could not write its file there.
    TempFolder dir;
    // The size limit is passed by name rather than as a number, so this test needs no change when
    // the limit moves.
    make_hostile(c.kind, dir / "config.toml", "normalize = true\n", kSettingsFileMaxBytes);
    const auto loaded = load_config(dir / "config.toml");
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().kind, c.want_kind);
    EXPECT_NE(loaded.error().message().find(c.want), std::string::npos) << loaded.error().message();
  }
}

// Builds each shape at the limit and one past it, so a limit that is off by one in either
// direction fails.
TEST(LoadConfig, NestingIsRefusedJustPastTheLimit) {
  // Needs at least one level, as levels - 1 is unsigned and would wrap at zero. Three levels give
  // "x.x.y = 1": two prefixes and the final key.
  const auto dotted = [](std::size_t levels) { return test::repeated("x.", levels - 1) + "y = 1\n"; };
  const auto header = [](std::size_t levels) { return "[" + test::repeated("x.", levels - 1) + "y]\n"; };
  // Here the brackets alone are counted and the key "a" adds no level: three levels give "a =
  // [[[]]]".
  const auto arrays = [](std::size_t levels) {
    return "a = " + test::repeated("[", levels) + test::repeated("]", levels) + "\n";
  };
  TempFolder dir;
  // The plus turns each lambda, which captures nothing, into a plain function pointer. Without it
  // the three pairs would have different types and couldn't stand in one list.
  for (const auto& [name, make] : {std::pair{"dotted key", +dotted}, std::pair{"table header", +header},
                                   std::pair{"arrays", +arrays}}) {
    SCOPED_TRACE(name);
    write_file(dir / "config.toml", "normalize = true\n" + make(kTomlNestingLimit));
    EXPECT_TRUE(load_config(dir / "config.toml").has_value());
    write_file(dir / "config.toml", "normalize = true\n" + make(kTomlNestingLimit + 1));
    const auto deep = load_config(dir / "config.toml");
    ASSERT_FALSE(deep.has_value());
    EXPECT_NE(deep.error().msg.find("TOML parse error at line 2, column "), std::string::npos) << deep.error().msg;
    EXPECT_NE(deep.error().msg.find("\nnested deeper than 100 levels\n"), std::string::npos) << deep.error().msg;
  }
  // Dots inside strings and values are not nesting.
  write_file(dir / "config.toml", "\"a.b.c\" = 1.5\nx = \"" + test::repeated(".", 500) + "\"\n# " +
                                      test::repeated("x.", 500) + "\n");
  // The quoted "a.b.c" is a single key, and the 500 dots in the string and the comment are plain
  // text. A check that merely counted dots would refuse this file.
  EXPECT_TRUE(load_config(dir / "config.toml").has_value());
}

TEST(LoadConfig, ALongLineIsShownAsAStretchAroundTheFault) {
  TempFolder dir;
  // 40,000 levels on one line: the error quotes about 120 bytes of it, marks still under the fault.
  write_file(dir / "config.toml", test::repeated("x.", 40000) + "y = 1\n");
  const auto deep = load_config(dir / "config.toml");
  ASSERT_FALSE(deep.has_value());
  // Odd columns hold an "x" and even ones a dot, so column 200 is the dot after the hundredth key,
  // where one more level would begin. The 120 bytes shown are columns 140 to 259. The leading "…"
  // takes one place and 60 bytes follow it, hence the 61 spaces before the caret.
  EXPECT_LT(deep.error().msg.size(), 600u) << deep.error().msg.substr(0, 600);
  // Column 200 is the 61st byte shown after the leading "…".
  EXPECT_NE(deep.error().msg.find("\n1 | …" + test::repeated(".x", 60) + "…\n  | " + std::string(61, ' ') + "^\n"),
            std::string::npos)
      << deep.error().msg;

  // A fault near the start of a long line keeps the line's start; the caret stays on it.
  write_file(dir / "config.toml", "format = 5 # " + test::repeated("z", 500) + "\n");
  const auto early = load_config(dir / "config.toml");
  ASSERT_FALSE(early.has_value());
  const std::string& msg = early.error().msg;
  // No "…" comes before "format", as the stretch begins at the start of the line; just the far end
  // is cut.
  EXPECT_NE(msg.find("1 | format = 5 # zzz"), std::string::npos) << msg;
  // "format = " is nine characters, so the caret belongs at column 10, under the 5.
  EXPECT_NE(msg.find("z…\n  |          ^\n"), std::string::npos) << msg;
}

TEST(LoadConfig, TheTokenIsMaskedWhereverItStands) {
  struct Case {
    const char* name;
    std::string text;
    // Ends in a line feed right after the mask, which proves that nothing of the line follows the
    // stars.
    std::string want_line;  // the shown line and its marks
  };
  const Case cases[] = {
      {"token after another key on the line", "format = \"wav\" discogs-token = \"secret-1\"\n",
       "1 | format = \"wav\" discogs-token = ****\n"
       "  |                ^\n"},
      {"token text quoted by a later line", "discogs-token = \"secret-1\"\nx = secret-1\n",
       "2 | x = ****\n"
       "  |     ^^^^\n"},
      {"token in an inline table", "a = {discogs-token = 'secret-1', b = }\n", "1 | a = {discogs-token = ****\n"},
  };
  TempFolder dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "config.toml", c.text);
    const auto loaded = load_config(dir / "config.toml");
    ASSERT_FALSE(loaded.has_value());
    const std::string message = loaded.error().message();
    EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    EXPECT_NE(message.find(c.want_line), std::string::npos) << message;
  }
}

TEST(ConfigError, Texts) {
  // The list of known keys stands in the order in which save_config writes them.
  EXPECT_EQ(ConfigError::unknown_key("Format").message(),
            "unknown config key 'Format' (known keys: discogs-token, output-template, output-dir, format, "
            "normalize, true-peak, to-24-bit, cache-ttl-hours, snap-window-secs, min-confidence, cut-lead-secs, "
            "input-device, record-rate, record-bits, record-dir)");
  EXPECT_EQ(ConfigError::invalid_value("record-bits", "20-bit isn't offered; use 16 or 24").message(),
            "invalid value for record-bits: 20-bit isn't offered; use 16 or 24");
  EXPECT_EQ(ConfigError::no_home_dir().message(), "could not determine a home directory for config and cache files");
  EXPECT_EQ(ConfigError::io("/x/config.toml", "boom").message(), "could not access /x/config.toml: boom");
  // This error has no cause beneath it, so its chain is one message long.
  EXPECT_EQ(ConfigError::no_home_dir().chain().messages().size(), 1u);
}

TEST(SaveConfig, WritesSetKeysInOrderAndReadsBack) {
  // The fields are set from the last key to the first, and true_peak is left out, so the file must
  // follow the key order and have no true-peak line.
  Config c;
  c.record_dir = "/rec";
  c.record_bits = 24;
  c.record_rate = 96000;
  c.input_device = "Line \"In\" \\ 2\n\t\x01";
  c.cut_lead_secs = 0.0;
  c.min_confidence = 0.3;
  // Written as 10.0 and not 10, so the value stays a float in TOML; number_text, made for
  // messages, gives "10" for the same number.
  c.snap_window_secs = 10.0;
  c.cache_ttl_hours = 6;
  c.to_24_bit = false;
  c.normalize = true;
  c.format = OutputFormat::Flac;
  c.output_dir = "/out";
  c.output_template = "{album}/{title}.{ext}";
  // Valid text beyond ASCII goes into the file as it is, without an escape.
  c.discogs_token = "tok\u00e9n";

  TempFolder dir;
  const auto path = dir / "config.toml";
  ASSERT_TRUE(save_config(c, path).has_value());
  EXPECT_EQ(read_file(path),
            "discogs-token = \"tok\u00e9n\"\n"
            "output-template = \"{album}/{title}.{ext}\"\n"
            "output-dir = \"/out\"\n"
            "format = \"flac\"\n"
            "normalize = true\n"
            "to-24-bit = false\n"
            "cache-ttl-hours = 6\n"
            "snap-window-secs = 10.0\n"
            "min-confidence = 0.3\n"
            "cut-lead-secs = 0.0\n"
            "input-device = \"Line \\\"In\\\" \\\\ 2\\n\\t\\u0001\"\n"
            "record-rate = 96000\n"
            "record-bits = 24\n"
            "record-dir = \"/rec\"\n");
  const auto loaded = load_config(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_EQ(*loaded, c);
}

TEST(SaveConfig, NumbersReadBackExactly) {
  TempFolder dir;
  const auto path = dir / "config.toml";
  // Picks doubles that rounding would spoil: 0.30000000000000004 needs all 17 digits, 5e-324 is
  // the smallest double above zero, and 0.9999999999999999 lies just below 1.
  for (const double x : {0.0, 0.1, 1.0 / 3.0, 0.30000000000000004, 5e-324, 1.0, 0.9999999999999999}) {
    SCOPED_TRACE(x);
    Config c;
    c.min_confidence = x;
    // Stretches 0 to 1 over the allowed 1 to 120 seconds, so 0 gives 1 and 1 gives 120, and the
    // loaded value never fails the range rule.
    c.snap_window_secs = 1.0 + 119.0 * x;
    ASSERT_TRUE(save_config(c, path).has_value());
    const auto loaded = load_config(path);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    // Compares the doubles exactly, with no tolerance.
    EXPECT_EQ(*loaded, c);
  }
}

TEST(SaveConfig, EmptyConfigGivesEmptyFile) {
  TempFolder dir;
  // Saving with nothing set still succeeds and makes the file, with no bytes in it.
  ASSERT_TRUE(save_config(Config{}, dir / "config.toml").has_value());
  EXPECT_EQ(read_file(dir / "config.toml"), "");
}

TEST(SaveConfig, CreatesFoldersAndClearsAStaleTemporary) {
  TempFolder dir;
  const auto path = dir / "new" / "deeper" / "config.toml";
  // Stands for what an interrupted save leaves behind; it must neither stop the next save nor
  // remain after it.
  write_file(path.parent_path() / "config.toml.tmp", "stale");

  Config c;
  c.discogs_token = "secret";
  ASSERT_TRUE(save_config(c, path).has_value());
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  EXPECT_EQ(read_file(path), "discogs-token = \"secret\"\n");
  EXPECT_FALSE(std::filesystem::exists(path.parent_path() / "config.toml.tmp"));
}

TEST(SaveConfig, ReplacesAFileWrittenByHand) {
  TempFolder dir;
  const auto path = dir / "config.toml";
  // Saving rewrites the file from the Config alone, so the note and the unknown key are gone
  // afterwards. The order changes too: format moves ahead of normalize.
  write_file(path, "# my notes\nunknown = 1\nnormalize = false\nformat = \"wav\"\n");
  auto c = load_config(path);
  ASSERT_TRUE(c.has_value());
  c->normalize = true;
  ASSERT_TRUE(save_config(*c, path).has_value());
  EXPECT_EQ(read_file(path), "format = \"wav\"\nnormalize = true\n");
}

TEST(SaveConfig, FailuresNameTheSettingsFileAndKeepTheOldOne) {
  TempFolder dir;
  const auto path = dir / "config.toml";
  write_file(path, "normalize = false\n");
  // A non-empty folder where the temporary file goes: it can't be removed or created.
  write_file(dir / "config.toml.tmp" / "inside", "x");

  Config c;
  c.normalize = true;
  const auto saved = save_config(c, path);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind, ConfigError::Kind::Io);
  // The error names the file the user knows, not the temporary one that was in the way.
  EXPECT_EQ(saved.error().path, path);
  EXPECT_TRUE(saved.error().message().starts_with("could not access " + path_text(path) + ": "));
  EXPECT_EQ(read_file(path), "normalize = false\n");

  // A file where the parent folder should be.
  write_file(dir / "plain", "x");
  // The parent is a plain file, so no folder can be made there, and the error still carries the
  // full path that was asked for.
  const auto blocked = save_config(c, dir / "plain" / "config.toml");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().path, dir / "plain" / "config.toml");
}

TEST(NumberText, ShortestFormWithoutExponent) {
  struct Case {
    double x;
    std::string want;
  };
  // Gives the fewest digits that still identify the number, drops a trailing ".0", and spells out
  // large and small values in full: 1e-7 becomes 0.0000001. The range messages use the same forms,
  // as in "got 150" and "got NaN".
  const Case cases[] = {{150.0, "150"},     {0.35, "0.35"},   {10.0, "10"},        {0.0, "0"},
                        {0.3, "0.3"},       {-2.5, "-2.5"},   {1e21, "1000000000000000000000"},
                        {1e-7, "0.0000001"}, {INFINITY, "inf"}, {-INFINITY, "-inf"}, {NAN, "NaN"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(number_text(c.x), c.want);
  }
}

}  // namespace
}  // namespace varnalo::core
