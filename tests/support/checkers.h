// The Linux programs that check the program's files from outside (flac, metaflac, ffprobe,
// sox): run by sh on Linux, and from a Windows test under Wine by the Linux sh, which Wine
// starts for a program named by its unix path (Z:\bin\sh). A path reaches them as they
// see it: on Windows the unix name Wine gives the file.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <source_location>
#include <string>

#include "tests/support/shell.h"

namespace varnalo::test {

// `path` as the checkers see it, quoted for sh.
std::string checker_path(const std::filesystem::path& path);

// Runs `command` with sh, standard error joined to standard output.
ShellRun run_checker(const std::string& command);

// require_programs (tests/support/installed.h) for the checkers: on Windows they are
// looked up on the Linux side's PATH, and outside Wine none is there.
[[nodiscard]] bool require_checkers(std::initializer_list<const char*> programs,
                                    std::source_location where = std::source_location::current());

}  // namespace varnalo::test
