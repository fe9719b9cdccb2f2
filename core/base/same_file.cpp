// Comparing files by their bytes: the same on every platform.
#include "core/base/same_file.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace varnalo::core {

// Decides whether two open files are one, first by id and then by content. Both ways of holding a
// file end in hold_opened, which takes id and size from the descriptor, so a name given to another
// file later doesn't change what is compared. Bytes are read only when the ids differ.
std::expected<HeldFile, std::error_code> hold_file(const std::filesystem::path& path, FollowLinks follow) {
  auto opened = open_regular_file(path, follow);
  if (!opened) return std::unexpected(opened.error());
  return hold_opened(std::move(*opened));
}

std::expected<HeldFile, std::error_code> hold_opened(OwnedFd opened) {
  auto entry = entry_of_fd(opened.get());
  if (!entry) return std::unexpected(entry.error());
  return HeldFile{std::move(opened), entry->id, entry->size};
}

namespace {

// Large enough that the calls cost nothing beside the copying; two of them are held.
constexpr std::size_t kCompareChunk = std::size_t{1} << 20;

std::expected<bool, CompareError> same_bytes(const HeldFile& a, const HeldFile& b) {
  // Past this check a.size bounds both files and both buffers. Two empty files skip the loop and
  // count as the same.
  if (a.size != b.size) return false;
  std::vector<char> a_buf(static_cast<std::size_t>(std::min<std::uint64_t>(kCompareChunk, a.size)));
  std::vector<char> b_buf(a_buf.size());
  for (std::uint64_t at = 0; at < a.size;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kCompareChunk, a.size - at));
    const auto got_a = read_up_to_at(a.fd.get(), a_buf.data(), want, at);
    if (!got_a) return std::unexpected(CompareError{0, got_a.error()});
    const auto got_b = read_up_to_at(b.fd.get(), b_buf.data(), want, at);
    if (!got_b) return std::unexpected(CompareError{1, got_b.error()});
    if (*got_a != *got_b || std::memcmp(a_buf.data(), b_buf.data(), *got_a) != 0) return false;
    // Both reads stopped equally short with equal bytes, so both files ended early; going on would
    // step over bytes never read.
    if (*got_a < want) break;
    at += want;
  }
  return true;
}

}  // namespace

std::expected<bool, CompareError> same_file(const HeldFile& a, const HeldFile& b) {
  if (a.id == b.id) return true;
  return same_bytes(a, b);
}

}  // namespace varnalo::core
