// Interposes pa_stream_begin_write and pa_stream_write: the player's code is linked into
// the test executable, so these definitions come before the client library's, which they
// call through RTLD_NEXT unless a fault is set.
#include "tests/player/pulse_write_faults.h"

#include <dlfcn.h>
#include <pulse/error.h>
#include <pulse/stream.h>

#include <atomic>
#include <cstdlib>

namespace varnalo::test {
namespace {

std::atomic<PulseWriteFault> fault{PulseWriteFault::None};
std::atomic<int> failures{0};

// The library's own definition of `name`; a test that can't reach it can't go on.
template <class F>
F real(const char* name) {
  void* f = dlsym(RTLD_NEXT, name);
  if (f == nullptr) std::abort();
  return reinterpret_cast<F>(f);
}

bool fails(PulseWriteFault call) {
  if (fault.load() != call) return false;
  failures.fetch_add(1);
  return true;
}

}  // namespace

PulseWriteFaults::PulseWriteFaults(PulseWriteFault f) {
  failures.store(0);
  fault.store(f);
}

PulseWriteFaults::~PulseWriteFaults() { fault.store(PulseWriteFault::None); }

int PulseWriteFaults::failed() const { return failures.load(); }

}  // namespace varnalo::test

using varnalo::test::PulseWriteFault;

extern "C" int pa_stream_begin_write(pa_stream* s, void** data, size_t* nbytes) {
  static const auto next = varnalo::test::real<int (*)(pa_stream*, void**, size_t*)>(
      "pa_stream_begin_write");
  if (varnalo::test::fails(PulseWriteFault::BeginWrite)) return -PA_ERR_BADSTATE;
  return next(s, data, nbytes);
}

extern "C" int pa_stream_write(pa_stream* s, const void* data, size_t nbytes, pa_free_cb_t free_cb,
                               int64_t offset, pa_seek_mode_t seek) {
  static const auto next =
      varnalo::test::real<int (*)(pa_stream*, const void*, size_t, pa_free_cb_t, int64_t, pa_seek_mode_t)>(
          "pa_stream_write");
  if (varnalo::test::fails(PulseWriteFault::Write)) return -PA_ERR_BADSTATE;
  return next(s, data, nbytes, free_cb, offset, seek);
}
