// POSIX names hold any byte but '/' and NUL: a line feed and an escape.
#include "tests/support/odd_names.h"

namespace varnalo::test {

OddNames odd_names() {
  return {
      .missing = {"side\na.wav", "side<U+000A>a.wav"},
      .not_audio = {"side\x1b" "b.wav", "side<U+001B>b.wav"},
      .typed_folder = {"no\nsuch", "no<U+000A>such"},
  };
}

}  // namespace varnalo::test
