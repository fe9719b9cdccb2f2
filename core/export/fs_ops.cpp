// The export's file-system layer: what every platform shares of it.
#include "core/export/fs_ops.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "core/base/path_text.h"

namespace varnalo::core::export_::fs {

namespace {

class CutShortCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "varnalo.cut-short"; }
  std::string message(int) const override {
    return "the file system kept fewer bytes than were written to it (is the disk full?)";
  }
};

}  // namespace

std::error_code write_cut_short() {
  static const CutShortCategory category;
  return {1, category};
}

std::expected<FileHold, std::error_code> FileHold::create(const std::filesystem::path& path) {
  auto folder = Folder::open(path.parent_path());
  if (!folder) return std::unexpected(folder.error());
  return create(std::make_shared<const Folder>(std::move(*folder)), name_text(path));
}

std::expected<bool, std::error_code> FileHold::named() const {
  if (fd() < 0) return false;
  return folder_->names(name_, id_);
}

std::expected<OwnedFd, std::error_code> FileHold::reopen() const {
  if (fd() < 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  auto opened = folder_->open_file(name_, FollowLinks::No);
  if (!opened) return std::unexpected(opened.error());
  const auto got = entry_of_fd(opened->get());
  if (!got) return std::unexpected(got.error());
  // Another program's file at the name is none of ours to read.
  if (got->id != id_) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  return std::move(*opened);
}

std::expected<OutFile, std::error_code> OutFile::open(NewFile file) {
  bool made_here = false;
  if (const auto* at = std::get_if<std::filesystem::path>(&file)) {
    auto made = FileHold::create(*at);
    if (!made) return std::unexpected(made.error());
    file = std::move(*made);
    made_here = true;
  }
  FileHold& hold = std::get<FileHold>(file);
  if (hold.fd() < 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  // A descriptor of its own, closed once written; the hold stays open until the commit.
  auto out = duplicate_fd(hold.fd());
  if (!out) {
    if (made_here) (void)hold.folder()->remove(hold.name());  // ours: just created
    return std::unexpected(out.error());
  }
  return OutFile(std::move(*out), std::move(hold));
}

std::expected<void, std::error_code> OutFile::write(std::span<const uint8_t> bytes) {
  if (buffer_.size() + bytes.size() > kBufferSize) {
    if (auto r = flush(); !r) return r;
    if (bytes.size() >= kBufferSize) {
      if (auto r = write_all(fd_.get(), bytes.data(), bytes.size()); !r) return failed(r.error());
      written_ += bytes.size();
      handed_ = std::max(handed_, written_);
      return {};
    }
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  written_ += bytes.size();
  return {};
}

std::expected<void, std::error_code> OutFile::flush() {
  if (buffer_.empty()) return {};
  auto r = write_all(fd_.get(), buffer_.data(), buffer_.size());
  buffer_.clear();
  if (!r) return failed(r.error());
  handed_ = std::max(handed_, written_);
  return {};
}

std::expected<void, std::error_code> OutFile::write_at(uint64_t offset,
                                                       std::span<const uint8_t> bytes) {
  if (auto r = flush(); !r) return r;
  if (auto r = write_all_at(fd_.get(), bytes.data(), bytes.size(), offset); !r) return failed(r.error());
  handed_ = std::max(handed_, offset + bytes.size());
  return {};
}

std::unexpected<std::error_code> OutFile::failed(std::error_code err) const {
  // The disk's own answer says it all.
  if (err == std::errc::no_space_on_device) return std::unexpected(err);
  const auto extent = extent_of_fd(fd_.get());
  if (extent && extent->size < handed_) return std::unexpected(write_cut_short());
  return std::unexpected(err);
}

std::expected<void, std::error_code> OutFile::check_kept() {
  if (!fd_.valid()) return {};  // closed: asked then
  if (auto r = flush(); !r) return r;
  if (auto r = sync_file(fd_.get()); !r) return failed(r.error());
  // What reached the disk, asked once all of it has: a share that answered every write
  // may still have kept less of it.
  const auto extent = extent_of_fd(fd_.get());
  if (!extent) return std::unexpected(extent.error());
  if (extent->size < handed_) return std::unexpected(write_cut_short());
  return {};
}

std::expected<void, std::error_code> OutFile::sync_and_close() {
  if (auto r = check_kept(); !r) return r;
  if (auto r = fd_.close(); !r) return failed(r.error());
  return {};
}

std::expected<void, std::error_code> move_replace(const Folder& folder, std::string_view from, std::string_view to) {
  return folder.rename(from, to);
}

std::expected<bool, std::error_code> remove_entry(const Folder& folder, std::string_view name) {
  auto removed = folder.remove(name);
  if (removed) return true;
  if (removed.error() == std::errc::no_such_file_or_directory) return false;
  return std::unexpected(removed.error());
}

bool remove_file_if(const Folder& folder, std::string_view name, FileId file) noexcept {
  auto standing = folder.look(name, Follow::No);
  if (!standing) return false;  // can't tell: it may still be there
  if (!*standing || (*standing)->id != file) return true;
  auto removed = folder.remove(name);
  return removed || removed.error() == std::errc::no_such_file_or_directory;
}

namespace {

// Whether everything in the folder is a file FUSE keeps under a hidden name while it is
// open; false where it can't be read.
bool only_fuse_hidden(const Folder& folder) noexcept {
  auto names = folder.list();
  if (!names || names->empty()) return false;
  for (const std::string& name : *names) {
    if (!name.starts_with(".fuse_hidden")) return false;
  }
  return true;
}

}  // namespace

void remove_empty_dir(const Folder& parent, std::string_view name, FileId made) noexcept {
  // The driver takes a close in within milliseconds; a second is plenty on a loaded machine.
  constexpr int kTries = 100;
  auto standing = parent.look(name, Follow::No);
  if (!standing || !*standing || (*standing)->id != made) return;  // another's, or gone
  for (int tried = 0;; ++tried) {
    auto removed = parent.remove_folder(name);
    if (removed || (removed.error() != std::errc::directory_not_empty && removed.error() != std::errc::file_exists)) {
      return;
    }
    if (tried == kTries) return;
    auto folder = parent.open_folder(name);
    if (!folder || folder->id() != made || !only_fuse_hidden(*folder)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace varnalo::core::export_::fs
