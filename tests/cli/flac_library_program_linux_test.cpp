// The program against libraries that lack what it uses: a libFLAC without the encoder
// hook it uses beyond libFLAC's public header (a copy of the library whose symbol is
// renamed in its dynamic symbol table, loaded instead of the real one for a whole
// `split --auto`), and an OpenSSL whose configuration offers no MD5.
#include <elf.h>
#include <link.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/program.h"
#include "tests/core/export/export_test_util.h"
#include "tests/support/installed.h"

namespace varnalo::core::export_ {
namespace {

namespace stdfs = std::filesystem;
using testing::quote;
using testing::read_bytes;
using testing::run_command;
using testing::write_bytes;

// Where this process loaded libFLAC from; the program loads the same file.
stdfs::path loaded_libflac() {
  stdfs::path found;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        if (stdfs::path(name).filename().string().starts_with("libFLAC.so")) {
          *static_cast<stdfs::path*>(out) = name;
          return 1;
        }
        return 0;
      },
      &found);
  return found;
}

// Gives the dynamic symbol `from` the name `to` (of the same length) in a 64-bit shared
// library's .dynstr, so the loader no longer finds `from` there. False when the library
// has no such symbol name.
bool rename_dynamic_symbol(std::vector<uint8_t>& elf, const std::string& from, const std::string& to) {
  if (from.size() != to.size() || elf.size() < sizeof(Elf64_Ehdr) ||
      std::memcmp(elf.data(), ELFMAG, SELFMAG) != 0 || elf[EI_CLASS] != ELFCLASS64) {
    return false;
  }
  Elf64_Ehdr eh;
  std::memcpy(&eh, elf.data(), sizeof eh);
  auto section = [&](size_t i) {
    Elf64_Shdr sh;
    std::memcpy(&sh, elf.data() + eh.e_shoff + i * eh.e_shentsize, sizeof sh);
    return sh;
  };
  for (size_t i = 0; i < eh.e_shnum; ++i) {
    if (section(i).sh_type != SHT_DYNSYM) continue;
    const Elf64_Shdr strings = section(section(i).sh_link);
    char* begin = reinterpret_cast<char*>(elf.data() + strings.sh_offset);
    const std::string_view table(begin, strings.sh_size);
    // The whole name: a NUL on each side.
    const size_t at = table.find('\0' + from + '\0');
    if (at == std::string_view::npos) return false;
    std::memcpy(begin + at + 1, to.data(), to.size());
    return true;
  }
  return false;
}

// A folder holding a copy of libFLAC with one symbol renamed, under the name the
// program asks the loader for.
stdfs::path library_without(const stdfs::path& dir, const std::string& symbol, const std::string& renamed) {
  const stdfs::path real = loaded_libflac();
  EXPECT_FALSE(real.empty()) << "libFLAC is not loaded in the test";
  std::vector<uint8_t> bytes = read_bytes(real);
  EXPECT_TRUE(rename_dynamic_symbol(bytes, symbol, renamed)) << symbol << " is not in " << real;
  stdfs::create_directories(dir);
  write_bytes(dir / real.filename(), bytes);
  // The copy really lacks the name: the reference tools' view of its dynamic symbols.
  EXPECT_EQ(run_command("nm -D --defined-only " + quote(dir / real.filename()) + " | grep -qw " + symbol).status, 1);
  return dir;
}

