// The socket steps of the fake Discogs' faults, one file per platform
// (fake_discogs_sockets_linux.cpp, fake_discogs_sockets_windows.cpp): finding a request's
// connection by its ports, sending by hand, waiting for the client.
#pragma once

#include <cstdint>
#include <string_view>

namespace varnalo::test::detail {

#ifdef _WIN32
using Socket = std::uintptr_t;  // a SOCKET
#else
using Socket = int;  // a descriptor
#endif
inline constexpr Socket kNoSocket = static_cast<Socket>(-1);

// A write to a connection the test closed must not end the process.
void ignore_broken_pipes();
// The end of a connection of this process that has the given local and remote ports.
Socket find_connection(int local, int remote);
void send_all(Socket s, std::string_view data);
// Reads what the client sends until it closes the connection; a client that keeps it open
// is let go after a time no test waits for.
void wait_for_close(Socket s);
// Waits until the client, whose end `client` is in this process, has read every byte sent
// on `s`.
void wait_until_read(Socket s, Socket client);
// No more bytes either way.
void shut_down(Socket s);

}  // namespace varnalo::test::detail
