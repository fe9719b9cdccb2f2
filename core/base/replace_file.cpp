// The one-step file replacement and the moves that never replace, made in open folders.
#include "core/base/replace_file.h"

#include <cerrno>
#include <random>
#include <string>

#include "core/base/path_text.h"

namespace varnalo::core {
namespace {

constexpr std::string_view kNameChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Clashes among 62^6 names are rare; this many only happens when creation keeps failing.
constexpr int kNameTries = 100;

std::string random_name(std::string_view prefix, std::string_view suffix) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kNameChars.size() - 1);
  std::string name(prefix);
  for (int i = 0; i < 6; ++i) name += kNameChars[pick(rng)];
  name += suffix;
  return name;
}

struct Created {
  OwnedFd fd;
  std::string name;
};

std::expected<Created, std::error_code> create_temporary(const std::string& target, const Folder& folder,
                                                         const ReplaceOptions& options) {
  const TempName& name = options.temp;
  Created made;
  std::expected<OwnedFd, std::error_code> opened = std::unexpected(std::make_error_code(std::errc::file_exists));
  switch (name.form) {
    case TempName::Form::Random:
      for (int attempt = 0; attempt < kNameTries; ++attempt) {
        made.name = random_name(name.prefix, name.suffix);
        opened = folder.create_file(made.name, options.mode);
        if (opened || opened.error() != std::errc::file_exists) break;
      }
      break;
    case TempName::Form::NewExtension: {
      made.name = path_text(text_path(target).replace_extension(text_path(name.suffix)));
      if (!options.exclusive_temporary) {
        (void)folder.remove(made.name);  // a leftover of an earlier run; absence is fine
      }
      opened = folder.create_file(made.name, options.mode);
      break;
    }
    case TempName::Form::AddedSuffix:
      made.name = target + name.suffix;
      opened = options.exclusive_temporary ? folder.create_file(made.name, options.mode)
                                           : folder.create_or_empty(made.name, options.mode);
      break;
  }
  if (!opened) return std::unexpected(opened.error());
  made.fd = std::move(*opened);
  return made;
}

bool links_not_offered(int err) {
  return err == EPERM || err == EACCES || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP ||
         err == EMLINK;
}

// A link made whose outcome can't be seen: -1 where a look found nothing (or the first
// name holding another file), else the errno of the look that failed, which it reads as.
class LinkMadeCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "varnalo.link-made"; }
  std::string message(int ev) const override {
    if (ev < 0) return "the file system said it gave the file a second name, which it then did not show";
    return std::generic_category().message(ev);
  }
  std::error_condition default_error_condition(int ev) const noexcept override {
    if (ev < 0) return {ev, *this};
    return std::generic_category().default_error_condition(ev);
  }
};

const LinkMadeCategory& link_made_category() {
  static const LinkMadeCategory category;
  return category;
}

// A look after the link that failed: the link may be the file's second name.
std::error_code made_but_unseen(const std::error_code& look) {
  return {look.category() == std::generic_category() ? look.value() : EIO, link_made_category()};
}

// The file a name in the folder names, a final link not followed: absent only where
// nothing stands there.
std::expected<std::optional<FileId>, std::error_code> file_at(const Folder& folder, std::string_view name) {
  auto entry = folder.look(name, Follow::No);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return std::nullopt;
  return (*entry)->id;
}

}  // namespace

std::error_code unseen_link() { return {-1, link_made_category()}; }

bool link_made(const std::error_code& err) { return err.category() == link_made_category(); }

