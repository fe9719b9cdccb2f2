// Moving an export's finished files into place, each old file kept aside until success.
#include "core/export/commit.h"
#include "core/base/path_text.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "core/export/claim.h"
#include "core/hidden_names.h"

namespace varnalo::core::export_::detail {

namespace {

// Puts an old file of final_path under the first free set-aside name of it, through
// `step` (a link or a move that never replaces), never over a copy that waits in one;
// gives that name, or file_exists when every one is taken. A link made whose outcome
// can't be seen (core::link_made) gives its name with the error, for the caller to record.
struct Slot {
  std::filesystem::path aside;
  std::error_code error;  // empty where the step succeeded
};
template <typename Step>
std::expected<Slot, std::error_code> in_free_slot(const std::filesystem::path& final_path, Step step) {
  for (std::filesystem::path& aside : set_aside_paths(final_path)) {
    auto done = step(name_text(aside));
    if (done) return Slot{std::move(aside), {}};
    if (core::link_made(done.error())) return Slot{std::move(aside), done.error()};
    if (done.error() != std::errc::file_exists) return std::unexpected(done.error());
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

// What stood at a final name before anything moved: a regular file kept aside until
// success, or, absent, nothing (or, with overwrite, an entry to replace, such as a link).
struct Old {
  std::optional<fs::PinnedFile> pinned;
  bool nothing_there = true;
};

// With overwrite every final name is looked at before anything moves: a look-up that fails
// can't tell that no file stands there, and stops the run with nothing moved.
std::expected<std::vector<Old>, ExportError> look_at_old_files(std::span<const Rename> renames,
                                                               bool overwrite) {
  std::vector<Old> olds(renames.size());
  if (!overwrite) return olds;
  for (size_t i = 0; i < renames.size(); ++i) {
    const std::filesystem::path& final_path = renames[i].final_path;
    const fs::Folder& folder = *renames[i].written.folder();
    const auto failed = [&](std::error_code err) {
      return std::unexpected(
          ExportError::not_looked_up(final_path, look_failure(final_path.parent_path(), final_path, err)));
    };
    auto pinned = fs::pin_regular_file(folder, name_text(final_path));
    if (!pinned) return failed(pinned.error());
    if (!*pinned) {
      auto there = folder.look(name_text(final_path), fs::Follow::No);
      if (!there) return failed(there.error());
      olds[i].nothing_there = !there->has_value();
      continue;
    }
    if (!(*pinned)->file.access) {
      return std::unexpected(ExportError::io(final_path, (*pinned)->file.access.error()));
    }
    olds[i] = {std::move(*pinned), false};
  }
  return olds;
}

// One file's move into place in the folder it was written in, and what it records.
class Placing {
 public:
  Placing(const Rename& r, UndoLists& undo)
      : r_(r), undo_(undo), folder_(r.written.folder()), temp_(r.written.name()), final_(name_text(r.final_path)),
        placed_(r.written.id()) {}

  // Its temporary name must still name the file written.
  std::expected<void, ExportError> check_temporary() const {
    auto ours = r_.written.named();
    if (!ours) return std::unexpected(not_looked_up(r_.temp, ours.error()));
    if (*ours) return {};
    return std::unexpected(ExportError::io(r_.final_path, "its temporary file was replaced by another program"));
  }

  // Where no old file is kept: what was no regular file (a link) is replaced; where nothing
  // stood, a file that has appeared since is another program's and stays.
  std::expected<void, ExportError> move_in(bool replace) {
    auto m = replace ? fs::move_replace(*folder_, temp_, final_) : fs::move_noreplace(*folder_, temp_, final_);
    if (!m) return fail_move_in(m.error());
    moved_in();
    undo_.delete_list.push_back({folder_, final_, placed_, r_.final_path});
    return {};
  }

  // The old file keeps its final name and gets a set-aside one too; then the new file
  // replaces it under the final name in one step, which is never missing. The link's own
  // failure is given back, for the caller to move instead where links are not offered.
  std::expected<std::expected<void, std::error_code>, ExportError> link_then_replace(fs::FileId old_id) {
    auto linked = in_free_slot(r_.final_path, [&](const std::string& aside) {
      return fs::link_second_name(*folder_, final_, aside);
    });
    if (!linked) {
      if (linked.error() == std::errc::file_exists) return slots_taken();
      return std::expected<void, std::error_code>(std::unexpected(linked.error()));
    }
    // Recorded before it is looked at: a rollback then tells what the name holds.
    set_aside(linked->aside, old_id);
    if (linked->error) return unseen(linked->aside, linked->error);
    const std::string aside = name_text(linked->aside);
    auto got = folder_->look(aside, fs::Follow::No);
    if (!got) return std::unexpected(not_looked_up(linked->aside, got.error()));
    if (!*got || (*got)->id != old_id) {
      // The final name came to name another file before the link: that second name goes
      // while the file keeps its final one.
      if (*got && folder_->names(final_, (*got)->id).value_or(false) &&
          fs::remove_file_if(*folder_, aside, (*got)->id)) {
        undo_.set_aside.pop_back();
      }
      return std::unexpected(ExportError::replaced_meanwhile(r_.final_path));
    }
    auto still = folder_->names(final_, old_id);
    if (!still) return std::unexpected(not_looked_up(r_.final_path, still.error()));
    if (!*still) return std::unexpected(ExportError::replaced_meanwhile(r_.final_path));
    if (auto m = fs::move_replace(*folder_, temp_, final_); !m) return fail(m.error());
    moved_in();
    return std::expected<void, std::error_code>();
  }

  // Where no hard link can be made, or the file system shows one as another file (sshfs):
  // the old file is moved aside, checked, and the new one moved in after it.
  std::expected<void, ExportError> move_aside_then_in(fs::FileId old_id) {
    auto moved_aside = in_free_slot(r_.final_path, [&](const std::string& slot) {
      return fs::move_noreplace(*folder_, final_, slot);
    });
    if (!moved_aside) {
      if (moved_aside.error() == std::errc::file_exists) return slots_taken();
      return fail(moved_aside.error());
    }
    set_aside(moved_aside->aside, old_id);
    if (moved_aside->error) return unseen(moved_aside->aside, moved_aside->error);
    const std::string aside = name_text(moved_aside->aside);
    // What was moved is whatever stood at the name: another program's file put there since
    // the look goes back, and the run stops.
    auto moved = folder_->names(aside, old_id);
    if (!moved) return std::unexpected(not_looked_up(moved_aside->aside, moved.error()));
    if (!*moved) {
      if (fs::move_noreplace(*folder_, aside, final_)) undo_.set_aside.pop_back();
      return std::unexpected(ExportError::replaced_meanwhile(r_.final_path));
    }
    // Where the file system has no rename that refuses to replace (exFAT), this is a look
    // and then a rename: a file put at the name in the instant between them is replaced.
    if (auto m = fs::move_noreplace(*folder_, temp_, final_); !m) return fail_move_in(m.error());
    moved_in();
    return {};
  }

  std::unexpected<ExportError> fail(std::error_code err) const {
    return std::unexpected(ExportError::io(r_.final_path, err));
  }

 private:
  std::unexpected<ExportError> not_looked_up(const std::filesystem::path& name, std::error_code err) const {
    return std::unexpected(
        ExportError::not_looked_up(r_.final_path, look_failure(r_.final_path.parent_path(), name, err)));
  }
  // The old file linked to a set-aside name that can't be seen to hold it: the name is
  // recorded, and the rollback tells what it holds.
  std::unexpected<ExportError> unseen(const std::filesystem::path& aside, std::error_code err) const {
    if (err == core::unseen_link()) return std::unexpected(ExportError::link_unseen(r_.final_path, aside, /*old_copy=*/true));
    return not_looked_up(aside, std::error_code(err.value(), std::generic_category()));
  }
  // A move in that failed may still have given the final name to the new file (a link
  // made but not seen): the rollback removes it there while it is this run's.
  std::unexpected<ExportError> fail_move_in(std::error_code err) {
    undo_.delete_list.push_back({folder_, final_, placed_, r_.final_path});
    if (err == core::unseen_link()) return std::unexpected(ExportError::link_unseen(r_.final_path, r_.temp, /*old_copy=*/false));
    if (core::link_made(err)) return fail(std::error_code(err.value(), std::generic_category()));
    return fail(err);
  }
  void set_aside(const std::filesystem::path& aside, fs::FileId old_id) {
    undo_.set_aside.push_back({folder_, name_text(aside), old_id, final_, placed_, aside, temp_});
  }
  // Once moved, the temporary name is no longer this run's to remove.
  void moved_in() {
    std::erase_if(undo_.delete_list, [&](const NamedFile& f) {
      return f.folder == folder_ && f.name == temp_ && f.file == placed_;
    });
  }
  std::unexpected<ExportError> slots_taken() const {
    return std::unexpected(ExportError::aside_names_taken(r_.final_path, set_aside_paths(r_.final_path)));
  }

  const Rename& r_;
  UndoLists& undo_;
  const fs::SharedFolder folder_;
  const std::string temp_;
  const std::string final_;
  const fs::FileId placed_;
};

}  // namespace

std::expected<void, ExportError> commit_files(std::span<const Rename> renames, bool overwrite,
                                              UndoLists& undo) {
  auto olds = look_at_old_files(renames, overwrite);
  if (!olds) return std::unexpected(olds.error());
  for (size_t i = 0; i < renames.size(); ++i) {
    const Rename& r = renames[i];
    Old& old = (*olds)[i];
    Placing placing(r, undo);
    if (auto k = placing.check_temporary(); !k) return k;
    // Whoever could read the old file can read the new one, and nobody else; a new file
    // gets what any file made there gets.
    const auto access = old.pinned ? std::optional(*old.pinned->file.access) : std::nullopt;
    if (auto k = r.written.open_up(access); !k) return placing.fail(k.error());
    if (!old.pinned) {
      if (auto m = placing.move_in(overwrite && !old.nothing_there); !m) return m;
      continue;
    }
    const fs::FileId old_id = old.pinned->file.id;
    undo.pins.push_back(std::make_shared<const OwnedFd>(std::move(old.pinned->pin)));
    // Where the final name can't pass to the new file while the old one is held open, the
    // old one moves aside first, as where no second name can be made.
    if (r.written.folder()->replaces_open_files()) {
      auto linked = placing.link_then_replace(old_id);
      if (!linked) return std::unexpected(linked.error());
      if (*linked) continue;
      if (!fs::links_not_offered(linked->error())) return placing.fail(linked->error());
    }
    if (auto m = placing.move_aside_then_in(old_id); !m) return m;
  }
  return {};
}

}  // namespace varnalo::core::export_::detail
