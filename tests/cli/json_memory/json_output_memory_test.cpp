// Peak memory of identify's JSON output, counted through the global allocation
// functions: it must cost little more than its own text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "cli/json_out.h"
#include "cli/render.h"
#include "core/base/json_writer.h"
#include "core/layout.h"
#include "core/raw_release.h"
#include "core/release.h"
#include "tests/support/counted_memory/counted_memory.h"

namespace varnalo::cli {
namespace {

// A release document as Discogs answers it: `tracks` tracks over two sides.
std::string release_document(std::size_t tracks) {
  std::string out = R"({"id": 1, "title": "Long", "year": 1984, "artists": [{"name": "Band"}],)"
                    R"( "labels": [{"name": "Acme", "catno": "AC 1"}], "tracklist": [)";
  for (std::size_t i = 0; i < tracks; ++i) {
    if (i > 0) out += ", ";
    out += fmt::format(R"({{"position": "{}{}", "type_": "track", "title": "Track number {} of the long one", )"
                       R"("duration": "{}:{:02}"}})",
                       i < tracks / 2 ? 'A' : 'B', i + 1, i + 1, 3 + i % 5, i % 60);
  }
  out += "]}";
  return out;
}

struct Peaks {
  std::size_t whole = 0;   // from the answer's text to the output's
  std::size_t output = 0;  // the output's own step, past the release and layout it reads
  std::size_t text = 0;    // the output's size
};

// Identify's steps from the answer's text: read it, convert it, lay it out, then make
// the output with `output`.
template <class Output>
Peaks identify_peaks(const std::string& answer, Output output) {
  Peaks p;
  const std::size_t before = test::held_bytes();
  test::reset_peak();
  {
    auto raw = core::parse_raw_release(answer);
    EXPECT_TRUE(raw.has_value());
    if (!raw) return p;
    const core::Release release = core::release_from_raw(std::move(*raw));
    const core::Layout layout = core::build_layout(release);
    const std::size_t whole_so_far = test::peak_bytes();
    const std::size_t ready = test::held_bytes();
    test::reset_peak();
    p.text = output(release, layout);
    p.output = test::peak_bytes() - ready;
    p.whole = std::max(whole_so_far, test::peak_bytes()) - before;
  }
  return p;
}

TEST(JsonMemory, IdentifysDocumentCostsItsOwnTextAndLittleMore) {
  // Big enough that the tree a document might be built as would dwarf the rest.
  const std::string answer = release_document(50000);
  const Peaks listing = identify_peaks(answer, [](const core::Release& r, const core::Layout& l) {
    return render_release(r, l).size();
  });
  const Peaks json = identify_peaks(answer, [](const core::Release& r, const core::Layout& l) {
    // Held while its blocks are read, as identify holds it while printing them.
    const core::PrettyJsonWriter document = release_document_json(r, l);
    std::size_t size = 0;
    for (const std::string& block : document.blocks()) size += block.size();
    return size;
  });
  RecordProperty("listing peak", std::to_string(listing.whole));
  RecordProperty("json peak", std::to_string(json.whole));
  RecordProperty("json output step", std::to_string(json.output));
  RecordProperty("json text", std::to_string(json.text));
  ASSERT_GT(json.text, 0u);
  // The text, and a block of it being written.
  EXPECT_LT(static_cast<double>(json.output), 1.1 * static_cast<double>(json.text));
  EXPECT_LT(static_cast<double>(json.whole), 1.5 * static_cast<double>(listing.whole));
}

}  // namespace
}  // namespace varnalo::cli
