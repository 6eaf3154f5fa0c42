#include "app/web/viewer_stream.hpp"

namespace tavolir {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

void PrepareViewerSocket(TViewerStream& ws) {
    // A small send buffer, so that messages wait here, where a newer one
    // replaces them, rather than in the kernel, where a slow viewer would be
    // shown seconds of old ones.
    boost::system::error_code ignored;
    auto& own = beast::get_lowest_layer(ws).socket();
    own.set_option(boost::asio::socket_base::send_buffer_size(4096), ignored);
    // Each message is small: sent at once, not held for an acknowledgement of
    // the one before.
    own.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
}

void PrepareViewerHandshake(TViewerStream& ws, const TWebLimits& limits) {
    beast::get_lowest_layer(ws).expires_never();
    websocket::stream_base::timeout timeouts;
    timeouts.handshake_timeout = limits.HandshakeTimeout;
    timeouts.idle_timeout = limits.IdleTimeout;
    timeouts.keep_alive_pings = true;
    ws.set_option(timeouts);
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(beast::http::field::server, "tavolir"); }));
    ws.read_message_max(0);
    ws.auto_fragment(false);
}

} // namespace tavolir
