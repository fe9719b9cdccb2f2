// The Linux machine under Wine, from a Windows test: its shell runs what a test needs of
// it (tmux), and a command it runs starts a Windows program in Wine again, in the test's
// own Wine prefix, with a console of Wine's on the terminal it runs on.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace varnalo::testing {

struct UnixRun {
  int status = -1;  // the shell's exit status; -1 when it did not finish within the limit
  std::string output;  // its standard output and error, together
};

// Runs `script` with the machine's /bin/sh and waits for it. A unix program started from
// Wine runs detached from its starter, so the shell tells its end in a file.
UnixRun run_unix_shell(const std::string& script, std::chrono::milliseconds limit = std::chrono::seconds(30));

// The path as the machine names it; nothing outside Wine or where Wine maps it nowhere.
std::optional<std::string> unix_path(const std::filesystem::path& path);

// Whether the machine has every one of the programs on its PATH; false outside Wine.
bool unix_programs_available(const std::vector<std::string>& programs);

// A command for the machine's shell that runs the Windows `program` with `args` in Wine
// (scripts/windows-wine, in the prefix the test runs in), its environment changed as a
// ProgramOptions' is: a value sets, nothing unsets. Empty outside Wine.
std::string wine_command(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::optional<std::string>>& env);

}  // namespace varnalo::testing
