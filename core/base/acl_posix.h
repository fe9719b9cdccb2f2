// POSIX ACLs as lists of entries: the form in which the system-call seam reads and writes
// them, so that no caller sees the ACL library.
#pragma once

#include <sys/types.h>

#include <vector>

namespace varnalo::core {

struct AclEntry {
  enum class Tag { UserObj, User, GroupObj, Group, Mask, Other };
  Tag tag = Tag::Other;
  id_t id = 0;      // the user or group of a User or Group entry, else 0
  mode_t perm = 0;  // read 4, write 2, execute 1
  bool operator==(const AclEntry&) const = default;
};
using Acl = std::vector<AclEntry>;

// A file's access ACL, or a folder's default ACL (what files made in it inherit).
enum class AclType { Access, Default };

}  // namespace varnalo::core
