// The export plan: entries, numbers and totals, jobs, names, covers and the refusals.
#include "core/export/plan.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/base/path_text.h"
#include "core/base/text.h"
#include "core/layout.h"
#include "core/template.h"

namespace varnalo::core::export_ {

namespace {

// Turns an analysis report, a release and the options into the list of files an export will write,
// and words what was written afterwards. plan_export numbers the audio in a first pass over the
// report's sides, since a disc's total is known only once its hidden audio is counted; a second
// pass builds one job per entry. set_album_gain then fills in the sample formats through
// sample_conversion, and covers come last, checked against the same set of names as the tracks.
// Refusals come back as ExportError, while a report that disagrees with its release or recordings
// throws.
constexpr double k24BitFullScale = 8388608.0;  // 2^23: float full scale to 24-bit full scale

// One file of the plan: a side and one of its tracks, or the side's hidden audio.
struct Entry {
  const SideReport* side;
  const TrackReport* track;  // null for hidden audio
  uint32_t number;
};

// Nothing asks a file system about names it doesn't hold yet: two tracks are one name
// where any folding file system may take them for one (case_key), so a plan that one
// mount would merge is refused on every mount.
std::string duplicate_key(const std::filesystem::path& path) {
  return case_key(display_path(path));
}

}  // namespace

// When samples are requantised, the factor in c.gain joins the change of scale and the level in
// one number.
SampleConversion sample_conversion(const audio::AudioInfo& source,
                                   std::optional<double> album_gain, bool to_24_bit, bool flac) {
  SampleConversion c;
  if (source.format == audio::SampleFormat::Float) {
    if (flac) {
      // FLAC output takes no float, so the samples become 24-bit integers even when the level
      // stays: with no gain 0.5 scales to 4194304, with a gain of 0.5 to 2097152.
      c.gain = {GainSpec::kRequantize, 24, k24BitFullScale * album_gain.value_or(1.0)};
      c.bits = 24;
    } else {
      c.gain = album_gain ? GainSpec{GainSpec::kFloatGain, 0, *album_gain}
                          : GainSpec{GainSpec::kUnchanged, 0, 1.0};
      c.bits = 32;
      c.is_float = true;
    }
  } else {
    const uint16_t b = source.bits_per_sample;
    // Without a gain an integer source keeps its depth, so to_24_bit alone doesn't turn 16 bits
    // into 24.
    if (!album_gain) {
      c.gain = {GainSpec::kUnchanged, b, 1.0};
      c.bits = b;
    } else if (to_24_bit && b == 16) {
      // Eight more bits are a factor of 256: with a gain of 0.5 the factor is 128, and a sample of
      // 1000 becomes 128000.
      c.gain = {GainSpec::kRequantize, 24, 256.0 * *album_gain};
      c.bits = 24;
    } else {
      c.gain = {GainSpec::kRequantize, b, *album_gain};
      c.bits = b;
    }
  }
  c.dithered = c.gain.mode == GainSpec::kRequantize;
  return c;
}

std::vector<PlannedFile> planned_files(const ExportPlan& plan) {
  std::vector<PlannedFile> files;
  for (const TrackJob& job : plan.jobs) files.push_back({job.path, job.temp_path});
  for (const auto& target : plan.cover_targets) files.push_back({target, cover_temp_path(target)});
  return files;
}

void set_album_gain(ExportPlan& plan, const AnalysisReport& report,
                    const ExportOptions& options, std::optional<double> album_gain) {
  for (TrackJob& job : plan.jobs) {
    const SampleConversion conv = sample_conversion(report.files.at(job.recording).info,
                                                    album_gain, options.to_24_bit, options.flac);
    job.bits = conv.bits;
    job.float_ = conv.is_float;
    job.dithered = conv.dithered;
    job.gain = conv.gain;
    job.out_bits = conv.bits;
    job.out_float = conv.is_float;
  }
}

std::expected<ExportPlan, ExportError> plan_export(const AnalysisReport& report,
                                                   const Release& release,
                                                   const ExportOptions& options,
                                                   std::optional<double> album_gain) {
  const Layout layout = build_layout(release);
  const auto disc_total = static_cast<uint32_t>(std::max<size_t>(1, layout.discs.size()));

  std::map<uint64_t, uint32_t> slot_numbers;  // release track index -> number on its disc
  for (const Disc& disc : layout.discs) {
    for (const Side& side : disc.sides) {
      for (const SideTrack& slot : side.tracks) {
        slot_numbers.emplace(slot.track_index, slot.track_number);
      }
    }
  }

  // Audible hidden audio met so far on each disc. It shifts the numbers of the sides that follow,
  // so the report's order of sides matters.
  std::map<uint32_t, uint32_t> hidden_per_disc;
  std::vector<Entry> entries;
  for (const SideReport& side : report.sides) {
    uint32_t n = 0;
    for (const TrackReport& track : side.tracks) {
      auto slot = slot_numbers.find(track.track_index);
      // With slots 1 to 3 on side A and hidden audio after them, the hidden audio gets 4 and side
      // B's first track, slot 4, becomes 5. A track the layout doesn't hold takes the number after
      // the previous one on its side.
      n = slot != slot_numbers.end() ? slot->second + hidden_per_disc[side.disc] : n + 1;
      entries.push_back({&side, &track, n});
    }
    // Quiet hidden audio gets no entry and no number. The disc's count goes up only after the
    // side's own tracks are numbered, so none of them moves.
    if (side.hidden && !side.hidden->quiet) {
      ++n;
      entries.push_back({&side, nullptr, n});
      ++hidden_per_disc[side.disc];
    }
  }

  std::map<uint32_t, uint32_t> totals;
  for (const Disc& disc : layout.discs) {
    uint32_t slots = 0;
    for (const Side& side : disc.sides) slots += static_cast<uint32_t>(side.tracks.size());
    // Needs the finished hidden count of the disc: 8 slots and one hidden piece give a total of 9,
    // for the tracks before the hidden piece too.
    totals[disc.number] = slots + hidden_per_disc[disc.number];
  }

  const std::string ext = options.flac ? "flac" : "wav";
  std::optional<std::string> label, catno;
  if (!release.labels.empty()) {
    label = release.labels.front().name;
    catno = release.labels.front().catno;
  }

  ExportPlan plan;
  std::set<std::string> keys;
  plan.jobs.reserve(entries.size());
  for (const Entry& entry : entries) {
    const SideReport& side = *entry.side;
    if (side.file_index >= report.files.size()) {
      throw std::logic_error("a side names a recording the report lacks");
    }
    const AnalyzedFile& file = report.files[side.file_index];
    const Track* track = nullptr;
    if (entry.track != nullptr) {
      if (entry.track->track_index >= release.tracks.size()) {
        throw std::logic_error("a track report names a track the release lacks");
      }
      track = &release.tracks[entry.track->track_index];
    }

    TrackJob job;

    TrackNaming naming;
    naming.albumartist = release.artist;
    naming.artist = track != nullptr && track->artist ? *track->artist : release.artist;
    naming.album = release.title;
    naming.title = track != nullptr ? track->title : "Untitled";
    naming.side = side.side;
    naming.position = track != nullptr ? track->position : "";
    naming.ext = ext;
    naming.label = label;
    naming.catno = catno;
    naming.year = release.year;
    naming.disc = side.disc;
    naming.disc_count = disc_total;
    naming.track = entry.number;

    job.path = options.output_dir / render_output_path(options.template_, naming);
    // A title or an artist can give a name that the template's own text does not.
    if (auto named = check_track_name(options.template_, name_text(job.path)); !named) {
      return std::unexpected(ExportError::hidden_name(job.path, named.error().message()));
    }
    if (!keys.insert(duplicate_key(job.path)).second) {
      return std::unexpected(ExportError::duplicate_path(job.path));
    }

    auto total = totals.find(side.disc);
    // A disc the layout lacks has no total; the track's own number takes its place, as in 3 of 3.
    TagNumbers numbers{entry.number, total != totals.end() ? total->second : entry.number,
                       side.disc, disc_total};

    // A null track means the entry was made for a side whose hidden is set, so side.hidden has a
    // value here.
    job.start_frame = entry.track != nullptr ? entry.track->start_frame : side.hidden->start_frame;
    job.end_frame = entry.track != nullptr ? entry.track->end_frame : side.hidden->end_frame;
    job.frames = job.end_frame > job.start_frame ? job.end_frame - job.start_frame : 0;
    job.temp_path = track_temp_path(job.path, ext);
    job.source = file.path;
    job.sample_rate = file.info.sample_rate;
    job.channels = file.info.channels;
    job.tags = build_tags(release, track, numbers);
    job.position = naming.position;
    job.title = naming.title;
    job.recording = side.file_index;
    job.disc = side.disc;
    job.number = entry.number;
    job.flagged = entry.track != nullptr && entry.track->flagged;
    job.hidden = entry.track == nullptr;
    job.ordinal = plan.jobs.size() + 1;
    plan.jobs.push_back(std::move(job));
  }
  set_album_gain(plan, report, options, album_gain);

  if (options.cover) {
    const char* name = options.cover->png ? "folder.png" : "folder.jpg";
    // One cover beside the tracks of each folder.
    std::vector<std::filesystem::path> folders;
    for (const TrackJob& job : plan.jobs) {
      std::filesystem::path folder = job.path.parent_path();
      // Folders are compared as paths, letter case included. Two that differ only in case each get
      // a target, and the second is then refused below because its key is folded.
      if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
        folders.push_back(folder);
      }
    }
    for (const auto& folder : folders) {
      std::filesystem::path target = folder / name;
      // A track named like the cover would be set aside and then deleted.
      if (!keys.insert(duplicate_key(target)).second) {
        return std::unexpected(ExportError::duplicate_path(target));
      }
      plan.cover_targets.push_back(std::move(target));
    }
  }
  return plan;
}

