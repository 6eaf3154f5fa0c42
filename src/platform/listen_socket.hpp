// Binding a listening TCP socket the one way every listener of the programs
// does it (the telemetry port on Windows, the browser view on both), with the
// reason when it fails.
#pragma once

#include <cstddef>
#include <cstdint>

struct sockaddr;

namespace tavolir {

#ifdef _WIN32
using TNativeSocket = std::uintptr_t; // SOCKET
#else
using TNativeSocket = int;
#endif

struct TListenResult {
    int Error = 0;          // the system's error code; 0 when listening
    const char* Step = "";  // the call that failed: "bind" or "listen"
    bool PortTaken = false; // another program (or another Tavolir) has the port
    explicit operator bool() const { return Error == 0; }
};

// Binds an open TCP socket to the address and listens. The port is this
// program's alone: on Windows with exclusive use, as its reuse option would
// let another program bind the same port and take the connections; elsewhere
// with the reuse of a port whose old connections are still closing.
TListenResult BindAndListen(TNativeSocket socket, const sockaddr* address, std::size_t length,
                            int backlog);

} // namespace tavolir
