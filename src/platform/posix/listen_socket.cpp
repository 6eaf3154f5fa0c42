/*
 * Allows address reuse, binds and listens, in that order, stopping at the first call that fails.
 */
#include "platform/listen_socket.hpp"

#include <sys/socket.h>

#include <cerrno>

namespace tavolir {

TListenResult BindAndListen(TNativeSocket socket, const sockaddr* address, std::size_t length,
                            int backlog) {
    TListenResult result;
    int reuse = 1;
    if (::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0)
        result.Step = "setsockopt";
    else if (::bind(socket, address, static_cast<socklen_t>(length)) != 0)
        result.Step = "bind";
    else if (::listen(socket, backlog) != 0)
        result.Step = "listen";
    else
        return result;
    // Read before any other system call can overwrite errno; success has already returned above.
    result.Error = errno;
    result.PortTaken = result.Error == EADDRINUSE;
    return result;
}

} // namespace tavolir
