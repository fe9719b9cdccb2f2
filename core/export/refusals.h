// The refusals an export makes once it holds the folders that stand, before anything is
// written: a recording at one of its names, and files in the way of a run without
// overwrite.
#pragma once

#include <expected>

#include "core/analyze.h"
#include "core/export/plan.h"
#include "core/export/records.h"
#include "core/export/undo_lists.h"

namespace varnalo::core::export_::detail {

// ReplacesRecording where a file of the plan, under its final name or one of its hidden
// ones, is an input recording: what stands at a temporary name is removed when an
// interrupted run left it, and an old file set aside goes back under its final name, so it
// is asked before either. A name or recording that can't be looked up stops it: it may be
// the recording. Each name is looked at in the folder the run holds there (find_folder).
std::expected<void, ExportError> refuse_recordings(const ExportPlan& plan, const AnalysisReport& report,
                                                   UndoLists& undo);

// The existing-file test of a run without overwrite: Exists listing every final path (jobs,
// then covers) under which anything stands, in the folders the run holds.
std::expected<void, ExportError> refuse_existing(const ExportPlan& plan, UndoLists& undo);

}  // namespace varnalo::core::export_::detail
