// The export's hidden names, and the one test of whether a name could be one of them.
#include "core/hidden_names.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/path_text.h"

namespace varnalo::core {
namespace {

// Every name the export hides a file under is known for one, whatever the name beside it.
TEST(HasHiddenForm, KnowsEveryNameTheExportMakes) {
  for (const char* final_name : {"01 Intro.flac", "folder.jpg", "x", ".hidden", "a.part", "..."}) {
    SCOPED_TRACE(final_name);
    const std::filesystem::path final_path = std::filesystem::path("/music/Album") / final_name;
    std::vector<std::filesystem::path> names = set_aside_paths(final_path);
    names.push_back(track_temp_path(final_path, "flac"));
    names.push_back(track_temp_path(final_path, "wav"));
    names.push_back(cover_temp_path(final_path));
    for (const std::filesystem::path& name : names) {
      EXPECT_TRUE(has_hidden_form(name_text(name))) << name;
    }
  }
}

// Where the file system ignores letter case, such a name is the hidden one.
TEST(HasHiddenForm, KnowsThemInAnyLetterCase) {
  for (const char* name : {".01 Intro.flac.PART.FLAC", ".folder.jpg.Part", ".01 Intro.flac.OLD.part",
                           ".01 Intro.flac.part.WAV"}) {
    EXPECT_TRUE(has_hidden_form(name)) << name;
  }
}

TEST(HasHiddenForm, RefusesNoOtherName) {
  for (const char* name : {"01 Intro.flac", ".01 Intro.flac", "01 Intro.flac.part.flac",
                           "01 Intro.flac.old.part", ".01 Intro.part.mp3", ".01 Intro.partial",
                           ".01 Intro.flac.part.flac.x", ".part", "..part", "...part",
                           "..part.flac", ".part.flac", ""}) {
    EXPECT_FALSE(has_hidden_form(name)) << name;
  }
}

}  // namespace
}  // namespace varnalo::core
