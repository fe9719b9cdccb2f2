// The HTTP layer's connections as the system sees them: what each has received, and
// closing one. A socket is curl's, held in a number wide enough for every platform's kind
// (a descriptor on POSIX, a SOCKET on Windows).
#pragma once

#include <cstdint>

namespace varnalo::core::discogs::detail {

using SocketNumber = std::uint64_t;

// What the system counts as received on the connection; 0 where it does not count it.
std::uint64_t socket_bytes_received(SocketNumber socket);

// Closes the connection; false when the system refuses.
bool close_socket(SocketNumber socket);

}  // namespace varnalo::core::discogs::detail
