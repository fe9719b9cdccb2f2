// Finishing what an interrupted export left under the hidden names of the plan's files,
// before anything else is decided.
#pragma once

#include <expected>

#include "core/export/plan.h"
#include "core/export/records.h"
#include "core/export/undo_lists.h"

namespace varnalo::core::export_::detail {

// Locks each folder that holds a hidden name of a planned file (FolderBusy while another
// export holds it), creating nothing. In the folders this run holds, of the set-aside
// copies of a final name, newest first: one goes back where that name is missing, a
// second name of the file in place goes, the others are kept (with overwrite, deleted once
// this run has replaced the name); then the temporary names are emptied. Where no lock is
// kept, nothing is touched and the copies found are told. Tells what was put back and what
// stays hidden, also when it stops: then what it had found and not yet dealt with too.
std::expected<LeftBehind, ExportError> finish_interrupted(const ExportPlan& plan, bool overwrite,
                                                          UndoLists& undo);

}  // namespace varnalo::core::export_::detail
