// What the browser view's sessions share: the current frame, the viewers, the
// limits and the key handler. Everything runs on one io_context thread.
#pragma once

#include "app/web/web_server.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>

namespace tavolir {

class TWebViewer;
class TTelemetryViewer;

struct TWebState {
    TWebLimits Limits;
    TWebServer::TKeyHandler OnKey;
    std::optional<boost::asio::ip::tcp::acceptor> Acceptor;
    // Only loopback Host names are served when listening on loopback, so a
    // foreign page cannot reach the view through a name that resolves here.
    bool LoopbackOnly = true;
    TLcdFrame Frame{};
    std::shared_ptr<const std::string> Packed; // null until the first upload
    std::unordered_set<TWebViewer*> Viewers;   // open ones
    std::size_t Reserved = 0;                  // upgraded or upgrading

    // The map's values on /telemetry: the tables (every one is sent) and the
    // latest sample (only the latest), each null until published.
    std::shared_ptr<const std::string> Tables;
    std::shared_ptr<const std::string> Sample;
    std::unordered_set<TTelemetryViewer*> TelemetryViewers; // open ones
    std::size_t TelemetryReserved = 0;
    // Told when the first viewer opens (true) and the last one goes (false).
    std::function<void(bool)> OnTelemetryWatch;
};

} // namespace tavolir