std::expected<void, std::error_code> link_second_name(const Folder& folder, std::string_view from,
                                                      std::string_view to) {
  auto before = file_at(folder, from);
  if (!before) return std::unexpected(before.error());
  if (!*before) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  if (auto linked = folder.link(from, to); !linked) return std::unexpected(linked.error());
  // Whatever the looks find, neither name is removed unless both are seen: a name taken
  // back could be the last of a file, and a first name let go for a second one that isn't
  // there leaves the file with none.
  auto source = file_at(folder, from);
  if (!source) return std::unexpected(made_but_unseen(source.error()));
  auto made = file_at(folder, to);
  if (!made) return std::unexpected(made_but_unseen(made.error()));
  if (!*source || !*made || **source != **before) return std::unexpected(unseen_link());
  if (**made == **source) return {};
  // One file shown as two, `from` still the file it was: the new name is no second name
  // to rely on, and goes.
  if (auto removed = folder.remove(to); !removed) return std::unexpected(removed.error());
  return std::unexpected(std::make_error_code(std::errc::operation_not_supported));
}

std::expected<void, std::error_code> move_noreplace(const Folder& folder, std::string_view from, std::string_view to) {
  auto renamed = folder.rename_noreplace(from, to);
  if (renamed) return {};
  if (!flag_not_offered(renamed.error())) return std::unexpected(renamed.error());
  auto linked = link_second_name(folder, from, to);
  if (linked) {
    if (auto removed = folder.remove(from); !removed) {
      (void)folder.remove(to);
      return std::unexpected(removed.error());
    }
    return {};
  }
  // A link made but not seen, like any other failure, keeps both names.
  if (!links_not_offered(linked.error())) return std::unexpected(linked.error());
  // Neither offered: the best left is to look just before moving. A look that fails for
  // another reason than "nothing there" can't tell that the move would replace nothing.
  auto standing = file_at(folder, to);
  if (!standing) return std::unexpected(standing.error());
  if (*standing) return std::unexpected(std::make_error_code(std::errc::file_exists));
  return folder.rename(from, to);
}

std::expected<void, std::error_code> move_noreplace(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) {
  if (from.parent_path() != to.parent_path()) return std::unexpected(std::make_error_code(std::errc::cross_device_link));
  auto folder = Folder::open(from.parent_path());
  if (!folder) return std::unexpected(folder.error());
  return move_noreplace(*folder, name_text(from), name_text(to));
}

bool links_not_offered(const std::error_code& err) {
  return err.category() == std::generic_category() && links_not_offered(err.value());
}

std::expected<void, std::error_code> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                                 const ReplaceOptions& options) {
  std::filesystem::path target = path;
  if (options.follow == FollowLinks::Yes) {
    auto resolved = replacement_target(path);
    if (!resolved) return std::unexpected(resolved.error());
    target = std::move(*resolved);
  }
  auto folder = Folder::open(target.parent_path());
  if (!folder) return std::unexpected(folder.error());
  const std::string target_name = name_text(target);

  auto created = create_temporary(target_name, *folder, options);
  if (!created) return std::unexpected(created.error());
  OwnedFd& fd = created->fd;
  const std::string& temp = created->name;
  // A name another run may use is checked before each step that acts through it.
  std::optional<FileId> made;
  std::error_code unasked;
  if (options.exclusive_temporary) {
    auto entry = entry_of_fd(fd.get());
    if (entry) made = entry->id;
    else unasked = entry.error();
  }
  const auto still_ours = [&] { return !options.exclusive_temporary || (made && folder->names(temp, *made).value_or(false)); };
  const auto fail = [&](std::error_code code) {
    fd.reset();
    if (!options.keep_temporary_on_failure && still_ours()) (void)folder->remove(temp);
    return std::unexpected(code);
  };
  if (options.exclusive_temporary && !made) return fail(unasked);

  if (options.same_as) {
    if (auto kept = keep_access(fd.get(), *options.same_as); !kept) return fail(kept.error());
  }
  if (auto done = write_all(fd.get(), bytes); !done) return fail(done.error());
  if (options.sync != Durability::None) {
    if (auto done = sync_file(fd.get()); !done) return fail(done.error());
  }
  if (auto done = fd.close(); !done) return fail(done.error());
  if (!still_ours()) return fail(std::make_error_code(std::errc::no_such_file_or_directory));
  if (auto moved = folder->rename(temp, target_name); !moved) return fail(moved.error());
  if (options.sync == Durability::FileAndFolder) folder->sync();
  return {};
}

}  // namespace varnalo::core
