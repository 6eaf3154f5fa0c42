#include "platform/listen_socket.hpp"

#include <winsock2.h>

namespace tavolir {

TListenResult BindAndListen(TNativeSocket socket, const sockaddr* address, std::size_t length,
                            int backlog) {
    TListenResult result;
    const auto own = static_cast<SOCKET>(socket);
    // An older system binds without it.
    BOOL exclusive = TRUE;
    setsockopt(own, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
    if (bind(own, address, static_cast<int>(length)) != 0)
        result.Step = "bind";
    else if (listen(own, backlog) != 0)
        result.Step = "listen";
    else
        return result;
    result.Error = WSAGetLastError();
    // A port held with exclusive use refuses with "access denied".
    result.PortTaken = result.Error == WSAEADDRINUSE || result.Error == WSAEACCES;
    return result;
}

} // namespace tavolir
