// The machine's own IPv4 addresses, for telling a user where another device
// in the network reaches a server that listens on all addresses.
#pragma once

#include <string>
#include <vector>

namespace tavolir {

// Every IPv4 address of the machine other than loopback, as dotted text, in
// the system's order, each once; empty when there is none or the system cannot
// say.
std::vector<std::string> LocalIpv4Addresses();

} // namespace tavolir
