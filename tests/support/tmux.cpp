// What the tmux sessions of both platforms share: quoting for the shell that runs tmux.
#include "tests/support/tmux.h"

namespace varnalo::testing {

std::string shell_quote(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace varnalo::testing