TEST(FlacLibrary, WithoutTheMd5HookTheExportStillWritesVerifiedFiles) {
  if (!test::require_programs({"flac"})) return;
  test::Program p;
  const stdfs::path rec = p.path("rec");
  stdfs::create_directories(rec);
  // Lengths the listing matches closely enough for every cut to be sure.
  test::write_side(rec / "side-a.wav", {20.0, 24.0}, 31, /*lead_in=*/false);
  test::write_side(rec / "side-b.wav", {22.0, 18.0}, 32, /*lead_in=*/false);
  p.serve_release(402, test::release_document(402, "The Band", "Two Sides",
                                              {{"A1", "Alpha", "0:20"},
                                               {"A2", "Beta", "0:24"},
                                               {"B1", "Gamma", "0:22"},
                                               {"B2", "Delta", "0:18"}}));
  const auto run_with = [&](const stdfs::path& libs, const std::vector<std::string>& args) {
    test::BinaryOptions o;
    o.env = {{"VARNALO_CONFIG_DIR", p.path("config").string()},
             {"VARNALO_CACHE_DIR", p.path("cache").string()},
             {"VARNALO_DISCOGS_URL", p.discogs.base_url()},
             {"VARNALO_DISCOGS_TOKEN", "test-token"},
             {"LD_LIBRARY_PATH", libs.string()},
             // Every symbol is looked up as the program starts, not when first called.
             {"LD_BIND_NOW", "1"}};
    return test::run_binary(args, o);
  };

  // The copies are what the program loads: one without a function it needs can't start.
  const stdfs::path broken = library_without(p.path("broken"), "FLAC__stream_decoder_new", "FLAC__stream_decoder_old");
  const test::BinaryRun control = run_with(broken, {"--version"});
  EXPECT_EQ(control.code, 127);
  EXPECT_NE(control.err.find("symbol lookup error"), std::string::npos) << control.err;

  const stdfs::path libs =
      library_without(p.path("libs"), "FLAC__stream_encoder_set_do_md5", "FLAC__stream_encoder_set_no_md5");
  const test::BinaryRun r = run_with(libs, {"split", "--auto", "--release", "402", (rec / "side-a.wav").string(),
                                            (rec / "side-b.wav").string()});
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  const stdfs::path album = rec / "The Band" / "1984 - Two Sides";
  for (const char* name : {"01 Alpha.flac", "02 Beta.flac", "03 Gamma.flac", "04 Delta.flac"}) {
    SCOPED_TRACE(name);
    const auto t = run_command("flac -t -s " + quote(album / name));
    EXPECT_EQ(t.status, 0) << t.out;
  }
}

TEST(FlacLibrary, WithoutMd5InOpenSslTheExportIsOneErrorLineAndWritesNothing) {
  test::Program p;
  const stdfs::path rec = p.path("rec");
  stdfs::create_directories(rec);
  test::write_side(rec / "side-a.wav", {20.0, 24.0}, 31, /*lead_in=*/false);
  p.serve_release(403, test::release_document(403, "The Band", "One Side",
                                              {{"A1", "Alpha", "0:20"}, {"A2", "Beta", "0:24"}}));
  // Only the base provider, which has no digests: as a FIPS-only set-up would be for MD5.
  const stdfs::path conf = p.path("openssl.cnf");
  test::write_file(conf, "openssl_conf = openssl_init\n"
                         "[openssl_init]\nproviders = provider_sect\n"
                         "[provider_sect]\nbase = base_sect\n"
                         "[base_sect]\nactivate = 1\n");
  test::BinaryOptions o;
  o.env = {{"VARNALO_CONFIG_DIR", p.path("config").string()},
           {"VARNALO_CACHE_DIR", p.path("cache").string()},
           {"VARNALO_DISCOGS_URL", p.discogs.base_url()},
           {"VARNALO_DISCOGS_TOKEN", "test-token"},
           {"OPENSSL_CONF", conf.string()}};
  const test::BinaryRun r = test::run_binary({"split", "--auto", "--release", "403", (rec / "side-a.wav").string()}, o);
  const stdfs::path album = rec / "The Band" / "1984 - One Side";
  EXPECT_EQ(r.code, 1) << r.err << r.out;
  EXPECT_EQ(r.err, "Analyzing 1 file(s)\u2026\nWriting 2 track(s)\u2026\nerror: could not encode " +
                       (album / "01 Alpha.flac").string() + ": MD5 is not available\n");
  // The folder made for the album is gone again with everything in it.
  EXPECT_FALSE(stdfs::exists(rec / "The Band")) << r.err;

  // The same set-up writes WAV files, which need no MD5.
  const test::BinaryRun wav =
      test::run_binary({"split", "--auto", "--wav", "--release", "403", (rec / "side-a.wav").string()}, o);
  EXPECT_EQ(wav.code, 0) << wav.err << wav.out;
  EXPECT_TRUE(stdfs::exists(album / "01 Alpha.wav")) << wav.err;
}

}  // namespace
}  // namespace varnalo::core::export_
