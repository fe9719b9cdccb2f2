// The open-file limit on Windows: every file the program holds is a C runtime descriptor
// wrapping a HANDLE, and the runtime's table of them has a fixed size. Which numbers are
// free is found by taking descriptors until there are enough (the runtime gives out the
// lowest free number first) and giving them back: asking the runtime about a number that
// names nothing calls its invalid-parameter handler, which may end the process.
#include "core/base/open_files.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <vector>

namespace varnalo::core {
namespace {

// The runtime's descriptor table: msvcrt's 64 blocks of 32, the UCRT's 8192.
#if defined(_UCRT)
constexpr size_t kDescriptorTable = 8192;
#else
constexpr size_t kDescriptorTable = 2048;
#endif

// Descriptors taken on handles of their own to the NUL device, closed again with it.
class Probe {
 public:
  Probe()
      : device_(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr)) {}
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
  ~Probe() {
    for (const int fd : taken_) _close(fd);
    if (device_ != INVALID_HANDLE_VALUE) CloseHandle(device_);
  }

  bool ready() const { return device_ != INVALID_HANDLE_VALUE; }

  enum class Took { Yes, TableFull, Failed };
  // One more descriptor; TableFull when the runtime has no number left, Failed when no
  // handle could be made for it (nothing can then be told).
  Took take() {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), device_, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
      return Took::Failed;
    }
    errno = 0;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_RDONLY | _O_NOINHERIT);
    if (fd < 0) {
      const int err = errno;
      CloseHandle(copy);
      // A full table: EMFILE, or ENFILE in Wine's runtime.
      return err == EMFILE || err == ENFILE ? Took::TableFull : Took::Failed;
    }
    taken_.push_back(fd);
    highest_ = std::max(highest_, fd);
    return Took::Yes;
  }

  size_t taken() const { return taken_.size(); }
  int highest() const { return highest_; }

 private:
  HANDLE device_;
  std::vector<int> taken_;
  int highest_ = -1;
};

}  // namespace

// stdio's streams (512 by default) may be as many as the descriptors; a refusal leaves
// them as they were.
void raise_open_file_limit() noexcept { (void)_setmaxstdio(static_cast<int>(kDescriptorTable)); }

std::optional<size_t> open_file_limit() noexcept { return kDescriptorTable; }

// No setting raises the table.
std::optional<size_t> open_file_hard_limit() noexcept { return kDescriptorTable; }

namespace detail {

std::optional<TriedNumbers> try_descriptor_numbers(size_t free) noexcept {
  if (free == 0) return TriedNumbers{0, true};
  try {
    Probe probe;
    if (!probe.ready()) return std::nullopt;
    while (probe.taken() < free) {
      switch (probe.take()) {
        case Probe::Took::Yes: break;
        case Probe::Took::TableFull: return TriedNumbers{kDescriptorTable - probe.taken(), false};
        case Probe::Took::Failed: return std::nullopt;
      }
    }
    // Below the highest number taken, those not taken are open.
    return TriedNumbers{static_cast<size_t>(probe.highest()) + 1 - probe.taken(), true};
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace detail

std::optional<size_t> open_file_count() noexcept {
  const std::optional<detail::TriedNumbers> tried =
      detail::try_descriptor_numbers(std::numeric_limits<size_t>::max());
  if (!tried) return std::nullopt;
  return tried->open;
}

std::optional<OpenFileShortfall> open_file_shortfall(size_t more) noexcept {
  const std::optional<detail::TriedNumbers> tried = detail::try_descriptor_numbers(more);
  if (!tried || tried->found_free) return std::nullopt;
  return OpenFileShortfall{kDescriptorTable, tried->open};
}

}  // namespace varnalo::core
