// The JSON documents of identify --json and analyze --json.
#include "cli/json_out.h"

#include <type_traits>

#include "core/base/path_text.h"
#include "core/base/text.h"

namespace varnalo::cli {
namespace {

// Values of identify's objects, written when their entry's turn comes. Each captures no
// more than two words, which std::function keeps in place rather than allocating.
JsonValueWriter text_value(std::string_view s) {
  // The closure keeps a view, not a copy, so the characters must stay alive until the object
  // holding this entry has been written.
  return [s](PrettyJsonWriter& w) { w.string(s); };
}

JsonValueWriter number_value(std::uint64_t n) {
  return [n](PrettyJsonWriter& w) { w.number(n); };
}

JsonValueWriter boolean_value(bool b) {
  return [b](PrettyJsonWriter& w) { w.boolean(b); };
}

template <class T>
JsonValueWriter optional_value(const std::optional<T>& v) {
  // The optional is captured by reference and looked at only when the writer runs. A caller must
  // therefore pass a field that outlives the enclosing write_sorted_object call, never a
  // temporary.
  return [&v](PrettyJsonWriter& w) {
    if (!v) {
      w.null();
    } else if constexpr (std::is_same_v<T, std::string>) {
      // The branch is chosen at compile time, so the number conversion below is not compiled for
      // strings. Its braces reject signed and floating types instead of converting them silently.
      w.string(*v);
    } else {
      w.number(std::uint64_t{*v});
    }
  };
}

// An array of `list`, each element written by `element`.
template <class T>
JsonValueWriter array_value(const std::vector<T>& list, void (*element)(const T&, PrettyJsonWriter&)) {
  // Both captures are small: a reference to the list and a plain function pointer. That is why
  // elements are written by named functions such as credit_json; the function's parameter type
  // must match the vector's element type exactly. An empty list gives an empty array, not null.
  return [&list, element](PrettyJsonWriter& w) {
    w.begin_array();
    for (const T& e : list) element(e, w);
    w.end_array();
  };
}

// Gives a string the two-parameter shape that array_value expects of an element writer, so that
// lists such as genres can use it.
void string_json(const std::string& s, PrettyJsonWriter& w) { w.string(s); }

void credit_json(const core::Credit& c, PrettyJsonWriter& w) {
  write_sorted_object(w, {{"name", text_value(c.name)}, {"role", text_value(c.role)}, {"tracks", optional_value(c.tracks)}});
}

void track_json(const core::Track& t, PrettyJsonWriter& w) {
  // A nested list gets the same writer as its parent, so the credits are streamed in place while
  // this object is still open. The duration source has its own closure because it is written by
  // name, with null when there is none.
  write_sorted_object(w, {{"artist", optional_value(t.artist)},
                          {"credits", array_value(t.credits, credit_json)},
                          {"duration_secs", optional_value(t.duration)},
                          {"duration_source",
                           [&t](PrettyJsonWriter& vw) {
                             if (t.duration_source) {
                               vw.string(core::duration_source_name(*t.duration_source));
                             } else {
                               vw.null();
                             }
                           }},
                          {"position", text_value(t.position)},
                          {"title", text_value(t.title)}});
}

void image_json(const core::Image& i, PrettyJsonWriter& w) {
  write_sorted_object(w, {{"height", optional_value(i.height)},
                          {"primary", boolean_value(i.primary)},
                          {"uri", text_value(i.uri)},
                          {"width", optional_value(i.width)}});
}

void label_json(const core::Label& l, PrettyJsonWriter& w) {
  write_sorted_object(w, {{"catno", optional_value(l.catno)}, {"name", text_value(l.name)}});
}

void slot_json(const core::SideTrack& t, PrettyJsonWriter& w) {
  // A slot carries only numbers. Titles and positions are not repeated here, as they are written
  // with the release's tracks.
  write_sorted_object(w, {{"disc_number", number_value(t.disc_number)},
                          {"track_index", number_value(t.track_index)},
                          {"track_number", number_value(t.track_number)}});
}

void side_json(const core::Side& s, PrettyJsonWriter& w) {
  write_sorted_object(w, {{"expected_duration_secs", optional_value(s.expected_duration)},
                          {"name", text_value(s.name)},
                          {"tracks", array_value(s.tracks, slot_json)}});
}

void disc_json(const core::Disc& d, PrettyJsonWriter& w) {
  write_sorted_object(w, {{"number", number_value(d.number)}, {"sides", array_value(d.sides, side_json)}});
}

void match_json(const std::optional<core::discogs::MatchQuality>& match, PrettyJsonWriter& w) {
  // A candidate that was not matched keeps its "match" key with a null value, so readers find the
  // same keys in every candidate.
  if (!match) {
    w.null();
    return;
  }
  using Kind = core::discogs::MatchQuality::Kind;
  const JsonValueWriter kind = text_value(match->name());
  // The keys depend on the kind: a comparison of 3 files with 4 sides gives "files" 3 and "sides"
  // 4 around the kind, while a scored match gives its score instead. Every kind must write exactly
  // one value, since the caller has already started the "match" entry; a new kind therefore needs
  // a case here.
  switch (match->kind) {
    case Kind::Scored:
      write_sorted_object(w, {{"kind", kind}, {"secs_per_side", [&](PrettyJsonWriter& vw) { vw.number(match->score); }}});
      return;
    case Kind::SideCount:
      write_sorted_object(w, {{"files", number_value(match->files)}, {"kind", kind}, {"sides", number_value(match->sides)}});
      return;
    case Kind::NoDurations:
    case Kind::NotCompared:
      write_sorted_object(w, {{"kind", kind}});
      return;
  }
}

void candidate_json(const core::discogs::Candidate& c, PrettyJsonWriter& w) {
  write_sorted_object(w, {{"country", optional_value(c.country)},
                          {"format", text_value(c.format)},
                          {"id", number_value(c.id)},
                          {"label", optional_value(c.label)},
                          {"match", [&c](PrettyJsonWriter& vw) { match_json(c.match, vw); }},
                          {"title", text_value(c.title)},
                          {"url", text_value(c.url)},
                          {"year", optional_value(c.year)}});
}

template <class T>
void optional_number(PrettyJsonWriter& w, const std::optional<T>& v) {
  // Unlike optional_value, this writes at once instead of returning a closure, which suits the
  // objects below that are written key by key. The value goes to the writer in its own type, so
  // the same helper serves whole numbers and fractions.
  if (v) {
    w.number(*v);
  } else {
    w.null();
  }
}

void optional_string(PrettyJsonWriter& w, const std::optional<std::string>& v) {
  if (v) {
    w.string(*v);
  } else {
    w.null();
  }
}

}  // namespace

void release_to_json(const core::Release& release, PrettyJsonWriter& w) {
  // The entries are listed in byte order, and a new one belongs at its sorted place. Absent
  // optional fields become null and empty lists become empty arrays. The address is a plain
  // string, so its emptiness is what stands for absence and is turned into null.
  write_sorted_object(w, {{"artist", text_value(release.artist)},
                          {"barcodes", array_value(release.barcodes, string_json)},
                          {"country", optional_value(release.country)},
                          {"credits", array_value(release.credits, credit_json)},
                          {"discogs_id", number_value(release.discogs_id)},
                          {"formats", array_value(release.formats, string_json)},
                          {"genres", array_value(release.genres, string_json)},
                          {"images", array_value(release.images, image_json)},
                          {"labels", array_value(release.labels, label_json)},
                          {"master_id", optional_value(release.master_id)},
                          {"released", optional_value(release.released)},
                          {"styles", array_value(release.styles, string_json)},
                          {"title", text_value(release.title)},
                          {"tracks", array_value(release.tracks, track_json)},
                          {"url",
                           [&release](PrettyJsonWriter& vw) {
                             if (release.url.empty()) {
                               vw.null();
                             } else {
                               vw.string(release.url);
                             }
                           }},
                          {"year", optional_value(release.year)}});
}

void layout_to_json(const core::Layout& layout, PrettyJsonWriter& w) {
  // The nesting follows the layout: each disc writes its sides and each side its slots, all
  // through the one writer.
  write_sorted_object(w, {{"discs", array_value(layout.discs, disc_json)}, {"sided", boolean_value(layout.sided)}});
}

void candidates_to_json(std::span<const core::discogs::Candidate> candidates, PrettyJsonWriter& w) {
  // The candidates arrive as a span, which array_value does not take, so the array is written out
  // here.
  w.begin_array();
  for (const core::discogs::Candidate& c : candidates) candidate_json(c, w);
  w.end_array();
}

PrettyJsonWriter release_document_json(const core::Release& release, const core::Layout& layout) {
  // The closures refer to the parameters, which is fine because they are used up inside the
  // write_sorted_object call. The returned writer holds finished text and no longer depends on the
  // release or the layout.
  PrettyJsonWriter w;
  write_sorted_object(w, {{"attribution", text_value(kAttribution)},
                          {"layout", [&layout](PrettyJsonWriter& vw) { layout_to_json(layout, vw); }},
                          {"release", [&release](PrettyJsonWriter& vw) { release_to_json(release, vw); }}});
  return w;
}

PrettyJsonWriter candidates_document_json(std::span<const core::discogs::Candidate> candidates) {
  PrettyJsonWriter w;
  write_sorted_object(w, {{"attribution", text_value(kAttribution)},
                          {"candidates", [&candidates](PrettyJsonWriter& vw) { candidates_to_json(candidates, vw); }}});
  return w;
}

void write_release_summary_json(const ReleaseSummary& summary, PrettyJsonWriter& w) {
  // The keys come out in the order of these calls, not in byte order, so moving a pair of lines
  // changes the document. Each key must be followed by exactly one value.
  w.begin_object();
  w.key("id");
  w.number(summary.id);
  w.key("artist");
  w.string(summary.artist);
  w.key("title");
  w.string(summary.title);
  w.key("year");
  // The year is widened to 64 bits first, so that it reaches the writer in the same type as the
  // other whole numbers. An absent year stays absent and becomes null.
  optional_number(w, summary.year ? std::optional<std::uint64_t>(*summary.year) : std::nullopt);
  w.key("country");
  optional_string(w, summary.country);
  w.key("catno");
  optional_string(w, summary.catno);
  w.key("url");
  w.string(summary.url);
  w.end_object();
}

std::expected<void, JsonOutError> write_files_json(PrettyJsonWriter& w, std::string_view key,
                                                   std::span<const core::AnalyzedFile> files) {
  w.key(key);
  w.begin_array();
  for (const core::AnalyzedFile& f : files) {
    const std::string path = core::path_text(f.path);
    // The path is checked before its object is opened, but the array and any earlier files are
    // already written. After an error the text is therefore incomplete, and the caller must not
    // use it as a document.
    if (!core::is_valid_utf8(path)) return std::unexpected(JsonOutError{"path contains invalid UTF-8 characters"});
    w.begin_object();
    w.key("path");
    w.string(path);
    w.key("info");
    w.begin_object();
    w.key("container");
    // Everything other than Wav is written as "aiff", and below everything other than Float as
    // "int". A further container or sample format would need its own name here.
    w.string(f.info.container == core::audio::Container::Wav ? "wav" : "aiff");
    w.key("sample_rate");
    // The braces allow only conversions that cannot lose a value, so giving one of these fields a
    // signed type stops the build instead of changing the output.
    w.number(std::uint64_t{f.info.sample_rate});
    w.key("channels");
    w.number(std::uint64_t{f.info.channels});
    w.key("bits_per_sample");
    w.number(std::uint64_t{f.info.bits_per_sample});
    w.key("format");
    w.string(f.info.format == core::audio::SampleFormat::Float ? "float" : "int");
    w.key("frames");
    w.number(std::uint64_t{f.info.frames});
    w.end_object();
    w.end_object();
  }
  w.end_array();
  return {};
}

void write_sides_json(PrettyJsonWriter& w, std::string_view key, std::span<const core::SideReport> sides) {
  // Unlike the file list, this has no failure to report. It adds one key and its array to the
  // object the caller has open.
  w.key(key);
  w.begin_array();
  for (const core::SideReport& s : sides) {
    w.begin_object();
    w.key("side");
    w.string(s.side);
    w.key("disc");
    w.number(std::uint64_t{s.disc});
    w.key("file_index");
    w.number(std::uint64_t{s.file_index});
    w.key("start");
    w.number(s.start);
    w.key("end");
    w.number(s.end);
    w.key("start_frame");
    w.number(s.start_frame);
    w.key("end_frame");
    w.number(s.end_frame);
    w.key("expected_duration");
    // A missing expectation is written as null instead of being left out, so it cannot be mistaken
    // for a length of zero.
    optional_number(w, s.expected_duration);
    w.key("length_diff");
    optional_number(w, s.length_diff);
    w.key("mapping_flagged");
    w.boolean(s.mapping_flagged);
    w.key("start_flagged");
    w.boolean(s.start_flagged);
    w.key("tracks");
    w.begin_array();
    // Tracks keep the order of the report. Each one repeats the start and end pattern of its side,
    // once as plain positions and once as frames.
    for (const core::TrackReport& t : s.tracks) {
      w.begin_object();
      w.key("track_index");
      w.number(std::uint64_t{t.track_index});
      w.key("position");
      w.string(t.position);
      w.key("title");
      w.string(t.title);
      w.key("start");
      w.number(t.start);
      w.key("end");
      w.number(t.end);
      w.key("start_frame");
      w.number(t.start_frame);
      w.key("end_frame");
      w.number(t.end_frame);
      w.key("expected_length");
      optional_number(w, t.expected_length);
      w.key("confidence");
      w.number(t.confidence);
      w.key("flagged");
      w.boolean(t.flagged);
      w.end_object();
    }
    w.end_array();
    w.key("hidden");
    // The "hidden" key is present for every side. Null says that there is no such stretch, and
    // `quiet` is written only when there is one.
    if (s.hidden) {
      w.begin_object();
      w.key("start");
      w.number(s.hidden->start);
      w.key("end");
      w.number(s.hidden->end);
      w.key("start_frame");
      w.number(s.hidden->start_frame);
      w.key("end_frame");
      w.number(s.hidden->end_frame);
      w.key("quiet");
      w.boolean(s.hidden->quiet);
      w.end_object();
    } else {
      w.null();
    }
    w.end_object();
  }
  w.end_array();
}

std::expected<void, JsonOutError> write_report_json(const core::AnalysisReport& report, PrettyJsonWriter& w) {
  // The files go first because they are the one part that can fail; on an error nothing after them
  // is written and the error is passed on unchanged.
  if (auto r = write_files_json(w, "files", report.files); !r) return r;
  write_sides_json(w, "sides", report.sides);
  w.key("warnings");
  w.begin_array();
  for (const std::string& warning : report.warnings) w.string(warning);
  w.end_array();
  w.key("missing_sides");
  w.number(report.missing_sides);
  return {};
}

}  // namespace varnalo::cli
