// Two export runs into one folder, with its lock.
#include "core/export/run.h"

#include "tests/core/export/run_fixture.h"

namespace varnalo::core::export_ {
namespace {

using namespace testing;

TEST_F(ExportRun, ASecondExportIntoTheFolderIsRefusedAndTheFirstCompletes) {
  if (!require_programs({"flac"})) return;
  // The second starts as the first writes its first track.
  FirstWriteSink sink;
  std::optional<std::expected<ExportSummary, ExportError>> second;
  sink.on_first_write = [&] { second = export_tracks(report_, release_, options_); };
  auto first = export_tracks_with_progress(report_, release_, options_, sink);
  expect_second_refused(first, second);
}

}  // namespace
}  // namespace varnalo::core::export_
