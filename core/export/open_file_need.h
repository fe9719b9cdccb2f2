// How many files an export holds open at once at its peak, counted from its plan, and the
// refusal of a plan that needs more than the process may open.
#pragma once

#include <cstddef>
#include <expected>

#include "core/export/plan.h"
#include "core/export/records.h"

namespace varnalo::core::export_::detail {

// The most descriptors the process holds at once while it runs the plan with `writers`
// tracks written at a time: a fixed part for the program itself, and the plan's files,
// folders and, with overwrite, the old files in place. Nothing open at the moment counts.
size_t open_files_needed(const ExportPlan& plan, bool overwrite, size_t writers);

// Refuses a plan that needs more descriptors at once (open_files_needed) than the process
// may open (OpenFiles, saying how many, and the hard limit where that is what stops it);
// passes where the limit can't be told or there is none.
std::expected<void, ExportError> check_open_files(const ExportPlan& plan, bool overwrite,
                                                  size_t writers);

}  // namespace varnalo::core::export_::detail
