// The whole program's error line when it quotes outside text (a Discogs reply, a typed
// value, a setting, a file name) holding a control character: still one line, with the
// character's <U+XXXX> marker where it stood.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/cli/program.h"
#include "tests/support/odd_names.h"

namespace varnalo::test {
namespace {

// Runs the program once per case with a control character in some outside text, and checks that a
// marker takes its place in the error line. One Program, with its fake Discogs and its folder,
// serves all the cases, so the answers and the odd-named file are set up before the loop. Each
// case then writes its settings, runs its command and splits stderr at the first "error: ", so
// that the progress lines and the error line are checked apart.
TEST(ErrorLineProgram, OutsideTextWithAControlCharacterStaysOnTheErrorLine) {
  Program p;
  // The body holds a real newline byte inside the JSON string, and the error line is expected to
  // quote the body as it was sent, with the marker in place of that byte.
  p.discogs.answer("/releases/400", FakeAnswer::json("{\"message\": \"bad\nrequest\"}", 400));
  p.discogs.answer("/database/search", FakeAnswer::json(search_document({})));
  const OddNames odd = odd_names();
  const std::string missing = core::path_text(p.path(odd.missing.name));
  const std::string missing_shown = core::path_text(p.path(odd.missing.shown));
  const std::string not_audio = core::path_text(p.path(odd.not_audio.name));
  const std::string not_audio_shown = core::path_text(p.path(odd.not_audio.shown));
  const std::string typed_folder = core::path_text(p.path(odd.typed_folder.name));
  const std::string typed_folder_shown = core::path_text(p.path(odd.typed_folder.shown));
  // Of the three odd paths only this one is written: it has to be found and then fail as audio,
  // while the missing recording and the typed folder must not be found.
  write_file(core::text_path(not_audio), "not a recording");
  const std::string config = (p.dir() / "config" / "config.toml").string();
  struct Case {
    const char* name;
    std::string config;  // config.toml's text
    std::vector<std::string> args;
    std::string before;  // progress lines before the error line
    std::string want;    // the error line's start
  };
  const std::vector<Case> cases = {
      {"a Discogs error reply's body", "", {"identify", "--release", "400"}, "",
       "error: searching Discogs: Discogs returned HTTP 400: {\"message\": \"bad<U+000A>request\"}\n"},
      {"a typed format", "", {"config", "set", "format", "fl\nac"}, "",
       "error: invalid value for format: expected flac or wav, got 'fl<U+000A>ac'\n"},
      {"a typed template's token", "", {"config", "set", "output-template", "{ti\ntle}.{ext}"}, "",
       "error: invalid value for output-template: unknown token {ti<U+000A>tle}; valid tokens: {albumartist} "},
      {"a typed switch", "", {"config", "set", "normalize", "o\rn"}, "",
       "error: invalid value for normalize: expected on or off, got 'o<U+000D>n'\n"},
      {"a typed number", "", {"config", "set", "min-confidence", "0.\n5"}, "",
       "error: invalid value for min-confidence: '0.<U+000A>5' is not a number\n"},
      {"a typed folder", "", {"config", "set", "output-dir", typed_folder}, "",
       "error: invalid value for output-dir: " + typed_folder_shown + " is not an existing folder\n"},
      {"a release reference", "", {"identify", "--release", "x\ny"}, "",
       "error: could not find a Discogs release ID in 'x<U+000A>y'\n"},
      {"a barcode", "", {"identify", "--barcode", "12\n34"}, "",
       "error: '12<U+000A>34' is not a barcode: give its digits\n"},
      {"a search that matches nothing", "", {"identify", "--search", "The\nBand"},
       "Searching Discogs for \u201cThe\uFFFDBand\u201d\u2026\n",
       "error: nothing on Discogs matches \u201cThe<U+000A>Band\u201d. Try --search"},
      {"a template in the settings file", "output-template = \"{ti\\ntle}.{ext}\"\n", {"split", "--auto", missing}, "",
       "error: output-template in " + config + ": unknown token {ti<U+000A>tle}; valid tokens: {albumartist} "},
      {"a missing recording's name", "", {"split", "--auto", missing}, "Analyzing 1 file(s)\u2026\n",
       "error: could not read " + missing_shown + ": No such file or directory\n"},
      {"a recording's name that is not audio", "", {"analyze", not_audio}, "Analyzing 1 file(s)\u2026\n",
       "error: " + not_audio_shown + ": unsupported audio: not a WAV or AIFF file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The settings are written anew each time because the cases share one folder, and a bad
    // template left over from its own case could spoil the ones after it.
    p.write_config(c.config);
    const BinaryRun r = p.run(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    // Without this the substr calls below would throw on a run that printed no error line; the
    // assertion ends the whole test and shows stderr instead.
    const std::size_t at = r.err.find("error: ");
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(0, at), c.before);
    const std::string line = r.err.substr(at);
    // A raw newline left in the typed format would make this count 2. A raw carriage return, as in
    // the typed switch, does not change the count; the comparison with want catches that one.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    EXPECT_TRUE(line.ends_with("\n")) << line;
    // Given the count above, a want that ends in a newline pins the whole line; the others stop
    // where the list of tokens or the advice goes on.
    EXPECT_TRUE(line.starts_with(c.want)) << line;
  }
}

}  // namespace
}  // namespace varnalo::test
