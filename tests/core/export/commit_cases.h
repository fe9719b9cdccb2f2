// What the commit tests of every platform share: finished temporary files, what a run
// records and holds, and the commit's suites over file systems, run where the tests run
// and, on POSIX, with the system-call seam answering as other file systems do
// (commit_posix_test.cpp).
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/export/commit.h"
#include "core/export/fs_ops.h"
#include "core/export/undo_lists.h"
#include "tests/support/temp_folder.h"

// Not in an anonymous namespace: each suite is instantiated in the files of its platforms,
// and GoogleTest knows a suite by its one fixture class.
namespace varnalo::core::export_::detail::commit_testing {

namespace stdfs = std::filesystem;

inline std::vector<uint8_t> text(const std::string& s) { return {s.begin(), s.end()}; }

// A finished temporary file, written here with its bytes, to move onto final_path.
inline Rename written(const stdfs::path& temp, const stdfs::path& final_path, const std::string& bytes) {
  auto file = fs::OutFile::open(fs::NewFile(temp));
  EXPECT_TRUE(file && file->write(text(bytes)) && file->sync_and_close());
  return {temp, final_path, file->take_hold()};
}

// The temporary file of a rename, as the run records it when it makes it.
inline NamedFile made(const Rename& r) { return {r.written.folder(), r.written.name(), r.written.id(), r.temp}; }

// The folders a run made, by their paths.
inline std::vector<stdfs::path> made_paths(const UndoLists& undo) {
  std::vector<stdfs::path> paths;
  for (const MadeFolder& m : undo.created_folders) paths.push_back(m.path);
  return paths;
}

// The folder a run holds at a path, and whether it holds its lock.
inline const HeldFolder* held_at(const UndoLists& undo, const stdfs::path& path) {
  for (const KnownFolder& k : undo.folders) {
    if (k.path == path) return k.held.get();
  }
  return nullptr;
}
inline bool locked(const UndoLists& undo, const stdfs::path& path) {
  const HeldFolder* h = held_at(undo, path);
  return h != nullptr && h->lock == fs::Folder::Lock::Held;
}
// The distinct folders a run holds locked.
inline size_t locks(const UndoLists& undo) {
  std::vector<const HeldFolder*> held;
  for (const KnownFolder& k : undo.folders) {
    if (k.held && k.held->lock && std::find(held.begin(), held.end(), k.held.get()) == held.end()) {
      held.push_back(k.held.get());
    }
  }
  return held.size();
}

// What a file system the commit meets answers where it differs from the one the test
// runs on, put into the system-call seam until the result is dropped; none for that one.
using FileSystemAnswers = std::shared_ptr<void> (*)();

// How the file system answers a no-replace rename and a hard link.
struct MoveCase {
  const char* name;
  FileSystemAnswers answers = nullptr;
};

// Failure lines name the case rather than dump its bytes.
inline void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class CommitWithoutOverwrite : public ::testing::TestWithParam<MoveCase> {};

// How an old file is kept until the commit has succeeded.
struct KeepCase {
  const char* name;
  FileSystemAnswers answers = nullptr;
};

inline void PrintTo(const KeepCase& c, std::ostream* os) { *os << c.name; }

class CommitWithOverwrite : public ::testing::TestWithParam<KeepCase> {
 protected:
  void SetUp() override {
    if (GetParam().answers != nullptr) answers_ = GetParam().answers();
  }
  std::shared_ptr<void> answers_;
  test::TempFolder dir_;
};

}  // namespace varnalo::core::export_::detail::commit_testing
