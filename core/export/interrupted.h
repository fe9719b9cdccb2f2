// Finishing what an interrupted export left under the hidden names of the plan's files,
// before anything else is decided.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <vector>

#include "core/export/plan.h"
#include "core/export/records.h"
#include "core/export/undo_lists.h"

namespace varnalo::core::export_::detail {

// What an interrupted export may have left under the hidden names of the plan's files:
// first looked at, then dealt with. Whatever stops the run from the look on names it.
class Leftovers {
 public:
  // Holds each folder of the planned files that stands (find_folder), looks at every hidden
  // name in it, creating nothing, and locks each folder where something of them may have
  // been left before it looks further (FolderBusy while another export holds it, and the
  // look ends there). A name that can't be looked
  // at stops it once every other one has been: what was found is named all the same.
  static std::expected<Leftovers, ExportError> survey(const ExportPlan& plan, UndoLists& undo);

  // In the folders this run holds, of the set-aside copies of a final name, newest first:
  // one goes back where that name is missing, a second name of the file in place goes, the
  // others are kept (with overwrite, deleted once this run has replaced the name); then
  // the temporary names are emptied. Where no lock is kept, nothing is touched.
  std::expected<void, ExportError> finish(bool overwrite, UndoLists& undo);

  enum class End { Failed, Succeeded };
  // What the run tells of the leftovers as it ends: what it did to them and, of what it
  // found, what it leaves as it was, each under what it is; `recording`, a name the error
  // names as holding a recording, is none of them.
  LeftBehind left(End end, const std::filesystem::path& recording = {}) const;
  // `error` telling left(End::Failed), leaving out a recording it names.
  ExportError told(ExportError error) const;

 private:
  // A file found at a hidden name of a planned file.
  struct Found {
    size_t file;  // among the planned files
    std::filesystem::path name;
    bool copy;  // at a set-aside name, else at the temporary one
    bool held;  // this run holds the lock of its folder
    bool dealt = false;
  };

  Leftovers(const ExportPlan& plan, const UndoLists& undo);
  // Whether this run holds the lock of the file's folder.
  static bool holds_lock(const PlannedFile& file, const UndoLists& undo);
  std::expected<void, ExportError> look(UndoLists& undo);
  void mark_dealt(const std::filesystem::path& name);

  std::vector<PlannedFile> files_;
  const UndoLists* undo_;  // the run's, which outlives this
  std::vector<Found> found_;
  LeftBehind done_;
};

}  // namespace varnalo::core::export_::detail
