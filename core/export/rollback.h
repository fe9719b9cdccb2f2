// The end of an export's file transaction: the old files it kept aside are deleted after
// success, or everything it did is undone after a failure.
#pragma once

#include "core/export/records.h"
#include "core/export/undo_lists.h"

namespace varnalo::core::export_::detail {

// After success: deletes the old files kept aside and the stale copies, each only while
// its name still names that file; tells what stays.
LeftBehind delete_set_aside(const UndoLists& undo) noexcept;

// After a failure, going on past every failure: removes this run's files, puts each old
// file back while its final name is missing or names this run's file (else it waits, as
// when the move fails), leaves the stale copies, closes the pins once nothing is left to
// compare, and removes the created folders that are empty, innermost first. Tells what
// stays hidden.
LeftBehind rollback(UndoLists& undo) noexcept;

}  // namespace varnalo::core::export_::detail
