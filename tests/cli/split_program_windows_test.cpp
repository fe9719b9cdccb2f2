// `varnalo split --auto --overwrite` ended by TerminateProcess, as Task Manager or a power
// cut ends a program on Windows: wherever it is ended, each track's name holds the old file
// or a whole new one, never a part of one, and the next run finishes the job.
#include <windows.h>

#include <filesystem>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/path_text.h"
#include "tests/cli/program.h"
#include "tests/cli/split_fixture.h"
#include "tests/support/held_by_another_windows.h"

namespace varnalo::test::split_tests {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kNames = {"01 Alpha.flac", "02 Beta.flac", "03 Gamma.flac", "04 Delta.flac",
                                         "folder.jpg"};

std::string old_bytes(const std::string& name) { return "old " + name; }

// What stands under a name: nothing, or the file's bytes.
std::optional<std::string> at(const fs::path& file) {
  if (!fs::exists(file)) return std::nullopt;
  return read_file(file);
}

// Whether one of the export's hidden names of the tracks holds a file of more than
// `bytes` bytes. Looked at name by name, never by listing the folder: a listing holds the
// folder open, and an export then can't lock it.
bool hidden_file_of(const fs::path& album, const std::string& suffix, std::uintmax_t bytes) {
  for (const std::string& name : kNames) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(album / ("." + name + suffix), ec);
    if (!ec && size > bytes) return true;
  }
  return false;
}

// A file held open by another program, which lets others read and write it but not move
// or remove it, until this ends or let_go() is called.
struct HeldFile : test::HeldByAnother {
  explicit HeldFile(const fs::path& file) : HeldByAnother(file, FILE_SHARE_READ | FILE_SHARE_WRITE) {}
};

TEST_F(SplitProgram, AnOverwriteEndedAnywhereLeavesOldOrWholeNewFilesAndTheNextRunFinishes) {
  struct Case {
    const char* name;
    const char* held;  // a track another program holds open, or none
    std::function<bool(const fs::path& album)> end_at;
  };
  const Case cases[] = {
      {"while a track is written", nullptr,
       [](const fs::path& album) { return hidden_file_of(album, ".part.flac", 0); }},
      // The commit waits for a file another program holds: ended while it waits, after it
      // has set the first old track aside.
      {"in the commit, waiting for a track another program holds", "03 Gamma.flac",
       [](const fs::path& album) { return hidden_file_of(album, ".old.part", 0); }},
  };
  const std::vector<std::string> overwrite = {"split", "--auto", "--overwrite", "--release", "401", a(), b()};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(p_.path("rec/The Band"));
    fs::create_directories(album());
    for (const std::string& name : kNames) write_file(album() / name, old_bytes(name));

    std::optional<HeldFile> held;
    if (c.held != nullptr) {
      held.emplace(album() / c.held);
      ASSERT_TRUE(held->held());
    }
    BinaryOptions o = p_.options();
    const fs::path folder = album();
    o.end_when = [&] { return c.end_at(folder); };
    const BinaryRun ended = run_binary(overwrite, o);
    ASSERT_EQ(ended.code, -1) << "the run was to be ended before it finished\n" << ended.err;
    std::map<std::string, std::optional<std::string>> left;
    std::map<std::string, std::optional<std::string>> set_aside;
    for (const std::string& name : kNames) {
      left[name] = at(album() / name);
      set_aside[name] = at(album() / ("." + name + ".old.part"));
    }
    if (held) held->let_go();

    const BinaryRun next = run_binary(overwrite, p_.options());
    ASSERT_EQ(next.code, 0) << next.err << next.out;
    EXPECT_NE(next.out.find("Wrote 4 track(s):\n"), std::string::npos) << next.out;
    std::set<std::string> names(kNames.begin(), kNames.end());
    EXPECT_EQ(tree(album()), names) << "nothing left under a hidden name";
    for (const std::string& name : kNames) {
      SCOPED_TRACE(name);
      const std::string now = read_file(album() / name);
      EXPECT_NE(now, old_bytes(name));
      // As the run was ended: the old file, a whole new one (the next run writes the same
      // bytes), or, in the commit, nothing with the old file under its hidden name.
      const std::optional<std::string>& then = left[name];
      if (then) {
        EXPECT_TRUE(*then == old_bytes(name) || *then == now) << "a part of a file under its final name";
      } else {
        EXPECT_EQ(set_aside[name], old_bytes(name)) << "the old file lost";
      }
    }
  }
}

}  // namespace
}  // namespace varnalo::test::split_tests
