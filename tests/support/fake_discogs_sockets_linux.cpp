// The fake Discogs' socket steps on Linux: connections found among /proc/self/fd, bytes
// read told by SIOCOUTQ and FIONREAD.
#include "tests/support/fake_discogs_sockets.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace varnalo::test::detail {

namespace {

// Works on bare descriptors, asking the kernel for their ports and for the state of their queues.
// find_connection compares the two port lookups, which give -1 for anything but an IPv4 socket
// with that end, so files and listening sockets drop out. Sending and waiting return silently on
// an error, and the waits also on a deadline, so callers cannot tell these from success.
int local_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) return -1;
  return ntohs(addr.sin_port);
}

int peer_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) return -1;
  return ntohs(addr.sin_port);
}

}  // namespace

void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

int find_connection(int local, int remote) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int found = -1;
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    // Skips "." and "..", which are not descriptor numbers.
    if (end == e->d_name || *end != '\0') continue;
    const int f = static_cast<int>(fd);
    if (local_port(f) == local && peer_port(f) == remote) {
      found = f;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

void wait_for_close(int fd) {
  char buf[512];
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < give_up) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) < 0) return;
    // poll timed out after 100 ms with nothing to read, so the deadline is checked again.
    if (p.revents == 0) continue;
    if (::recv(fd, buf, sizeof buf, 0) <= 0) return;
  }
}

// The client acknowledged every byte and its end has none left to read.
void wait_until_read(int fd, int client_fd) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < give_up) {
    int unacknowledged = 0;
    int unread = 0;
    // The order matters: were the unread count taken first, a byte could arrive and be
    // acknowledged between the two calls, and both would show 0 with that byte still unread.
    if (::ioctl(fd, SIOCOUTQ, &unacknowledged) != 0 || ::ioctl(client_fd, FIONREAD, &unread) != 0) return;
    if (unacknowledged == 0 && unread == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void shut_down(int fd) { ::shutdown(fd, SHUT_RDWR); }

}  // namespace varnalo::test::detail
