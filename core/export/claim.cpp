// The folders an export finds, creates, holds and locks, and its temporary files.
#include "core/export/claim.h"
#include "core/base/path_text.h"

#include <limits.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "core/base/same_file.h"

namespace varnalo::core::export_::detail {

namespace {

KnownFolder* known(const std::filesystem::path& folder, UndoLists& undo) {
  for (KnownFolder& k : undo.folders) {
    if (k.path == folder) return &k;
  }
  return nullptr;
}

const KnownFolder* known(const std::filesystem::path& folder, const UndoLists& undo) {
  for (const KnownFolder& k : undo.folders) {
    if (k.path == folder) return &k;
  }
  return nullptr;
}

// Records the folder opened at a path, sharing the one held already where that is the
// same folder (two spellings of one on a folding disk, a link, a detour through "..").
std::shared_ptr<HeldFolder> hold(const std::filesystem::path& path, fs::Folder opened, UndoLists& undo) {
  std::shared_ptr<HeldFolder> held;
  for (const KnownFolder& k : undo.folders) {
    if (k.held && k.held->folder.id() == opened.id()) held = k.held;
  }
  if (!held) held = std::make_shared<HeldFolder>(HeldFolder{std::move(opened), std::nullopt});
  if (KnownFolder* k = known(path, undo)) {
    k->held = held;
  } else {
    undo.folders.push_back({path, held});
  }
  return held;
}

// A name in an open folder may lie deeper than any path can reach, where the user could
// open nothing of it by its name: as long a path is refused as the system refuses it.
bool beyond_any_path(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return (ec ? path : absolute).native().size() >= PATH_MAX;
}

// The parent of a folder's path, as its creation walks up: "." above a relative path's
// first name; the path itself for a root.
std::filesystem::path parent_of(const std::filesystem::path& folder) {
  std::filesystem::path parent = folder.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

}  // namespace

std::filesystem::path folder_of(const PlannedFile& file) {
  std::filesystem::path folder = file.final_path.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

std::vector<std::filesystem::path> run_folders(const ExportPlan& plan) {
  std::vector<std::filesystem::path> folders;
  for (const PlannedFile& file : planned_files(plan)) {
    std::filesystem::path folder = folder_of(file);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
  }
  return folders;
}

std::expected<std::shared_ptr<HeldFolder>, ExportError> find_folder(const std::filesystem::path& folder,
                                                                    UndoLists& undo) {
  if (const KnownFolder* k = known(folder, undo); k != nullptr && k->held) return k->held;
  // Asked once, as the folder is first held: a name is what the file system opens
  // through it, and later steps need not ask again.
  auto spelling = core::listed_spelling(folder);
  if (!spelling) {
    if (core::names_nothing(spelling.error())) return nullptr;
    return std::unexpected(ExportError::io(folder, spelling.error()));
  }
  auto opened = fs::Folder::open(*spelling);
  if (!opened) {
    if (core::names_nothing(opened.error())) return nullptr;
    return std::unexpected(ExportError::io(folder, opened.error()));
  }
  return hold(folder, std::move(*opened), undo);
}

std::expected<bool, ExportError> lock_folder(const std::filesystem::path& folder, UndoLists& undo) {
  auto held = find_folder(folder, undo);
  if (!held) return std::unexpected(held.error());
  if (!*held) return std::unexpected(ExportError::io(folder, std::make_error_code(std::errc::no_such_file_or_directory)));
  HeldFolder& h = **held;
  if (!h.lock) {
    auto lock = h.folder.lock();
    if (!lock) return std::unexpected(ExportError::io(folder, lock.error()));
    if (*lock == fs::Folder::Lock::Busy) {
      // Made by this run, but another export took it first: theirs now.
      std::erase_if(undo.created_folders, [&](const MadeFolder& m) { return m.id == h.folder.id(); });
      return std::unexpected(ExportError::folder_busy(folder));
    }
    h.lock = *lock;
  }
  return *h.lock == fs::Folder::Lock::Held;
}

std::expected<Ancestry, ExportError> ancestry(const std::filesystem::path& folder, UndoLists& undo) {
  Ancestry found;
  std::vector<std::string> missing;  // inner first
  for (std::filesystem::path p = folder;;) {
    auto held = find_folder(p, undo);
    if (!held) return std::unexpected(ExportError::io(folder, held.error().io_cause()));
    if (*held) {
      found.standing_path = p;
      found.standing = *held;
      found.missing.assign(missing.rbegin(), missing.rend());
      return found;
    }
    std::filesystem::path parent = parent_of(p);
    if (parent == p || p == ".") return Ancestry{};  // a missing root
    missing.push_back(name_text(p));
    p = std::move(parent);
  }
}

std::expected<void, ExportError> create_folder(const std::filesystem::path& folder, UndoLists& undo) {
  auto found = ancestry(folder, undo);
  if (!found) return std::unexpected(found.error());
  if (!found->standing) return std::unexpected(ExportError::io(folder, std::make_error_code(std::errc::no_such_file_or_directory)));
  fs::SharedFolder parent(found->standing, &found->standing->folder);
  std::filesystem::path path = found->standing_path;
  for (const std::string& name : found->missing) {
    path /= text_path(name);
    const auto failed = [&](std::error_code err) { return std::unexpected(ExportError::io(folder, err)); };
    if (beyond_any_path(path)) return failed(std::make_error_code(std::errc::filename_too_long));
    bool made = true;
    std::string spelling = name;
    if (auto r = parent->make_folder(name); !r) {
      if (r.error() != std::errc::file_exists) return failed(r.error());
      // Made meanwhile, or there under another spelling: held under the listed one.
      made = false;
      auto listed = core::listed_name(*parent, name);
      if (!listed) return failed(listed.error());
      if (!*listed) return failed(std::make_error_code(std::errc::no_such_file_or_directory));
      spelling = std::move(**listed);
    }
    auto opened = parent->open_folder(spelling);
    if (!opened) return failed(opened.error());
    if (made) undo.created_folders.push_back({parent, name, opened->id(), path});
    const std::shared_ptr<HeldFolder> held = hold(path, std::move(*opened), undo);
    parent = fs::SharedFolder(held, &held->folder);
  }
  return {};
}

std::expected<void, ExportError> claim_folder(const std::filesystem::path& folder, UndoLists& undo) {
  if (auto r = create_folder(folder, undo); !r) return r;
  if (auto r = lock_folder(folder, undo); !r) return std::unexpected(r.error());
  return {};
}

fs::SharedFolder held_folder_of(const PlannedFile& file, const UndoLists& undo) {
  const KnownFolder* k = known(folder_of(file), undo);
  return k != nullptr ? k->shared() : nullptr;
}

fs::LookupError look_failure(const std::filesystem::path& in, const std::filesystem::path& name, std::error_code err) {
  if (err == std::errc::permission_denied || err == std::errc::too_many_symbolic_link_levels) return {in, err};
  return {name, err};
}

size_t folders_to_open(const ExportPlan& plan, const UndoLists& undo) {
  // As create_folder walks: each missing folder up to the nearest one that is held or
  // stands, which is opened too unless held.
  std::vector<std::filesystem::path> counted;
  const auto count = [&](const std::filesystem::path& p) {
    if (std::find(counted.begin(), counted.end(), p) == counted.end()) counted.push_back(p);
  };
  for (const std::filesystem::path& folder : run_folders(plan)) {
    for (std::filesystem::path p = folder;;) {
      if (const KnownFolder* k = known(p, undo); k != nullptr && k->held) break;
      count(p);
      // A name that can't be looked at counts as missing, as its folder does.
      auto there = fs::look_up(p, fs::Follow::Yes);
      if (there && *there) break;
      std::filesystem::path parent = parent_of(p);
      if (parent == p || p == ".") break;
      p = std::move(parent);
    }
  }
  return counted.size();
}

std::expected<std::vector<fs::FileHold>, ExportError> make_temporaries(const ExportPlan& plan,
                                                                       UndoLists& undo) {
  std::vector<fs::FileHold> made;
  for (const PlannedFile& file : planned_files(plan)) {
    fs::SharedFolder folder = held_folder_of(file, undo);
    if (!folder) throw std::logic_error("a temporary file is made in a folder the run does not hold");
    const std::string name = name_text(file.temp);
    auto hold = beyond_any_path(file.temp)
                    ? std::expected<fs::FileHold, std::error_code>(
                          std::unexpected(std::make_error_code(std::errc::filename_too_long)))
                    : fs::FileHold::create(folder, name);
    if (!hold) {
      return std::unexpected(ExportError::not_created(file.final_path, file.temp, hold.error()));
    }
    undo.delete_list.push_back({folder, name, hold->id(), file.temp});
    undo.pins.push_back(hold->pin());
    made.push_back(std::move(*hold));
  }
  return made;
}

}  // namespace varnalo::core::export_::detail
