#include "platform/local_addresses.hpp"

#include <algorithm>

#include <winsock2.h>
#include <ws2tcpip.h>

namespace tavolir {

// The host name's IPv4 addresses are those of every adapter that is up; the
// caller's server has started Winsock already.
std::vector<std::string> LocalIpv4Addresses() {
    std::vector<std::string> out;
    char name[256];
    if (gethostname(name, sizeof name) != 0) return out;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &list) != 0) return out;
    for (const addrinfo* i = list; i; i = i->ai_next) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(i->ai_addr);
        if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
        char text[INET_ADDRSTRLEN];
        if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
        if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
    }
    freeaddrinfo(list);
    return out;
}

} // namespace tavolir
