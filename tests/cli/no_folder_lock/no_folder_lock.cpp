// Preloaded into the program: flock answers as a file system that keeps no such locks (an
// NFS share without its lock service), so every folder is written without its lock.
#include <sys/file.h>

#include <cerrno>

extern "C" int flock(int /*fd*/, int /*operation*/) {
  errno = ENOLCK;
  return -1;
}
