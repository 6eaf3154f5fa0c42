// What the browser view's sessions share: the current frame, the viewers, the
// limits and the key handler. Everything runs on one io_context thread.
#pragma once

#include "app/web/web_server.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

namespace tavolir {

class THttpSession;
class TWebViewer;
class TTelemetryViewer;

// /frame.png scales 1 to this.
inline constexpr int MaxPngScale = 8;

struct TWebState {
    TWebLimits Limits;
    TWebServer::TKeyHandler OnKey;
    std::optional<boost::asio::ip::tcp::acceptor> Acceptor;
    // Only Host names of this machine are served (only loopback ones when
    // listening on loopback), so that a foreign page cannot reach the view
    // through a name of its own that resolves here.
    bool LoopbackOnly = true;
    std::string MachineName;
    TLcdFrame Frame{};
    std::uint64_t FrameNumber = 0; // rises when the frame changes
    // One picture per scale and look, encoded at most once per frame however
    // often it is asked for.
    struct TCachedPng {
        std::uint64_t FrameNumber = 0;
        std::string Png; // empty until first asked for
    };
    std::array<TCachedPng, 2 * MaxPngScale> Pngs;
    std::list<THttpSession*> Sessions;         // open ones, the oldest request first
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
