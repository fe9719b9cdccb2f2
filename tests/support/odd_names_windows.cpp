// Windows' names can't hold a C0 control character; a C1 one they can.
#include "tests/support/odd_names.h"

namespace varnalo::test {

OddNames odd_names() {
  return {
      .missing = {"side\u0085a.wav", "side\uFFFDa.wav"},
      .not_audio = {"side\u009b" "b.wav", "side\uFFFD" "b.wav"},
      .typed_folder = {"no\u0085such", "no\uFFFDsuch"},
  };
}

}  // namespace varnalo::test
