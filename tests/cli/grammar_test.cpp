// The command line of varnalo: what parses, what the parser answers itself, and the
// records the parse result is read into.
#include "cli/args.h"

#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base/version.h"

namespace varnalo::cli {
namespace {

// Feeds lists of words to the command-line parser and checks how a parse ends, what text it gives
// and which values land in the chosen command's record. The tests of endings go through parse,
// which turns the parser's result or its exit into one Outcome; the tests of values go through
// record_of, which takes the record out of the variant. Others go below that and call the grammar,
// the number readers and the shell names directly. The tests share no state, so their order does
// not matter.
enum class Ends { Parsed, Help, HelpOnEmpty, Version, Usage };

// Puts a successful parse and the parser's four kinds of exit on one scale, so that a table row
// can name the ending it expects with a single value.
struct Outcome {
  Ends ends;
  std::string text;  // the parser's text; empty when parsed
  std::expected<Cli, ParseExit> result;
};

// The words leave out the program's name: an empty list stands for a bare "varnalo".
Outcome parse(std::vector<std::string> words) {
  std::expected<Cli, ParseExit> r = parse_cli(words);
  if (r) return {Ends::Parsed, "", std::move(r)};
  // A copy, not a reference: r is moved into the Outcome below, and the text has to be read from
  // something the move leaves alone.
  const ParseExit e = r.error();
  switch (e.kind) {
    case ParseExit::Kind::Help:
      return {Ends::Help, e.text, std::move(r)};
    case ParseExit::Kind::HelpOnEmpty:
      return {Ends::HelpOnEmpty, e.text, std::move(r)};
    case ParseExit::Kind::Version:
      return {Ends::Version, e.text, std::move(r)};
    case ParseExit::Kind::UsageError:
      return {Ends::Usage, e.text, std::move(r)};
  }
  // Reached only by a kind outside the four cases; it counts as a usage error, so every path
  // returns an Outcome.
  return {Ends::Usage, e.text, std::move(r)};
}

TEST(CommandLine, EndsAsTheGrammarSays) {
  struct Case {
    std::vector<std::string> words;
    Ends ends;
    // An empty part is found in any text, so a row that leaves it empty checks only the ending.
    std::string text_part;  // must appear in the parser's text
  };
  // Stops at the opening bracket, since what follows it is not known to this test;
  // TheVersionIsOneLine checks the shape of the rest.
  const std::string version_start = fmt::format("varnalo {} (", core::program_version);
  // Some rules show only when rows are read together. A separate word that starts with a dash is
  // not taken as an option's value: "--cut-lead -1" needs a value, while "--cut-lead=-1" gets as
  // far as the range check. Bytes that are not UTF-8 are refused in text arguments but accepted in
  // paths, as "\xff.wav" and "--out \xff" show. In quoted words a broken sequence becomes one
  // U+FFFD and the byte after it stays, so both C3 28 and E2 82 28 are shown as U+FFFD and "(".
  const std::vector<Case> cases = {
      {{}, Ends::HelpOnEmpty, "Usage: varnalo <COMMAND>"},
      {{"config"}, Ends::HelpOnEmpty, "Usage: varnalo config <COMMAND>"},
      {{"completions"}, Ends::HelpOnEmpty, "Usage: varnalo completions [SHELL]"},
      {{"--help"}, Ends::Help, "Zink Media, LLC."},
      {{"-h"}, Ends::Help, "Zink Media, LLC."},
      {{"help"}, Ends::Help, "Zink Media, LLC."},
      {{"help", "config"}, Ends::Help, "View or change settings"},
      {{"help", "config", "set"}, Ends::Help, "Usage: varnalo config set <KEY> <VALUE>"},
      {{"config", "help", "get"}, Ends::Help, "Usage: varnalo config get <KEY>"},
      {{"help", "nonsense"}, Ends::Usage, "unknown command 'nonsense'"},
      {{"help", "split", "extra"}, Ends::Usage, "unexpected argument 'extra' ('varnalo split' has no commands)"},
      {{"help", "config", "set", "x"}, Ends::Usage, "unexpected argument 'x' ('varnalo config set' has no commands)"},
      {{"help", "help", "config"}, Ends::Usage, "unexpected argument 'config' ('varnalo help' has no commands)"},
      {{"split", "--help"}, Ends::Help, "Usage: varnalo split [OPTIONS] <FILE>..."},
      {{"split", "a.wav", "-h"}, Ends::Help, "Split recordings into named, tagged track files"},
      {{"-V"}, Ends::Version, version_start},
      {{"--version"}, Ends::Version, version_start},
      {{"--version=1"}, Ends::Usage, "'--version' takes no value"},
      {{"split", "-V"}, Ends::Usage, "unknown option '-V'"},
      {{"frobnicate"}, Ends::Usage, "unknown command 'frobnicate'"},
      {{"identify", "--frobnicate"}, Ends::Usage, "unknown option '--frobnicate'"},
      {{"identify", "-x"}, Ends::Usage, "unknown option '-x'"},
      {{"config", "set", "Format", "flac"}, Ends::Usage, "invalid value 'Format' for '<KEY>'"},
      {{"config", "set", "format"}, Ends::Usage, "missing required argument '<VALUE>'"},
      {{"config", "get"}, Ends::Usage, "missing required argument '<KEY>'"},
      {{"config", "show", "extra"}, Ends::Usage, "unexpected argument 'extra'"},
      {{"config", "set", "cut-lead-secs", "-1"}, Ends::Usage, "unknown option '-1'"},
      {{"config", "--"}, Ends::Usage, "'varnalo config' needs a command"},
      {{"split", "a.wav", "--wav", "--flac"}, Ends::Usage, "'--flac' cannot be used with '--wav'"},
      {{"split", "a.wav", "--flac", "--wav"}, Ends::Usage, "'--wav' cannot be used with '--flac'"},
      {{"split", "a.wav", "--no-normalize", "--normalize"}, Ends::Usage,
       "'--normalize' cannot be used with '--no-normalize'"},
      {{"split", "a.wav", "--true-peak"}, Ends::Parsed, ""},
      {{"split", "a.wav", "--out", "x", "--out", "y"}, Ends::Usage,
       "'--out <DIR>' was given more than once"},
      {{"identify", "--json", "--json"}, Ends::Usage, "'--json' was given more than once"},
      {{"identify", "--json=true"}, Ends::Usage, "'--json' takes no value"},
      {{"split", "a.wav", "--out"}, Ends::Usage, "'--out <DIR>' needs a value"},
      {{"split", "a.wav", "--out", "--auto"}, Ends::Usage, "'--out <DIR>' needs a value"},
      {{"identify"}, Ends::Parsed, ""},
      {{"analyze"}, Ends::Usage, "missing required argument '<FILE>...'"},
      {{"split"}, Ends::Usage, "missing required argument '<FILE>...'"},
      {{"analyze", "--json"}, Ends::Usage, "missing required argument '<FILE>...'"},
      {{"identify", "--release", "1873013", "--catno", "ABC-1"}, Ends::Usage,
       "'--catno <CAT#>' cannot be used with '--release <ID|URL>'"},
      {{"identify", "--search="}, Ends::Parsed, ""},
      {{"completions", "bash", "install"}, Ends::Usage, "'install' cannot be used with '[SHELL]'"},
      {{"completions", "install", "bash"}, Ends::Usage, "unexpected argument 'bash'"},
      {{"completions", "install"}, Ends::Parsed, ""},
      {{"completions", "uninstall"}, Ends::Parsed, ""},
      {{"completions", "Bash"}, Ends::Usage,
       "possible values: bash, elvish, fish, powershell, zsh"},
      {{"completions", "pwsh"}, Ends::Usage, "possible values: bash, elvish, fish, powershell, zsh"},
      {{"completions", "help"}, Ends::Help, "(after compinit runs)"},
      {{"completions", "bash", "zsh"}, Ends::Usage, "unexpected argument 'zsh'"},
      {{"config", "set", "input-device", "\xff"}, Ends::Usage, "not valid UTF-8 text"},
      {{"identify", "--search", "\xc3\x28"}, Ends::Usage, "'\xEF\xBF\xBD(' for '--search <TEXT>'"},
      {{"identify", "--search", "\xe2\x82("}, Ends::Usage, "'\xEF\xBF\xBD(' for '--search <TEXT>'"},
      {{"completions", "\xff"}, Ends::Usage, "invalid value '\xEF\xBF\xBD' for '[SHELL]'"},
      {{"completions", "\x1b[2J"}, Ends::Usage, "invalid value '<U+001B>[2J' for '[SHELL]'"},
      {{"frob\x1b]0;t\x07"}, Ends::Usage, "unknown command 'frob<U+001B>]0;t<U+0007>'"},
      {{"split", "a.wav", "--out\nx"}, Ends::Usage, "unknown option '--out<U+000A>x'"},
      {{"analyze", "a.wav", "--cut-lead", "1\n"}, Ends::Usage, "'1<U+000A>' is not a number"},
      {{"analyze", "a.wav", "--cut-lead", "\xc2\x9b"}, Ends::Usage, "'\xEF\xBF\xBD' is not a number"},
      {{"split", "\xff.wav"}, Ends::Parsed, ""},
      {{"split", "a.wav", "--out", "\xff"}, Ends::Parsed, ""},
      {{"analyze", "a.wav", "--cut-lead", "-1"}, Ends::Usage, "'--cut-lead <SECS>' needs a value"},
      {{"analyze", "a.wav", "--cut-lead=-1"}, Ends::Usage,
       "invalid value '-1' for '--cut-lead <SECS>': cut lead must be 0\u20135 seconds, got -1"},
      {{"analyze", "a.wav", "--snap-window", "10s"}, Ends::Usage, "'10s' is not a number"},
  };
  for (const Case& c : cases) {
    // The words are joined only to name the row in a failure message; the parser gets them as a
    // list, so a space inside a word does not split it.
    std::string shown;
    for (const std::string& w : c.words) shown += " " + w;
    SCOPED_TRACE("varnalo" + shown);
    const Outcome o = parse(c.words);
    EXPECT_EQ(o.ends, c.ends) << o.text;
    EXPECT_NE(o.text.find(c.text_part), std::string::npos) << o.text;
    if (o.ends == Ends::Usage) {
      // Searching backwards from position 0 can match only at the start, so this is a test for a
      // prefix.
      EXPECT_EQ(o.text.rfind("error: ", 0), 0u) << o.text;
      // The newline before "Usage" makes sure the usage starts a line of its own after the error,
      // whichever command it is for.
      EXPECT_NE(o.text.find("\nUsage: varnalo"), std::string::npos) << o.text;
    }
  }
}

// Help that was asked for is a success on stdout, while the help given for an empty command line
// is a failure on stderr with code 2, the same as a usage error. A script that forgets the command
// therefore sees a failed run, with nothing on its stdout.
TEST(CommandLine, ExitCodesAndStreams) {
  const auto exit_of = [](std::vector<std::string> words) {
    std::expected<Cli, ParseExit> r = parse_cli(words);
    // Each list passed here must be one the parser answers itself, because the next line reads the
    // error side of the result.
    EXPECT_FALSE(r.has_value());
    return std::pair{r.error().exit_code(), r.error().to_stdout()};
  };
  EXPECT_EQ(exit_of({}), std::pair(2, false));
  EXPECT_EQ(exit_of({"--help"}), std::pair(0, true));
  EXPECT_EQ(exit_of({"-V"}), std::pair(0, true));
  EXPECT_EQ(exit_of({"help", "config"}), std::pair(0, true));
  EXPECT_EQ(exit_of({"split"}), std::pair(2, false));
}

TEST(CommandLine, TheVersionIsOneLine) {
  const Outcome o = parse({"-V"});
  ASSERT_EQ(o.ends, Ends::Version);
  const std::string start = fmt::format("varnalo {} (", core::program_version);
  // The bracketed part differs between builds, so its length is checked and not its characters:
  // after the start come nine characters, seven inside the bracket and then the ")" and newline
  // compared below.
  ASSERT_EQ(o.text.size(), start.size() + std::string("abcdefg)\n").size()) << o.text;
  EXPECT_EQ(o.text.substr(0, start.size()), start);
  EXPECT_EQ(o.text.substr(o.text.size() - 2), ")\n");
}

// Parses the words and returns a copy of the command's record, which must be of type T. A refused
// parse or another command is recorded as a failure and gives a default T, so the calling test
// goes on and its later checks may fail too; the first failure is the one to read. T has to be
// default-constructible and copyable.
template <typename T>
T record_of(std::vector<std::string> words) {
  std::expected<Cli, ParseExit> r = parse_cli(words);
  if (!r) {
    ADD_FAILURE() << r.error().text;
    return T{};
  }
  // This points into r, which ends with the function, so the record is returned by value.
  const T* t = std::get_if<T>(&r->command);
  if (t == nullptr) {
    ADD_FAILURE() << "another command";
    return T{};
  }
  return *t;
}

// Files may stand on both sides of an option, and their order is the order typed.
TEST(CommandLine, IdentifyKeepsFilesInOrderAroundOptions) {
  const IdentifyArgs a = record_of<IdentifyArgs>({"identify", "a.wav", "--json", "b.wav"});
  EXPECT_EQ(a.files, (std::vector<std::filesystem::path>{"a.wav", "b.wav"}));
  EXPECT_TRUE(a.json);
  EXPECT_FALSE(a.no_cache);
  // None of the four ways to name a release is set when none was typed; each is an optional, so
  // the test is for presence and not for an empty value.
  EXPECT_FALSE(a.release.release || a.release.search || a.release.barcode || a.release.catno);

  // An option given with an empty value is not the same as one left out: search holds an empty
  // string here, where the record above holds nothing.
  const IdentifyArgs empty_search = record_of<IdentifyArgs>({"identify", "--search="});
  EXPECT_EQ(empty_search.release.search, std::optional<std::string>(""));
  // The parser hands the barcode on as typed, spaces at the ends and inside included; it neither
  // trims nor checks the digits.
  const IdentifyArgs untrimmed = record_of<IdentifyArgs>({"identify", "--barcode", " 5 012 "});
  EXPECT_EQ(untrimmed.release.barcode, std::optional<std::string>(" 5 012 "));
}

TEST(CommandLine, SplitReadsEveryFlagAndTheRunOptions) {
  // Mixes the ways a value can be written: joined with "=", as the next word, with a plus sign,
  // with an exponent and with a space inside. The flags left out are the ones that clash: --flac
  // with --wav, and --no-normalize with --normalize.
  const SplitArgs s = record_of<SplitArgs>(
      {"split", "a.wav", "--no-trim", "b.wav", "--out=x", "--auto", "--fresh", "--wav",
       "--normalize", "--true-peak", "--to-24-bit", "--overwrite", "--no-cache",
       "--snap-window", "+10", "--min-confidence", "1e-1", "--cut-lead", "5", "--catno", "AB 1"});
  EXPECT_EQ(s.run.files, (std::vector<std::filesystem::path>{"a.wav", "b.wav"}));
  EXPECT_TRUE(s.run.no_trim && s.run.no_cache);
  EXPECT_EQ(s.out, std::optional<std::filesystem::path>("x"));
  EXPECT_TRUE(s.auto_ && s.fresh && s.wav && s.normalize && s.true_peak && s.to_24_bit && s.overwrite);
  EXPECT_FALSE(s.flac || s.no_normalize);
  EXPECT_EQ(s.run.snap_window, std::optional<double>(10.0));
  // Exact equality is meant: "1e-1" has to give the same double as the literal 0.1.
  EXPECT_EQ(s.run.min_confidence, std::optional<double>(0.1));
  EXPECT_EQ(s.run.cut_lead, std::optional<double>(5.0));
  EXPECT_EQ(s.run.release.catno, std::optional<std::string>("AB 1"));

  // Options not typed stay empty instead of taking a default, so the record still tells a typed
  // value from none.
  const SplitArgs bare = record_of<SplitArgs>({"split", "a.wav"});
  EXPECT_FALSE(bare.run.snap_window || bare.run.min_confidence || bare.run.cut_lead || bare.out);
  EXPECT_FALSE(bare.auto_ || bare.flac || bare.wav || bare.normalize);
}

TEST(CommandLine, AnyWordAfterDoubleDashIsAValue) {
  // Without the double dash the same words are a usage error, "unknown option '-1'", as the table
  // in EndsAsTheGrammarSays has it.
  const ConfigCommand c = record_of<ConfigCommand>({"config", "set", "cut-lead-secs", "--", "-1"});
  const auto* set = std::get_if<ConfigCommand::Set>(&c.action);
  // The pointer is null if the parse gave another action, so the test has to stop before reading
  // through it.
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->key, "cut-lead-secs");
  EXPECT_EQ(set->value, "-1");

