// The export error's texts where a path is POSIX bytes that are not UTF-8, which a
// Windows name of UTF-16 units can't hold.
#include "core/export/records.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace varnalo::core::export_ {
namespace {

TEST(ExportError, PathBytesThatAreNotUtf8AreReplaced) {
  const auto error = ExportError::tag(std::filesystem::path("/o/a\xFF.flac"), "m");
  EXPECT_EQ(error.message(), "could not tag /o/a\xEF\xBF\xBD.flac: m");
  EXPECT_EQ(error.chain().joined(), "could not tag /o/a\xEF\xBF\xBD.flac: m");
}

}  // namespace
}  // namespace varnalo::core::export_
