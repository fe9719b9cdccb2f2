// Connections on Windows: SIO_TCP_INFO (Windows 10 1703 on) counts every byte a connection
// received; an older system refuses it and nothing is counted.
#include "core/discogs/sockets.h"

// The TCP_INFO_v0 record of 1703 (NTDDI_WIN10_RS2), above the SDK version the build asks for.
#define NTDDI_VERSION 0x0A000003

#include <winsock2.h>

#include <mstcpip.h>

#include <cstddef>

namespace varnalo::core::discogs::detail {

std::uint64_t socket_bytes_received(SocketNumber socket) {
  DWORD version = 0;
  TCP_INFO_v0 info{};
  DWORD returned = 0;
  if (WSAIoctl(static_cast<SOCKET>(socket), SIO_TCP_INFO, &version, sizeof version, &info, sizeof info, &returned,
               nullptr, nullptr) != 0) {
    return 0;
  }
  if (returned < offsetof(TCP_INFO_v0, BytesIn) + sizeof info.BytesIn) return 0;
  return info.BytesIn;
}

bool close_socket(SocketNumber socket) { return closesocket(static_cast<SOCKET>(socket)) == 0; }

}  // namespace varnalo::core::discogs::detail
