// Two recordings on disk with the report of their analysis, and the path of their saved
// cuts: what each resume test starts from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/path_text.h"
#include "core/review.h"
#include "core/review/resume.h"
#include "core/saved_cuts.h"
#include "tests/support/review_fixtures.h"
#include "tests/support/temp_folder.h"

namespace varnalo::test::review {

inline constexpr std::uint64_t kRelease = 456;

// Two recordings on disk, the run's report for them, and the sidecar's path.
struct Sidecar {
  TempFolder folder;
  std::vector<std::filesystem::path> paths;
  std::filesystem::path sidecar;
  std::vector<SideSpec> specs = {SideSpec{"A", 0, 5, 95, {30, 60}, {false, true}}, SideSpec{"B", 1, 5, 95, {50}}};

  Sidecar() {
    paths = {folder / "a.wav", folder / "b.wav"};
    write_file(paths[0], std::string(1000, 'a'));
    write_file(paths[1], std::string(2000, 'b'));
    sidecar = core::saved_cuts_path(paths[0]);
  }

  core::AnalysisReport report() const {
    return review::report({recording(100, {}, 44100, core::path_text(paths[0])),
                                 recording(100, {}, 44100, core::path_text(paths[1]))},
                                specs);
  }

  // Saves the sides a review of the report would start with, after `edit`.
  void save(std::uint64_t release, const std::function<void(std::vector<core::SideState>&)>& edit = {}) const {
    std::vector<core::SideState> sides = core::review_from_analysis(report(), {}).sides;
    if (edit) edit(sides);
    auto saved = core::new_saved_cuts(release, paths, sides);
    ASSERT_TRUE(saved.has_value());
    ASSERT_TRUE(core::write_saved_cuts(sidecar, *saved).has_value());
  }

  core::review::ResumeOutcome resume(bool fresh = false) const {
    return core::review::resume_saved_cuts(sidecar, kRelease, paths, report(), {}, fresh);
  }
};

// The name a sidecar is set aside under.
inline std::filesystem::path bak_of(const std::filesystem::path& sidecar) {
  std::filesystem::path bak = sidecar;
  bak += ".bak";
  return bak;
}

}  // namespace varnalo::test::review
