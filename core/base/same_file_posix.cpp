// The spelling a folder's listing holds, on POSIX: asked of what looks through the names
// find, for a folding file system (FUSE exFAT) numbers each spelling anew.
#include "core/base/same_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "core/base/path_text.h"
#include "core/base/sys_calls_posix.h"
#include "core/base/text.h"

namespace varnalo::core {

namespace {

class SpellingCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "varnalo.spelling"; }
  std::string message(int) const override { return "which name of its folder it stands for can't be told"; }
};

// What listed_name answers when the file system's answer can't be told apart.
std::error_code untold_spelling() {
  static const SpellingCategory category;
  return {1, category};
}

// The names a folder lists, read through the seam, so that a folder is listed under any
// spelling the file system opens.
std::expected<std::vector<std::string>, std::error_code> listing_of(const std::filesystem::path& folder) {
  auto opened = Folder::open(folder);
  if (!opened) return std::unexpected(opened.error());
  return opened->list();
}

// What a look through one name finds, beside its number (which a file system may give
// each spelling anew): two names of one file look alike.
bool look_alike(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_mode == b.st_mode && a.st_nlink == b.st_nlink && a.st_uid == b.st_uid &&
         a.st_gid == b.st_gid && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The key by which a listed name may be the spelling's, before the file system is asked:
// a name that is no valid text folds only its letters A to Z.
std::string name_key(const std::string& name) {
  return is_valid_utf8(name) ? case_key(name) : ascii_lower(name);
}

// A look that can find something changed meanwhile is taken again this many times.
constexpr int kLooks = 3;

// How name_in looks at names of one folder: what a look through a name finds, and what
// the folder at a name lists.
struct FolderLooks {
  std::function<int(const std::string& name, struct stat& st)> stat;
  std::function<std::expected<std::vector<std::string>, std::error_code>(const std::string& name)> listing;
};

std::expected<std::optional<std::string>, std::error_code> name_in(const FolderLooks& looks, const std::string& name,
                                                                   std::span<const std::string> listing) {
  if (std::find(listing.begin(), listing.end(), name) != listing.end()) return name;
  // Whom to ask: the listed names that some folding file system may join with it. Which of
  // them it opens is the file system's answer.
  const std::string key = name_key(name);
  std::vector<std::string> candidates;
  for (const std::string& entry : listing) {
    if (name_key(entry) == key) candidates.push_back(entry);
  }
  for (int look = 0; look < kLooks; ++look) {
    struct stat given {};
    if (looks.stat(name, given) != 0) {
      const std::error_code err = last_error();
      if (names_nothing(err)) return std::nullopt;
      return std::unexpected(err);
    }
    // Nothing listed could be it (an automounter's key not mounted yet, a hidden snapshot
    // folder): the name as given is its own spelling.
    if (candidates.empty()) return name;
    std::vector<std::string> alike;
    for (const std::string& entry : candidates) {
      struct stat st {};
      if (looks.stat(entry, st) != 0) {
        const std::error_code err = last_error();
        if (names_nothing(err)) continue;  // gone meanwhile
        return std::unexpected(err);
      }
      if (look_alike(st, given)) alike.push_back(entry);
    }
    if (alike.size() > 1 && S_ISDIR(given.st_mode)) {
      // Folders made in one second look alike: what they hold tells them apart.
      auto held = looks.listing(name);
      if (!held) return std::unexpected(held.error());
      std::vector<std::string> same;
      for (const std::string& entry : alike) {
        auto theirs = looks.listing(entry);
        if (!theirs) return std::unexpected(theirs.error());
        if (*theirs == *held) same.push_back(entry);
      }
      alike = std::move(same);
    }
    if (alike.size() == 1) return alike.front();
    if (alike.size() > 1) break;
    // None alike: one of them may have changed between the looks.
  }
  return std::unexpected(untold_spelling());
}

// The looks through names of the folder at a path.
FolderLooks looks_in(const std::filesystem::path& folder) {
  return {[folder](const std::string& name, struct stat& st) { return sys_calls().stat((folder / name).c_str(), &st); },
          [folder](const std::string& name) { return listing_of(folder / name); }};
}

// The looks through names of an open folder.
FolderLooks looks_in(const Folder& folder) {
  return {[&folder](const std::string& name, struct stat& st) {
            return sys_calls().fstatat(folder.fd(), name.c_str(), &st, 0);
          },
          [&folder](const std::string& name) -> std::expected<std::vector<std::string>, std::error_code> {
            auto sub = folder.open_folder(name);
            if (!sub) return std::unexpected(sub.error());
            return sub->list();
          }};
}

constexpr int kMaxLinks = 40;  // as the system's own path resolution

}  // namespace

std::expected<std::optional<std::string>, std::error_code> listed_name(const std::filesystem::path& folder,
                                                                       const std::string& name) {
  auto listing = listing_of(folder);
  if (!listing) return std::unexpected(listing.error());
  return name_in(looks_in(folder), name, *listing);
}

std::expected<std::optional<std::string>, std::error_code> listed_name(const Folder& folder, const std::string& name) {
  auto listing = folder.list();
  if (!listing) return std::unexpected(listing.error());
  return name_in(looks_in(folder), name, *listing);
}

std::expected<std::filesystem::path, std::error_code> listed_spelling(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::path given = std::filesystem::absolute(folder, ec);
  if (ec) return std::unexpected(ec);
  // The names still to resolve, first at the back.
  std::vector<std::filesystem::path> rest;
  for (const std::filesystem::path& part : given.relative_path()) rest.push_back(part);
  std::reverse(rest.begin(), rest.end());
  std::filesystem::path out = given.root_path();
  int links = 0;
  while (!rest.empty()) {
    const std::filesystem::path part = std::move(rest.back());
    rest.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      out = out.parent_path();  // out holds no link: its parent is where ".." leads
      continue;
    }
    std::string name = part.native();
    auto listing = listing_of(out);
    // A folder that may be searched but not read shows no names: the name stays as spelt.
    // Any other failure is a look that failed.
    if (!listing && listing.error() != std::errc::permission_denied) return std::unexpected(listing.error());
    if (listing) {
      auto listed = name_in(looks_in(out), name, *listing);
      if (!listed) return std::unexpected(listed.error());
      if (!*listed) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
      name = std::move(**listed);
    }
    std::filesystem::path next = out / name;
    struct stat st {};
    if (sys_calls().lstat(next.c_str(), &st) != 0) return std::unexpected(last_error());
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
      const std::filesystem::path target = std::filesystem::read_symlink(next, ec);
      if (ec) return std::unexpected(ec);
      const std::filesystem::path relative = target.relative_path();
      std::vector<std::filesystem::path> parts(relative.begin(), relative.end());
      for (auto it = parts.rbegin(); it != parts.rend(); ++it) rest.push_back(*it);
      if (target.is_absolute()) out = target.root_path();
      continue;
    }
    if (!rest.empty() && !S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    out = std::move(next);
  }
  struct stat st {};
  if (sys_calls().stat(out.c_str(), &st) != 0) return std::unexpected(last_error());
  return out;
}

}  // namespace varnalo::core

