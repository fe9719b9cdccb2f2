// Bytes held through the global allocation functions, which counted_memory.cpp replaces.
// Only a test executable of its own links that file: the count covers the whole process.
#pragma once

#include <cstddef>

namespace varnalo::test {

// Bytes held through operator new now.
std::size_t held_bytes();
// The most held since the last reset_peak().
std::size_t peak_bytes();
// Starts a new peak from what is held now.
void reset_peak();

}  // namespace varnalo::test
