/*
 * Turns the text after "g15daemon" into connection options and builds the output that joins the
 * daemon's LCD client to the program's frames and soft keys.
 */
#include "app/headless/g15daemon_output.hpp"

#include <charconv>
#include <iostream>
#include <stdexcept>
#include <string>

namespace tavolir {

TG15DaemonLcd::TOptions ParseG15DaemonAddress(std::string_view text) {
    TG15DaemonLcd::TOptions options;
    // Nothing after the name keeps the defaults of TOptions.
    if (text.empty()) return options;
    auto bad = [&] {
        return std::invalid_argument("g15daemon's address must be HOST:PORT, not '" +
                                     std::string(text.substr(1)) + "'");
    };
    if (text.front() != ':') throw bad();
    std::string_view where = text.substr(1);
    // The last colon splits host from port, as an IPv6 host has colons of its own: ":[::1]:15550"
    // gives "[::1]" and "15550", then the brackets go.
    auto colon = where.rfind(':');
    if (colon == std::string_view::npos || colon == 0) throw bad();
    std::string_view host = where.substr(0, colon);
    std::string_view port = where.substr(colon + 1);
    // [::1]:15550 for an IPv6 address.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    unsigned value = 0;
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The end check refuses trailing characters such as "80x"; an empty port already fails in
    // from_chars, and 65536 is refused before the cast could wrap it to 0.
    if (error != std::errc{} || end != port.data() + port.size() || value == 0 || value > 65535)
        throw bad();
    options.Host = std::string(host);
    options.Port = static_cast<std::uint16_t>(value);
    return options;
}

TG15DaemonOutput::TG15DaemonOutput(const TG15DaemonLcd::TOptions& options,
                                   THeadlessContext& context)
    : FLcd(
          context.Io, options,
          [](const std::string& line) { std::cerr << "tavolir: " << line << "\n"; },
          // The daemon sees presses and releases itself: its masks go straight
          // to the soft-button path, as the vendor library's would.
          [&keys = context.Keys](std::uint32_t mask) { keys.SetSoftButtons(mask); }) {}

} // namespace tavolir