std::vector<std::string> describe_outputs(const ExportSummary& summary,
                                          std::span<const AnalyzedFile> files, bool flac) {
  std::vector<std::string> lines;
  for (const WrittenTrack& track : summary.tracks) {
    if (track.recording >= files.size()) {
      throw std::logic_error("a written track names a recording the report lacks");
    }
    const audio::AudioInfo& source = files[track.recording].info;
    audio::AudioInfo written = source;
    written.bits_per_sample = track.bits;
    written.format = track.float_ ? audio::SampleFormat::Float : audio::SampleFormat::Int;
    std::string text = audio::describe_format(written);
    size_t space = text.find(' ');
    // The first word of the described format gives way to the container's name; the rest, from the
    // space on, stays.
    std::string line = (flac ? "FLAC" : "WAV") + (space == std::string::npos ? text : text.substr(space));
    const bool source_float = source.format == audio::SampleFormat::Float;
    if (track.float_ == source_float) {
      if (track.bits != source.bits_per_sample) {
        line += " (from " + std::to_string(source.bits_per_sample) + "-bit)";
      }
    } else {
      // sample_conversion turns one kind into the other only for a float recording written as
      // FLAC, so the reason can be fixed text.
      line += " (from " + audio::describe_format(source) + "; FLAC has no float)";
    }
    if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
  }
  return lines;
}

std::vector<uint16_t> dithered_bit_depths(const ExportSummary& summary) {
  std::vector<uint16_t> depths;
  for (const WrittenTrack& track : summary.tracks) {
    if (track.dithered) depths.push_back(track.bits);
  }
  std::sort(depths.begin(), depths.end());
  // unique drops only equal neighbours, so the sort must come first: 24, 16, 24 becomes 16, 24, 24
  // and then 16, 24.
  depths.erase(std::unique(depths.begin(), depths.end()), depths.end());
  return depths;
}

}  // namespace varnalo::core::export_
