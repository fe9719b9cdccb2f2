// The binary tells its version with the build identifier.
#include <array>
#include <cstdio>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "core/base/version.h"

namespace {

// Runs the built program through the shell, joins what it prints on standard output, and checks
// that --version gives the program version, then seven lower-case hex digits in brackets and a
// line feed, with nothing after them.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::array<char, 256> buffer{};
  while (fgets(buffer.data(), static_cast<int>(buffer.size()), pipe) != nullptr) {
    out += buffer.data();
  }
  pclose(pipe);
  return out;
}

TEST(Version, PrintsVersionAndSevenHexDigits) {
  const std::string out = run(std::string(VARNALO_BINARY) + " --version");
  const std::string start = "varnalo " + std::string(varnalo::core::program_version) + " (";
  ASSERT_TRUE(out.starts_with(start)) << out;
  EXPECT_TRUE(std::regex_match(out.substr(start.size()), std::regex(R"([0-9a-f]{7}\)\n)"))) << out;
}

}  // namespace
