// How many files the process may have open at once, and how many it has: the platform's
// resource limit behind small calls.
#pragma once

#include <cstddef>
#include <optional>

namespace varnalo::core {

// Raises the soft limit on open files to the hard one, as long-running tools do: an export
// holds a few descriptors per track until it has ended, and the usual soft limit of 1024
// is met by a release of a few hundred files. The program's entry calls it once.
void raise_open_file_limit() noexcept;

// The most descriptors the process may have open at once; absent when unlimited or
// unknown.
std::optional<size_t> open_file_limit() noexcept;
// The most the soft limit may be raised to without privilege; absent when unlimited or
// unknown.
std::optional<size_t> open_file_hard_limit() noexcept;

// How many descriptors the process has open now, from /proc/self/fd; where that can't be
// read, the open ones below the soft limit (the only ones that take room under it), each
// number tried. Absent when neither can tell.
std::optional<size_t> open_file_count() noexcept;

namespace detail {
// The count without /proc: every number below the soft limit tried; absent without a limit.
std::optional<size_t> open_file_count_by_trying() noexcept;
}  // namespace detail

}  // namespace varnalo::core
