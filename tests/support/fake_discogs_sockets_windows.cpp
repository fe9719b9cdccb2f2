// The fake Discogs' socket steps on Windows: a connection found by trying the process's
// handle values (a SOCKET is a handle), bytes read told by FIONREAD alone.
#include "tests/support/fake_discogs_sockets.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <string_view>
#include <thread>

namespace varnalo::test::detail {

namespace {

int local_port(SOCKET s) {
  sockaddr_in addr{};
  int len = sizeof addr;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) return -1;
  return ntohs(addr.sin_port);
}

int peer_port(SOCKET s) {
  sockaddr_in addr{};
  int len = sizeof addr;
  if (::getpeername(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) return -1;
  return ntohs(addr.sin_port);
}

// Handle values are multiples of four; a test process holds far fewer than this many.
constexpr Socket kLastHandleTried = 1 << 16;

}  // namespace

// Windows has no SIGPIPE: a send to a closed connection fails instead.
void ignore_broken_pipes() {}

Socket find_connection(int local, int remote) {
  for (Socket h = 4; h <= kLastHandleTried; h += 4) {
    const auto s = static_cast<SOCKET>(h);
    if (local_port(s) == local && peer_port(s) == remote) return h;
  }
  return kNoSocket;
}

void send_all(Socket s, std::string_view data) {
  while (!data.empty()) {
    const int n = ::send(static_cast<SOCKET>(s), data.data(), static_cast<int>(data.size()), 0);
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

void wait_for_close(Socket s) {
  char buf[512];
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < give_up) {
    WSAPOLLFD p{static_cast<SOCKET>(s), POLLRDNORM, 0};
    if (::WSAPoll(&p, 1, 100) < 0) return;
    if (p.revents == 0) continue;
    if (::recv(static_cast<SOCKET>(s), buf, sizeof buf, 0) <= 0) return;
  }
}

// Windows tells no count of bytes the peer has not acknowledged: over loopback a send has
// reached the client's end when it returns, so the client's end holding none unread is
// taken as all of it read.
void wait_until_read(Socket, Socket client) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < give_up) {
    u_long unread = 0;
    if (::ioctlsocket(static_cast<SOCKET>(client), FIONREAD, &unread) != 0) return;
    if (unread == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void shut_down(Socket s) { ::shutdown(static_cast<SOCKET>(s), SD_BOTH); }

}  // namespace varnalo::test::detail
