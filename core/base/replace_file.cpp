// POSIX form of the one-step file replacement.
#include "core/base/replace_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <random>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/sys_calls.h"

namespace varnalo::core {
namespace {

constexpr std::string_view kNameChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Clashes among 62^6 names are rare; this many only happens when creation keeps failing.
constexpr int kNameTries = 100;
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;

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
  std::filesystem::path path;
};

std::expected<Created, std::error_code> create_temporary(const std::filesystem::path& target,
                                                         const std::filesystem::path& folder,
                                                         const ReplaceOptions& options) {
  const TempName& name = options.temp;
  Created made;
  switch (name.form) {
    case TempName::Form::Random:
      for (int attempt = 0; attempt < kNameTries; ++attempt) {
        made.path = folder / random_name(name.prefix, name.suffix);
        made.fd = OwnedFd(sys_calls().open(made.path.c_str(), kCreateFlags | O_EXCL, options.mode));
        if (made.fd.valid() || errno != EEXIST) break;
      }
      break;
    case TempName::Form::NewExtension: {
      made.path = target;
      made.path.replace_extension(name.suffix);
      if (!options.exclusive_temporary) {
        std::error_code ignored;
        std::filesystem::remove(made.path, ignored);  // a leftover of an earlier run; absence is fine
      }
      made.fd = OwnedFd(sys_calls().open(made.path.c_str(), kCreateFlags | O_EXCL, options.mode));
      break;
    }
    case TempName::Form::AddedSuffix:
      made.path = target;
      made.path += name.suffix;
      made.fd = OwnedFd(sys_calls().open(made.path.c_str(),
                                         kCreateFlags | (options.exclusive_temporary ? O_EXCL : O_TRUNC), options.mode));
      break;
  }
  if (!made.fd.valid()) return std::unexpected(last_error());
  return made;
}

// Makes the rename durable; a failure leaves a complete file either way.
void sync_folder(const std::filesystem::path& folder) {
  const OwnedFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) (void)sync_file(dir.get());
}

// How a file system says it keeps no ACLs.
bool acls_not_offered(int err) { return err == ENOTSUP || err == EOPNOTSUPP; }

// The ACL says no more than the permission bits: nothing to keep beyond them.
bool only_bits(const Acl& acl) {
  return std::none_of(acl.begin(), acl.end(), [](const AclEntry& e) {
    return e.tag == AclEntry::Tag::User || e.tag == AclEntry::Tag::Group || e.tag == AclEntry::Tag::Mask;
  });
}

// The ACL that is just these bits: setting it removes any other entries.
Acl acl_of_bits(mode_t mode) {
  return {{AclEntry::Tag::UserObj, 0, (mode >> 6) & 07},
          {AclEntry::Tag::GroupObj, 0, (mode >> 3) & 07},
          {AclEntry::Tag::Other, 0, mode & 07}};
}

// The ACL of a file whose group is not the old file's: as with the bits, what the mask
// bounds (named users and groups, the owning group) gets no more than others had; the
// owning group's entry no more than any named group's either, for one in both groups gets
// what both entries give.
void narrow_group_class(Acl& acl) {
  mode_t others = 0, named_groups = 07;
  for (const AclEntry& e : acl) {
    if (e.tag == AclEntry::Tag::Other) others = e.perm;
    if (e.tag == AclEntry::Tag::Group) named_groups &= e.perm;
  }
  for (AclEntry& e : acl) {
    if (e.tag == AclEntry::Tag::Mask) e.perm &= others;
    if (e.tag == AclEntry::Tag::GroupObj) e.perm &= others & named_groups;
  }
}

}  // namespace

std::expected<FileAccess, std::error_code> access_of(const struct stat& st, const std::filesystem::path& path) {
  FileAccess access{st.st_mode, st.st_uid, st.st_gid, {}};
  if (sys_calls().get_acl(path.c_str(), AclType::Access, access.acl) != 0) {
    if (!acls_not_offered(errno)) return std::unexpected(last_error());
    access.acl.clear();
  }
  if (only_bits(access.acl)) access.acl.clear();
  return access;
}

std::expected<void, std::error_code> keep_access(int fd, const FileAccess& access) {
  // The owner too when an administrator replaces another user's file, else the group
  // alone. Before the bits: a change of owner may clear the set-user-ID bit.
  if (sys_calls().fchown(fd, access.uid, access.gid) != 0) {
    [[maybe_unused]] const int ignored = sys_calls().fchown(fd, static_cast<uid_t>(-1), access.gid);
  }
  struct stat now {};
  if (::fstat(fd, &now) != 0) return std::unexpected(last_error());
  mode_t mode = access.mode & 07777;
  const bool group_kept = now.st_gid == access.gid;
  if (!group_kept) {
    // The file stays in the user's own group, whose members the old file may not have
    // let in: they get what it gave to others, and no special bits.
    const mode_t others = access.mode & 07;
    mode = (access.mode & 0700) | (others << 3) | others;
  }
  // The special bits, which an ACL doesn't hold; then the ACL, which sets the rest again.
  if (sys_calls().fchmod(fd, mode) != 0) return std::unexpected(last_error());
  Acl acl = access.acl.empty() ? acl_of_bits(mode) : access.acl;
  if (!group_kept) narrow_group_class(acl);
  if (sys_calls().set_acl(fd, acl) != 0 && !acls_not_offered(errno)) return std::unexpected(last_error());
  return {};
}

