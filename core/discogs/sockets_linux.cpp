// Connections on Linux: the kernel's TCP_INFO counts every byte a connection received.
#include "core/discogs/sockets.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>

namespace varnalo::core::discogs::detail {

std::uint64_t socket_bytes_received(SocketNumber socket) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return 0;
  // A kernel older than the field fills less of the record.
  if (len < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) return 0;
  return info.tcpi_bytes_received;
}

bool close_socket(SocketNumber socket) { return ::close(static_cast<int>(socket)) == 0; }

}  // namespace varnalo::core::discogs::detail
