// How many files the process may have open at once, and how many it has: the platform's
// resource limit behind small calls.
#pragma once

#include <cstddef>
#include <optional>

namespace varnalo::core {

// Raises the soft limit on open files to the hard one, as long-running tools do: an export
// holds a few descriptors per track until it has ended, and the usual soft limit of 1024
// is met by a release of a few hundred files. The program's entry calls it once. (On
// Windows the C runtime's table of descriptors has a fixed size: its stdio streams are
// raised to as many.)
void raise_open_file_limit() noexcept;

// The most descriptors the process may have open at once; absent when unlimited or
// unknown.
std::optional<size_t> open_file_limit() noexcept;
// The most the soft limit may be raised to without privilege; absent when unlimited or
// unknown.
std::optional<size_t> open_file_hard_limit() noexcept;

// How many descriptors the process has open now numbered below the soft limit (the only
// ones that take room under it), every kind counted: from /proc/self/fd, or where that
// can't be read each number tried (on Windows by taking descriptors until none is left).
// Absent when neither can tell.
std::optional<size_t> open_file_count() noexcept;

// Too little room under the soft limit: the limit, and the descriptors open below it.
struct OpenFileShortfall {
  size_t limit;
  size_t held;
};
// Whether `more` descriptors could be opened now on top of those open: absent when they
// fit, or when the limit or the open descriptors can't be told. Without /proc the numbers
// are tried only until room for `more` is found, so the answer is quick at any limit.
std::optional<OpenFileShortfall> open_file_shortfall(size_t more) noexcept;

namespace detail {
// The count without /proc: the numbers below the soft limit tried in turn until `free` of
// them name no descriptor. The open ones met, and whether the free ones were found before
// the limit (when not, `open` counts every number below it); absent without a limit.
struct TriedNumbers {
  size_t open;
  bool found_free;
};
std::optional<TriedNumbers> try_descriptor_numbers(size_t free) noexcept;
}  // namespace detail

}  // namespace varnalo::core