namespace {

// The umask as it was before any thread started, for a system without /proc. Reading it
// means setting it, so only a start-up, single-threaded, may.
const mode_t kUmaskAtStart = [] {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}();

// The "Umask:" line of /proc/self/status (Linux 4.7 and later), in octal.
std::optional<mode_t> umask_from_proc() {
  auto status = read_whole_file("/proc/self/status", 1 << 16);
  if (!status) return std::nullopt;
  constexpr std::string_view kKey = "\nUmask:";
  const size_t at = status->find(kKey);
  if (at == std::string::npos) return std::nullopt;
  size_t pos = at + kKey.size();
  while (pos < status->size() && ((*status)[pos] == '\t' || (*status)[pos] == ' ')) ++pos;
  unsigned value = 0;
  const char* begin = status->data() + pos;
  const char* end = status->data() + status->size();
  const auto [stop, err] = std::from_chars(begin, end, value, 8);
  if (err != std::errc() || stop == begin || value > 0777) return std::nullopt;
  return static_cast<mode_t>(value);
}

// The bits a folder's default ACL lets a new file have: its owner entry, its mask (else its
// owning group's) and its other entry. Absent where the folder has none, or where the file
// system keeps no ACLs.
std::expected<std::optional<mode_t>, std::error_code> mode_from_default_acl(const std::filesystem::path& folder) {
  Acl acl;
  if (sys_calls().get_acl(folder.c_str(), AclType::Default, acl) != 0) {
    if (acls_not_offered(errno)) return std::nullopt;
    return std::unexpected(last_error());
  }
  std::optional<mode_t> owner, group, mask, other;
  for (const AclEntry& e : acl) {
    switch (e.tag) {
      case AclEntry::Tag::UserObj: owner = e.perm; break;
      case AclEntry::Tag::GroupObj: group = e.perm; break;
      case AclEntry::Tag::Mask: mask = e.perm; break;
      case AclEntry::Tag::Other: other = e.perm; break;
      case AclEntry::Tag::User:
      case AclEntry::Tag::Group: break;  // the mask bounds them
    }
  }
  if (!owner || !group || !other) return std::nullopt;
  return static_cast<mode_t>(*owner << 6 | mask.value_or(*group) << 3 | *other);
}

}  // namespace

std::expected<mode_t, std::error_code> new_file_mode(const std::filesystem::path& folder) {
  auto acl = mode_from_default_acl(folder);
  if (!acl) return std::unexpected(acl.error());
  if (*acl) return 0666 & **acl;
  return 0666 & ~umask_from_proc().value_or(kUmaskAtStart);
}

namespace {

// How a file system (or an old kernel) says it has no renameat2 flag.
bool flag_not_offered(int err) {
  return err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP;
}

bool links_not_offered(int err) {
  return err == EPERM || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP ||
         err == EMLINK;
}

}  // namespace

std::expected<void, std::error_code> move_noreplace(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) {
  if (sys_calls().rename_noreplace(from.c_str(), to.c_str()) == 0) return {};
  if (!flag_not_offered(errno)) return std::unexpected(last_error());
  if (sys_calls().link(from.c_str(), to.c_str()) == 0) {
    if (sys_calls().unlink(from.c_str()) != 0) {
      std::error_code err = last_error();
      (void)sys_calls().unlink(to.c_str());
      return std::unexpected(err);
    }
    return {};
  }
  if (!links_not_offered(errno)) return std::unexpected(last_error());
  // Neither offered: the best left is to look just before moving. A look that fails for
  // another reason than "nothing there" can't tell that the move would replace nothing.
  auto standing = find_no_follow(to);
  if (!standing) return std::unexpected(standing.error());
  if (*standing) return std::unexpected(std::make_error_code(std::errc::file_exists));
  if (sys_calls().rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

bool rename_flag_not_offered(const std::error_code& err) {
  return err.category() == std::generic_category() && flag_not_offered(err.value());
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
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";

  auto created = create_temporary(target, folder, options);
  if (!created) return std::unexpected(created.error());
  OwnedFd& fd = created->fd;
  const std::filesystem::path& temp = created->path;
  // A name another run may use is checked before each step that acts through it.
  std::optional<FileId> made;
  if (options.exclusive_temporary) made = id_of_fd(fd.get());
  const auto still_ours = [&] { return !options.exclusive_temporary || (made && names_file(temp, *made).value_or(false)); };
  const auto fail = [&](std::error_code code) {
    fd.reset();
    if (!options.keep_temporary_on_failure && still_ours()) (void)sys_calls().unlink(temp.c_str());
    return std::unexpected(code);
  };
  if (options.exclusive_temporary && !made) return fail(last_error());

  if (options.same_as) {
    if (auto kept = keep_access(fd.get(), *options.same_as); !kept) return fail(kept.error());
  }
  if (auto done = write_all(fd.get(), bytes); !done) return fail(done.error());
  if (options.sync != Durability::None) {
    if (auto done = sync_file(fd.get()); !done) return fail(done.error());
  }
  if (auto done = fd.close(); !done) return fail(done.error());
  if (!still_ours()) return fail(std::make_error_code(std::errc::no_such_file_or_directory));
  if (sys_calls().rename(temp.c_str(), target.c_str()) != 0) return fail(last_error());
  if (options.sync == Durability::FileAndFolder) sync_folder(folder);
  return {};
}

}  // namespace varnalo::core
