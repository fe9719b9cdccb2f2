// The completion scripts, checked by the shells themselves: bash, zsh, fish and elvish
// parse them, and bash and fish complete real command lines with them. The shells are
// Linux's; the scripts' text is the same on every platform.
#include "cli/completion_scripts.h"

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/args.h"
#include "core/config.h"
#include "tests/support/installed.h"
#include "tests/support/shell.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tmux.h"

namespace varnalo::cli {
namespace {

using test::ShellRun;
ShellRun run(const std::string& command) { return test::run_shell(command); }

// Single quotes keep spaces and $ literal for the shell; the path itself must contain no single
// quote.
std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// Blank lines are dropped, so a shell that prints just a newline for no candidates gives an empty
// set.
std::set<std::string> lines_of(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.insert(line);
  }
  return out;
}

// Taken from the config table itself, so a key added there is expected from the scripts without
// editing the tests.
std::set<std::string> keys() { return {core::config_keys.begin(), core::config_keys.end()}; }

// GoogleTest builds a new fixture for each test, so scripts and work files are not shared between
// tests.
class CompletionScripts : public ::testing::Test {
 protected:
  std::filesystem::path script(Shell shell) {
    const std::filesystem::path p = dir_ / ("varnalo." + std::string(shell_name(shell)));
    test::write_file(p, completion_script(build_cli(), shell));
    return p;
  }
  test::TempFolder dir_;
};

TEST_F(CompletionScripts, ShellsAcceptTheirSyntax) {
  if (!test::require_programs({"bash", "zsh", "fish"})) return;
  struct Case {
    Shell shell;
    std::string checker;  // the shell's own parse-only run; the path follows
  };
  const std::vector<Case> cases = {
      {Shell::Bash, "bash -n"},
      {Shell::Zsh, "zsh -n"},
      {Shell::Fish, "fish --no-execute"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(shell_name(c.shell)));
    const ShellRun r = run(c.checker + " " + quoted(script(c.shell)));
    EXPECT_EQ(r.status, 0) << r.out;
  }
}

// Completes `line` (the words so far, the last one being completed) with the function
// that `complete -p varnalo` names, run inside `cwd`. Words are split as bash splits them
// for completion: at spaces, and around each "=" ("--out=sl" is "--out", "=", "sl").
std::set<std::string> bash_complete(const std::filesystem::path& script, const std::filesystem::path& cwd,
                                    const std::string& line) {
  // The program exits with 3 if the script registered nothing, then cuts the function name out of
  // the "-F name" part. "varnalo split --out=s" becomes varnalo, split, --out, =, s with
  // COMP_CWORD 4, and the function gets the command, the current word "s" and the previous word
  // "=". A trailing space adds an empty word, which means a new word is being started.
  const std::string program =
      "source " + quoted(script) +
      "\nline=$(complete -p varnalo) || exit 3\nfn=${line#*-F }; fn=${fn%% *}\n"
      "read -r -a raw <<< \"$LINE\"\nCOMP_WORDS=()\n"
      "for w in \"${raw[@]}\"; do\n"
      "  while [[ $w == *=* ]]; do\n"
      "    if [[ -n ${w%%=*} ]]; then COMP_WORDS+=(\"${w%%=*}\"); fi\n"
      "    COMP_WORDS+=('='); w=${w#*=}\n"
      "  done\n"
      "  if [[ -n $w ]]; then COMP_WORDS+=(\"$w\"); fi\n"
      "done\n"
      "if [[ $LINE == *' ' ]]; then COMP_WORDS+=(''); fi\n"
      "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMP_LINE=$LINE; COMP_POINT=${#LINE}\n"
      "\"$fn\" varnalo \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
      "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
  const std::filesystem::path driver = script.parent_path() / "driver.bash";
  test::write_file(driver, program);
  // LINE travels through the environment inside single quotes, so a test line must not contain
  // one. The run starts in cwd because path candidates are relative to it.
  const ShellRun r = run("cd " + quoted(cwd) + " && LINE='" + line + "' bash " + quoted(driver));
  // An ASSERT cannot be used in a function that returns a value, so a failed run is recorded here
  // and its output still compared.
  EXPECT_EQ(r.status, 0) << r.out;
  return lines_of(r.out);
}

TEST_F(CompletionScripts, BashCompletesCommandsKeysValuesAndPaths) {
  if (!test::require_programs({"bash"})) return;
  const std::filesystem::path s = script(Shell::Bash);
  // A folder of its own keeps the script and driver, which lie one level up, out of the path
  // candidates.
  const std::filesystem::path cwd = dir_ / "work";
  test::write_file(cwd / "side-a.wav", "");
  std::filesystem::create_directories(cwd / "sleeve");
  struct Case {
    std::string line;
    std::set<std::string> want;
  };
  const std::set<std::string> shells_and_actions = {"bash", "elvish", "fish", "powershell", "zsh",
                                                    "install", "uninstall", "help"};
  // Candidates come back already filtered by the typed prefix. --out offers folders only, with a
  // space or "=" before the value, while a plain argument offers files too. Free text such as
  // --search offers nothing even though "sl" matches sleeve, and after "--" options are no longer
  // offered.
  const std::vector<Case> cases = {
      {"varnalo con", {"config"}},
      {"varnalo c", {"config", "completions"}},
      {"varnalo config set ", keys()},
      {"varnalo config set cut", {"cut-lead-secs"}},
      {"varnalo config get re", {"record-rate", "record-bits", "record-dir"}},
      {"varnalo config set format ", {}},
      {"varnalo completions ", shells_and_actions},
      {"varnalo completions bash ", {}},
      {"varnalo help ", {"config", "identify", "analyze", "split", "completions"}},
      {"varnalo help config ", {"set", "get", "unset", "show", "path"}},
      {"varnalo config help ", {"set", "get", "unset", "show", "path"}},
      {"varnalo help config set ", {}},
      {"varnalo help split ", {}},
      {"varnalo split --no-n", {"--no-normalize"}},
      {"varnalo split --ou", {"--out"}},
      {"varnalo split --out ", {"sleeve"}},
      {"varnalo split --out=", {"sleeve"}},
      {"varnalo split --out=s", {"sleeve"}},
      {"varnalo split --out=sleeve s", {"side-a.wav", "sleeve"}},
      {"varnalo split --out=sleeve --release ", {}},
      {"varnalo split ", {"side-a.wav", "sleeve"}},
      {"varnalo split --release 123 s", {"side-a.wav", "sleeve"}},
      {"varnalo identify --search sl", {}},
      {"varnalo -", {"--help", "-h", "--version", "-V"}},
      {"varnalo split -- --ou", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(bash_complete(s, cwd, c.line), c.want);
  }
}

TEST_F(CompletionScripts, FishCompletesCommandsKeysAndShells) {
  if (!test::require_programs({"fish"})) return;
  const std::filesystem::path s = script(Shell::Fish);
  struct Case {
    std::string line;
    std::set<std::string> want;  // the candidates, without their descriptions
  };
  // Options already on the line are not offered again, so --fresh leaves only --flac for "--f".
  // Opposites go too: --wav removes --flac, and --normalize removes --no-normalize. A value given
  // as --out=x counts as use of --out.
  const std::vector<Case> cases = {
      {"varnalo con", {"config"}},
      {"varnalo config set ", keys()},
      {"varnalo config set format ", {}},
      {"varnalo completions ",
       {"bash", "elvish", "fish", "powershell", "zsh", "install", "uninstall", "help"}},
      {"varnalo split --no-", {"--no-normalize", "--no-cache", "--no-trim"}},
      {"varnalo split --no-n", {"--no-normalize"}},
      {"varnalo split --fresh --f", {"--flac"}},
      {"varnalo split --wav --f", {"--fresh"}},
      {"varnalo split --normalize --no-", {"--no-cache", "--no-trim"}},
      {"varnalo split --release 1 --s", {"--snap-window"}},
      {"varnalo split --out=x --o", {"--overwrite"}},
      {"varnalo split --fresh a.wav --f", {"--flac"}},
      {"varnalo identify --json --j", {}},
      {"varnalo help config ", {"set", "get", "unset", "show", "path"}},
      {"varnalo help split ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // HOME points at the temporary folder and --no-config skips startup files, so the user's own
    // fish setup cannot add candidates. The path goes in bare because the whole program is already
    // inside single quotes.
    const ShellRun r = run("HOME=" + quoted(dir_.path()) + " fish --no-config -c 'source " +
                      s.string() + "; complete -C\"" + c.line + "\"'");
    ASSERT_EQ(r.status, 0) << r.out;
    std::set<std::string> got;
    // Fish prints a candidate, a tab and its description. Without a tab, find gives npos and
    // substr keeps the whole line.
    for (const std::string& l : lines_of(r.out)) got.insert(l.substr(0, l.find('\t')));
    EXPECT_EQ(got, c.want) << r.out;
  }
}

TEST_F(CompletionScripts, ZshCompletesAtATerminal) {
  if (!test::require_programs({"zsh", "tmux"})) return;
  const std::filesystem::path s = script(Shell::Zsh);
  // zsh reads this file because ZDOTDIR names the folder. compinit sets up completion before the
  // script is sourced; -u stops it asking about insecure folders and -D stops it writing a dump
  // file. The empty varnalo function gives the command a definition without the real binary. READY
  // comes last, so seeing it means setup is done.
  test::write_file(dir_ / ".zshrc", "PS1='%% '\nautoload -U compinit\ncompinit -u -D\nsource " + quoted(s) +
                                        "\nvarnalo() { :; }\nprint READY\n");
  testing::TmuxSession tmux("ZDOTDIR=" + testing::shell_quote(dir_.path().string()) + " zsh -i", 120, 30);
  ASSERT_TRUE(tmux.ok());
  // compinit can take seconds on a loaded machine.
  ASSERT_TRUE(tmux.wait_for("READY", std::chrono::seconds(30))) << tmux.capture();
  // Literal mode types the characters as they are, whereas Tab below is sent by its key name.
  tmux.send_keys({"varnalo con"}, /*literal=*/true);
  tmux.send_keys({"Tab"});
  // The newline makes this the whole rest of the line, so a longer or partial completion does not
  // match.
  EXPECT_TRUE(tmux.wait_for("% varnalo config\n", std::chrono::seconds(10))) << tmux.capture();
  // Typed without a leading space, so the next check passes only if the completion of config added
  // one.
  tmux.send_keys({"set cut-l"}, /*literal=*/true);
  tmux.send_keys({"Tab"});
  EXPECT_TRUE(tmux.wait_for("% varnalo config set cut-lead-secs\n", std::chrono::seconds(10))) << tmux.capture();
}

// The completer outside an interactive elvish: the editor's two functions are stood in
// for, and the completer is kept in a variable.
std::string elvish_harness(const std::string& script, const std::vector<std::string>& lines) {
  // An elvish without its editor has no edit: completion map to assign to, so this assignment is
  // swapped for a plain variable that the harness can call.
  const std::string hook = "set edit:completion:arg-completer[varnalo] =";
  std::string body = script;
  const std::size_t at = body.find(hook);
  // If the script no longer contains that assignment, the returned program fails, and the caller
  // sees a nonzero status instead of an empty result.
  if (at == std::string::npos) return "fail 'no completer'";
  body.replace(at, hook.size(), "var completer =");
  // Files as the editor offers them: folders with a slash.
  std::string out =
      "use path\n"
      "var edit: = (ns [&complex-candidate~={|c &display=''| put $c} "
      "&complete-filename~={|seed| put $seed*[nomatch-ok] | each {|f| "
      "if (path:is-dir $f) { put [&stem=$f/] } else { put [&stem=$f] } }}])\n" +
      body;
  for (const std::string& l : lines) {
    // "varnalo split --out " turns into a call with 'varnalo', 'split', '--out' and ''. The empty
    // last argument stands for the word about to be typed. With no lines the loop adds nothing,
    // leaving just the definitions.
    out += "echo '>>> " + l + "'\n$completer";
    std::istringstream words(l);
    for (std::string w; words >> w;) out += " '" + w + "'";
    if (l.ends_with(' ')) out += " ''";
    out += " | each {|c| if (eq (kind-of $c) map) { echo file:$c[stem] } else { echo $c } }\n";
  }
  return out;
}

TEST_F(CompletionScripts, ElvishCompilesAndCompletes) {
  if (!test::require_programs({"elvish"})) return;
  const std::string script = completion_script(build_cli(), Shell::Elvish);
  // Compiling needs the editor's namespace, which only an interactive elvish has.
  const std::filesystem::path compiled = dir_ / "compile.elv";
  test::write_file(compiled, elvish_harness(script, {}));
  const ShellRun check = run("elvish -compileonly " + quoted(compiled));
  ASSERT_EQ(check.status, 0) << check.out;

  struct Case {
    std::string line;
    std::set<std::string> want;  // before the editor filters them by the typed prefix
  };
  // "varnalo con" expects every command, not just config, since the completer returns its
  // candidates unfiltered. --out again gives folders only, and --release gives nothing.
  const std::vector<Case> cases = {
      {"varnalo con", {"config", "identify", "analyze", "split", "completions", "help"}},
      {"varnalo config set ", keys()},
      {"varnalo config set format ", {}},
      {"varnalo completions ",
       {"bash", "elvish", "fish", "powershell", "zsh", "install", "uninstall", "help"}},
      {"varnalo split --out ", {"file:sleeve/"}},
      {"varnalo split a.wav ", {"file:side-a.wav", "file:sleeve/"}},
      {"varnalo identify --release ", {}},
      {"varnalo help config ", {"set", "get", "unset", "show", "path"}},
      {"varnalo help split ", {}},
  };
  const std::filesystem::path cwd = dir_ / "work";
  test::write_file(cwd / "side-a.wav", "");
  std::filesystem::create_directories(cwd / "sleeve");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Written beside the work folder, not in it, so the file listing does not pick it up.
    const std::filesystem::path p = dir_ / "case.elv";
    test::write_file(p, elvish_harness(script, {c.line}));
    const ShellRun r = run("cd " + quoted(cwd) + " && elvish " + quoted(p));
    ASSERT_EQ(r.status, 0) << r.out;
    std::set<std::string> got = lines_of(r.out);
    // Removes the echoed header line, leaving only the candidates to compare.
    got.erase(">>> " + c.line);
    EXPECT_EQ(got, c.want) << r.out;
  }
  // The lambda writes the program file before its path is put into the command. Only one option is
  // looked for here, not the full list.
  const ShellRun options = run("elvish " + quoted([&] {
    const std::filesystem::path p = dir_ / "options.elv";
    test::write_file(p, elvish_harness(script, {"varnalo split --"}));
    return p;
  }()));
  EXPECT_NE(options.out.find("--no-normalize"), std::string::npos) << options.out;
}

}  // namespace
}  // namespace varnalo::cli
