// How many files an export holds open at once at its peak: what the process holds when it
// is about to begin and what its plan adds; and the refusal of a plan that needs more than
// the process may open.
#pragma once

#include <cstddef>
#include <expected>

#include "core/export/plan.h"
#include "core/export/records.h"
#include "core/export/undo_lists.h"

namespace varnalo::core::export_::detail {

// The most descriptors the run of the plan, with `writers` tracks written at a time in the
// options' format, opens on top of those open now: the plan's files, its folders and the
// folders it makes folders in that `undo` does not hold yet (folders_to_open) and, with
// overwrite, the old files in place.
size_t open_files_needed(const ExportPlan& plan, const ExportOptions& options, size_t writers,
                         const UndoLists& undo);

// Refuses a plan whose run would have more descriptors open at once (those open now under
// the limit and open_files_needed) than the process may open (OpenFiles, saying how many,
// and the hard limit where that is what stops it); passes where the limit or the open
// descriptors can't be told, or there is no limit. Asked just before the run, once what it
// holds until the end (the locks, old copies kept for an interrupted run) is open.
std::expected<void, ExportError> check_open_files(const ExportPlan& plan,
                                                  const ExportOptions& options, size_t writers,
                                                  const UndoLists& undo);

}  // namespace varnalo::core::export_::detail
