// How the allocator treats freed memory: the platform's knobs behind one call.
#pragma once

namespace varnalo::core {

// From now on freed blocks stay with the process for reuse instead of going back to the
// system. The export frees and allocates the same large buffers for every stretch of
// every track; returned to the system, each comes back as fresh pages to fault in and
// clear, a few percent of its time.
void keep_freed_memory();

}  // namespace varnalo::core
