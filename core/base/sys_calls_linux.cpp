// The real calls behind the seam; renameat2 and its flag are Linux's own, the ACL calls
// libacl's (this is the one file that sees that library).
#include "core/base/sys_calls_posix.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <memory>
#include <type_traits>

namespace varnalo::core {
namespace {

// Supplies the real system calls for the table through which the program does its file work. Most
// entries are the C library's own functions; wrappers stand where a signature differs, a flag or
// folder must be fixed, or an ACL has to be translated. ACLs are copied entry by entry between the
// library's opaque object and the program's plain list, using the two small tables for tags and
// permission bits. Failures come back as -1 with errno set, which last_error turns into an error
// code.
int real_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

int real_rename_noreplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

int real_openat(int dir, const char* name, int flags, mode_t mode) { return ::openat(dir, name, flags, mode); }
int real_renameat(int dir, const char* from, const char* to) { return ::renameat(dir, from, dir, to); }
int real_renameat_noreplace(int dir, const char* from, const char* to) {
  return ::renameat2(dir, from, dir, to, RENAME_NOREPLACE);
}
// With flags 0 a symbolic link at the old name is itself linked, not followed.
int real_linkat(int dir, const char* from, const char* to) { return ::linkat(dir, from, dir, to, 0); }

// Frees what the ACL library handed out, keeping errno for the caller.
struct AclFree {
  void operator()(void* object) const {
    // unique_ptr runs this while a failing function returns, so a changed errno would hide the
    // real cause.
    const int err = errno;
    ::acl_free(object);
    errno = err;
  }
};
using OwnedAcl = std::unique_ptr<std::remove_pointer_t<acl_t>, AclFree>;

constexpr struct {
  AclEntry::Tag ours;
  acl_tag_t theirs;
} kTags[] = {
    {AclEntry::Tag::UserObj, ACL_USER_OBJ}, {AclEntry::Tag::User, ACL_USER},
    {AclEntry::Tag::GroupObj, ACL_GROUP_OBJ}, {AclEntry::Tag::Group, ACL_GROUP},
    {AclEntry::Tag::Mask, ACL_MASK}, {AclEntry::Tag::Other, ACL_OTHER},
};
constexpr struct {
  mode_t bit;
  acl_perm_t perm;
} kPerms[] = {{4, ACL_READ}, {2, ACL_WRITE}, {1, ACL_EXECUTE}};

// Only these two tags carry a user or group id; the library has no qualifier for the others.
bool named(AclEntry::Tag tag) { return tag == AclEntry::Tag::User || tag == AclEntry::Tag::Group; }

// Fills one entry, and only ever adds permission bits, so `out` must arrive with none set.
int read_entry(acl_entry_t entry, AclEntry& out) {
  acl_tag_t tag;
  acl_permset_t perms;
  if (::acl_get_tag_type(entry, &tag) != 0 || ::acl_get_permset(entry, &perms) != 0) return -1;
  const auto* known = std::find_if(std::begin(kTags), std::end(kTags), [&](const auto& t) { return t.theirs == tag; });
  if (known == std::end(kTags)) {
    // No library call failed here, so errno has to be set by hand.
    errno = EINVAL;
    return -1;
  }
  out.tag = known->ours;
  if (named(out.tag)) {
    const std::unique_ptr<id_t, AclFree> id(static_cast<id_t*>(::acl_get_qualifier(entry)));
    if (!id) return -1;
    out.id = *id;
  }
  for (const auto& p : kPerms) {
    const int has = ::acl_get_perm(perms, p.perm);
    if (has < 0) return -1;
    if (has == 1) out.perm |= p.bit;
  }
  return 0;
}

// When the ACL can't be fetched, `acl` is left as it was; when a later entry fails, it holds what
// was read so far, so use it only after 0.
int real_get_acl(const char* path, AclType type, Acl& acl) {
  const OwnedAcl got(::acl_get_file(path, type == AclType::Access ? ACL_TYPE_ACCESS : ACL_TYPE_DEFAULT));
  if (!got) return -1;
  acl.clear();
  acl_entry_t entry;
  int more = ::acl_get_entry(got.get(), ACL_FIRST_ENTRY, &entry);
  for (; more == 1; more = ::acl_get_entry(got.get(), ACL_NEXT_ENTRY, &entry)) {
    if (read_entry(entry, acl.emplace_back()) != 0) return -1;
  }
  // The library answers 1 for an entry, 0 past the last and -1 on error, so the loop's last answer
  // tells a full read from a broken one.
  return more == 0 ? 0 : -1;
}

// Takes the ACL by reference because creating an entry may move it, and the caller's pointer must
// follow.
int add_entry(acl_t& acl, const AclEntry& from) {
  acl_entry_t entry;
  acl_permset_t perms;
  if (::acl_create_entry(&acl, &entry) != 0) return -1;
  const auto* tag = std::find_if(std::begin(kTags), std::end(kTags), [&](const auto& t) { return t.ours == from.tag; });
  if (::acl_set_tag_type(entry, tag->theirs) != 0) return -1;  // every tag is in the table
  if (named(from.tag)) {
    const id_t id = from.id;
    if (::acl_set_qualifier(entry, &id) != 0) return -1;
  }
  if (::acl_get_permset(entry, &perms) != 0 || ::acl_clear_perms(perms) != 0) return -1;
  for (const auto& p : kPerms) {
    if ((from.perm & p.bit) != 0 && ::acl_add_perm(perms, p.perm) != 0) return -1;
  }
  return ::acl_set_permset(entry, perms);
}

int real_set_acl(int fd, const Acl& entries) {
  acl_t acl = ::acl_init(static_cast<int>(entries.size()));
  if (acl == nullptr) return -1;
  // Frees the ACL where it is at the end: acl_create_entry may move it to grow it.
  const struct Freed {
    // A reference, not a copy: a copied pointer would go stale once an entry made the ACL move.
    acl_t& acl;
    ~Freed() { AclFree{}(acl); }
  } freed{acl};
  for (const AclEntry& e : entries) {
    if (add_entry(acl, e) != 0) return -1;
  }
  return ::acl_set_fd(fd, acl);
}

}  // namespace

SysCalls& sys_calls() {
  // The order must match the fields of SysCalls: several neighbours share a type, so swapping
  // rename and link, say, would still compile. The table is returned by reference, so an
  // assignment to it changes the calls for every later user.
  static SysCalls calls{real_open, ::write,  ::pwrite, ::fsync,       ::close, real_rename_noreplace,
                        ::rename,  ::link,   ::unlink, ::mkdir,       ::flock, ::read,
                        ::pread,   ::fchown, ::fchmod, ::lstat,       ::stat,
                        ::fstat,   real_get_acl, real_set_acl,
                        real_openat, ::fstatat, real_renameat, real_renameat_noreplace,
                        real_linkat, ::unlinkat, ::mkdirat};
  return calls;
}

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace varnalo::core
