// File names holding a character the program marks when it shows them, and how it shows
// them: a C0 control character where the platform's names can hold one (POSIX), a C1 one
// where they can't (Windows).
#pragma once

#include <string>

namespace varnalo::test {

struct OddName {
  std::string name;   // as made on disk
  std::string shown;  // as an error line shows it
};

struct OddNames {
  OddName missing;       // a recording that isn't there
  OddName not_audio;     // a file that is not a recording
  OddName typed_folder;  // a folder typed as a value
};

[[nodiscard]] OddNames odd_names();

}  // namespace varnalo::test
