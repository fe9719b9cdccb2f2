// Preloaded into the program: getrlimit answers that open files have no soft limit, while
// the kernel keeps the real one, so a run that needs more than it fails where it opens one.
#include <sys/resource.h>

extern "C" int getrlimit(__rlimit_resource_t resource, struct rlimit* limit) noexcept {
  const int rc = ::prlimit(0, static_cast<__rlimit_resource>(resource), nullptr, limit);
  if (rc == 0 && resource == RLIMIT_NOFILE) limit->rlim_cur = RLIM_INFINITY;
  return rc;
}

extern "C" int getrlimit64(__rlimit_resource_t resource, struct rlimit64* limit) noexcept {
  const int rc = ::prlimit64(0, static_cast<__rlimit_resource>(resource), nullptr, limit);
  if (rc == 0 && resource == RLIMIT_NOFILE) limit->rlim_cur = RLIM64_INFINITY;
  return rc;
}