  // The same word has two meanings here: before the double dash "--json" sets the flag, after it
  // "--json" is the name of a file. The double dash itself does not appear among the files.
  const AnalyzeArgs a = record_of<AnalyzeArgs>({"analyze", "--json", "--", "--json", "-"});
  EXPECT_TRUE(a.json);
  EXPECT_EQ(a.run.files, (std::vector<std::filesystem::path>{"--json", "-"}));
}

TEST(CommandLine, ConfigAndCompletionsActions) {
  EXPECT_TRUE(std::holds_alternative<ConfigCommand::Show>(record_of<ConfigCommand>({"config", "show"}).action));
  EXPECT_TRUE(std::holds_alternative<ConfigCommand::Path>(record_of<ConfigCommand>({"config", "path"}).action));
  const auto get = record_of<ConfigCommand>({"config", "get", "record-dir"});
  // Ends the test with a clear failure before std::get, which throws when the variant holds
  // another action.
  ASSERT_TRUE(std::holds_alternative<ConfigCommand::Get>(get.action));
  EXPECT_EQ(std::get<ConfigCommand::Get>(get.action).key, "record-dir");
  const auto unset = record_of<ConfigCommand>({"config", "unset", "discogs-token"});
  EXPECT_EQ(std::get<ConfigCommand::Unset>(unset.action).key, "discogs-token");

  // One word after "completions" is either an action or a shell, and the record fills only the
  // matching field; "completions bash install" is refused in the table above.
  const CompletionsArgs install = record_of<CompletionsArgs>({"completions", "install"});
  EXPECT_EQ(install.action, std::optional(CompletionAction::Install));
  EXPECT_FALSE(install.shell);
  const CompletionsArgs zsh = record_of<CompletionsArgs>({"completions", "zsh"});
  EXPECT_EQ(zsh.shell, std::optional(Shell::Zsh));
  EXPECT_FALSE(zsh.action);
}

// The grammar lets --true-peak through on its own, as a table row above shows, because the need
// for --normalize also depends on a setting. Such an error is raised after the parse, through
// usage_error, and must look like the parser's own: code 2, stderr, the error line first. Built
// from the top command, it shows the general usage and not that of split.
TEST(CommandLine, RunnersRaiseTheirUsageErrorWithTheTopUsage) {
  const ParseExit e = usage_error(build_cli(), "--true-peak needs --normalize (or the normalize setting on)");
  EXPECT_EQ(e.exit_code(), 2);
  EXPECT_FALSE(e.to_stdout());
  EXPECT_EQ(e.text.rfind("error: --true-peak needs --normalize (or the normalize setting on)\n", 0), 0u);
  EXPECT_NE(e.text.find("\nUsage: varnalo <COMMAND>\n"), std::string::npos) << e.text;
}

// Asking a parse result for a name its command does not define throws MatchError, so a slip
// between the grammar and the code that reads it is not mistaken for an option the user left out.
TEST(CommandLine, ReadingAnIdTheGrammarLacksIsCaught) {
  const Command cli = build_cli();
  const std::vector<std::string> words = {"identify"};
  std::expected<Matches, ParseExit> m = parse_command_line(cli, words);
  ASSERT_TRUE(m.has_value());
  // Refers into m, which has to outlive it.
  const Matches& identify = *m->subcommand();
  EXPECT_THROW(static_cast<void>(identify.flag("no_trim")), MatchError);
  EXPECT_THROW(static_cast<void>(identify.flag("release")), MatchError);  // an option, not a flag
  // These arguments include ones that identify does not define, so reading them from its matches
  // must fail. The release arguments on the next line are defined for identify and can be read
  // even though none was typed.
  EXPECT_THROW(static_cast<void>(run_args_from_matches(identify)), MatchError);
  EXPECT_NO_THROW(static_cast<void>(release_args_from_matches(identify)));
}

TEST(NumberOptions, AcceptAndRefuseAsTheSettingsDo) {
  struct Case {
    std::string name;
    // Each row carries the reader it tests, so one table covers three options with different
    // ranges.
    std::expected<double, std::string> (*parse)(std::string_view);
    std::string text;
    std::optional<double> want;  // nothing: refused with `message`
    std::string message;
  };
  // The ends of each range are accepted: 1 and 120 for the snap window, 0 and 1 for the
  // confidence, 0 and 5 for the lead. The whole text must be a number, so a space or a unit is
  // refused. A number too large for a double is still a number: "1e400" becomes infinity and fails
  // on the range, while "1e-400" becomes 0 and passes as a confidence. NaN is refused by the range
  // check as well, and is shown as "NaN" however it was typed.
  const std::vector<Case> cases = {
      {"snap low end", parse_snap_window, "1", 1.0, ""},
      {"snap high end", parse_snap_window, "120", 120.0, ""},
      {"snap plus sign", parse_snap_window, "+10", 10.0, ""},
      {"snap point after", parse_snap_window, "5.", 5.0, ""},
      {"snap below", parse_snap_window, "0.999", {}, "snap window must be 1\u2013120 seconds, got 0.999"},
      {"snap unit", parse_snap_window, "10s", {}, "'10s' is not a number"},
      {"snap leading space", parse_snap_window, " 10", {}, "' 10' is not a number"},
      {"snap trailing space", parse_snap_window, "10 ", {}, "'10 ' is not a number"},
      {"snap empty", parse_snap_window, "", {}, "'' is not a number"},
      {"snap hex", parse_snap_window, "0x10", {}, "'0x10' is not a number"},
      {"snap lone point", parse_snap_window, ".", {}, "'.' is not a number"},
      {"snap bare exponent", parse_snap_window, "1e", {}, "'1e' is not a number"},
      {"snap huge", parse_snap_window, "1e400", {}, "snap window must be 1\u2013120 seconds, got inf"},
      {"confidence zero", parse_min_confidence, "0", 0.0, ""},
      {"confidence one", parse_min_confidence, "1", 1.0, ""},
      {"confidence exponent", parse_min_confidence, "1e-1", 0.1, ""},
      {"confidence point before", parse_min_confidence, ".5", 0.5, ""},
      {"confidence capital exponent", parse_min_confidence, "2.5E-1", 0.25, ""},
      {"confidence tiny", parse_min_confidence, "1e-400", 0.0, ""},
      {"confidence inf", parse_min_confidence, "inf", {}, "min confidence must be between 0 and 1, got inf"},
      {"confidence infinity", parse_min_confidence, "-Infinity", {}, "min confidence must be between 0 and 1, got -inf"},
      {"confidence above", parse_min_confidence, "1.0000001", {}, "min confidence must be between 0 and 1, got 1.0000001"},
      {"lead high end", parse_cut_lead, "5", 5.0, ""},
      {"lead zero", parse_cut_lead, "-0", -0.0, ""},
      {"lead above", parse_cut_lead, "5.0001", {}, "cut lead must be 0\u20135 seconds, got 5.0001"},
      {"lead nan", parse_cut_lead, "nan", {}, "cut lead must be 0\u20135 seconds, got NaN"},
      {"lead NaN", parse_cut_lead, "NaN", {}, "cut lead must be 0\u20135 seconds, got NaN"},
      {"lead negative", parse_cut_lead, "-1", {}, "cut lead must be 0\u20135 seconds, got -1"},
      {"lead nan with payload", parse_cut_lead, "nan(1)", {}, "'nan(1)' is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::expected<double, std::string> r = c.parse(c.text);
    if (c.want) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(*r, *c.want);
      // Needed beside the comparison above because -0.0 equals 0.0: only the sign bit shows that
      // "-0" kept its sign.
      EXPECT_EQ(std::signbit(*r), std::signbit(*c.want));
    } else {
      ASSERT_FALSE(r.has_value()) << *r;
      EXPECT_EQ(r.error(), c.message);
    }
  }
}

TEST(Shells, NamesAreExact) {
  // Goes there and back for each listed shell, so a name that shell_name writes must be one that
  // shell_from_name reads.
  for (Shell s : all_shells) EXPECT_EQ(shell_from_name(shell_name(s)), std::optional(s));
  // Reading a name does not fold case, know short forms or trim spaces.
  EXPECT_FALSE(shell_from_name("Zsh"));
  EXPECT_FALSE(shell_from_name("pwsh"));
  EXPECT_FALSE(shell_from_name("bash "));
}

}  // namespace
}  // namespace varnalo::cli
