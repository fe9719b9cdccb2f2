// Program entry: for now it only tells its version.
#include <cstdio>
#include <string_view>

#include "build_id.h"

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "-V" || std::string_view(argv[1]) == "--version")) {
    std::printf("varnalo 0.4.0 (%s)\n", VARNALO_BUILD_ID);
    return 0;
  }
  std::fputs("error: nothing to do yet; try --version\n", stderr);
  return 1;
}
