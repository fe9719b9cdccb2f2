// The export's need of open files on Windows: what is open now and what the plan adds,
// against the C runtime's table of descriptors, whose size no setting raises; a folder
// spelt two ways the volume joins is held once.
#include "core/export/open_file_need.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/open_files.h"
#include "core/base/path_text.h"
#include "core/export/claim.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::export_::detail {
namespace {

namespace stdfs = std::filesystem;

// Descriptors on the NUL device, held while this lives.
class Held {
 public:
  explicit Held(size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const int fd = _wopen(L"NUL", _O_RDONLY | _O_NOINHERIT);
      if (fd < 0) break;
      fds_.push_back(fd);
    }
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() { let_go(); }
  size_t size() const { return fds_.size(); }
  void let_go() {
    for (const int fd : fds_) _close(fd);
    fds_.clear();
  }

 private:
  std::vector<int> fds_;
};

ExportPlan four_tracks_and_a_cover(const stdfs::path& album) {
  ExportPlan plan;
  for (int i = 1; i <= 4; ++i) {
    TrackJob job;
    job.path = album / ("0" + std::to_string(i) + " Song.flac");
    job.temp_path = track_temp_path(job.path, "flac");
    plan.jobs.push_back(job);
  }
  plan.cover_targets.push_back(album / "folder.jpg");
  return plan;
}

// Everything the process has open when it is asked stays open through the run: it counts,
// a folder held open is not counted again, and the run fits exactly when the runtime's
// table has room for what it adds.
TEST(WindowsOpenFileNeed, WhatIsOpenAtTheMomentCountsOnce) {
  test::TempFolder dir;
  const ExportPlan plan = four_tracks_and_a_cover(dir.path() / "album");
  const UndoLists none;
  const ExportOptions options;
  const size_t added = open_files_needed(plan, options, /*writers=*/2, none);
  // The files, the folder and the one it is made in, two tracks being written.
  EXPECT_EQ(added, 5 + 2 + 8U);
  stdfs::create_directories(dir.path() / "album");
  UndoLists locked;
  ASSERT_TRUE(lock_folder(dir.path() / "album", locked));
  const size_t need = open_files_needed(plan, options, /*writers=*/2, locked);
  EXPECT_EQ(need, added - 2);

  const std::optional<size_t> limit = open_file_limit();
  const std::optional<size_t> held = open_file_count();
  ASSERT_TRUE(limit && held);
  ASSERT_LE(*held + need, *limit);
  Held filling(*limit - *held - need);
  ASSERT_EQ(filling.size(), *limit - *held - need);
  auto at_the_need = check_open_files(plan, options, /*writers=*/2, locked);
  Held one_more(1);
  ASSERT_EQ(one_more.size(), 1u);
  auto below = check_open_files(plan, options, /*writers=*/2, locked);
  one_more.let_go();
  filling.let_go();
  EXPECT_TRUE(at_the_need) << at_the_need.error().message();
  ASSERT_FALSE(below);
  EXPECT_EQ(below.error().kind, ExportError::Kind::OpenFiles);
  EXPECT_EQ(below.error().message(), "this export needs up to " + std::to_string(*limit + 1) +
                                         " files open at once, and this program may have " + std::to_string(*limit) +
                                         " open on this system, a limit no setting raises");
}

// Tracks planned into two spellings of one folder, as the volume folds letter case, hold
// one handle of it; names it keeps apart two.
TEST(WindowsOpenFileNeed, OneFolderHeldPerFolderAsTheVolumeFoldsCase) {
  struct Case {
    const char* name;
    std::string second;  // the folder of the last two tracks, beside "album"
    size_t held;
  };
  const Case cases[] = {
      {"capitals the volume joins", "ALBUM", 1},
      {"a name it keeps apart", "alb\u00fcm", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder dir;
    stdfs::create_directories(dir / "album");
    ASSERT_EQ(stdfs::create_directory(dir / text_path(c.second)), c.held == 2);  // made where the volume has no such name
    ExportPlan plan;
    for (const stdfs::path folder : {stdfs::path("album"), stdfs::path("album"), text_path(c.second), text_path(c.second)}) {
      TrackJob job;
      job.path = dir / folder / ("0" + std::to_string(plan.jobs.size() + 1) + " Song.flac");
      job.temp_path = track_temp_path(job.path, "flac");
      plan.jobs.push_back(job);
    }
    // The run holds its folders as it first looks for leftovers.
    UndoLists undo;
    for (const stdfs::path& folder : run_folders(plan)) ASSERT_TRUE(find_folder(folder, undo));
    std::vector<const HeldFolder*> held;
    for (const KnownFolder& k : undo.folders) {
      if (k.held && std::find(held.begin(), held.end(), k.held.get()) == held.end()) held.push_back(k.held.get());
    }
    EXPECT_EQ(held.size(), c.held);
    EXPECT_EQ(open_files_needed(plan, ExportOptions{}, /*writers=*/1, undo), 4 + 4U);
  }
}

// The refusal says the table is fixed, whatever a hard limit would say elsewhere.
TEST(WindowsOpenFileNeed, TheRefusalSaysNoSettingRaisesTheLimit) {
  struct Case {
    const char* name;
    size_t needed, limit;
    std::optional<size_t> hard;
  };
  const Case cases[] = {
      {"above the table's size", 2100, 2048, 2048},
      {"a smaller limit", 40, 20, 1000},
      {"no hard limit", 40, 20, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExportError e = ExportError::open_files(c.needed, c.limit, c.hard);
    EXPECT_EQ(e.kind, ExportError::Kind::OpenFiles);
    EXPECT_EQ(e.message(), "this export needs up to " + std::to_string(c.needed) +
                               " files open at once, and this program may have " + std::to_string(c.limit) +
                               " open on this system, a limit no setting raises");
  }
}

}  // namespace
}  // namespace varnalo::core::export_::detail
