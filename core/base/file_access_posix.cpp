// Reading and giving a file's access, and a new file's bits, on POSIX with ACLs.
#include "core/base/file_access.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "core/base/file_io.h"
#include "core/base/sys_calls_posix.h"

namespace varnalo::core {
namespace {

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

std::expected<FileAccess, std::error_code> access_of(const std::filesystem::path& path) {
  struct stat st {};
  if (sys_calls().stat(path.c_str(), &st) != 0) return std::unexpected(last_error());
  return access_of(st, path);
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

}  // namespace varnalo::core
