// What the browser view's sessions share: the current frame, the viewers, the
// limits and the key handler. Everything runs on one io_context thread.
#pragma once

#include "app/web/web_server.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <optional>
#include <unordered_set>

namespace tavolir {

class TWebViewer;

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
};

} // namespace tavolir
