#include "app/web/web_viewer.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

namespace tavolir {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

TWebViewer::TWebViewer(boost::asio::ip::tcp::socket socket, std::shared_ptr<TWebState> state)
    : FWs(std::move(socket)), FState(std::move(state)) {
    ++FState->Reserved;
    // A small send buffer, so that frames wait here, where a newer one
    // replaces them, rather than in the kernel, where a slow viewer would be
    // shown seconds of old frames.
    boost::system::error_code ignored;
    auto& own = beast::get_lowest_layer(FWs).socket();
    own.set_option(boost::asio::socket_base::send_buffer_size(4096), ignored);
    // A frame is one small message: sent at once, not held for an
    // acknowledgement of the one before.
    own.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
}

TWebViewer::~TWebViewer() {
    FState->Viewers.erase(this);
    --FState->Reserved;
}

void TWebViewer::Run(beast::http::request<beast::http::empty_body> request) {
    // The websocket stream keeps its own timeouts; the TCP layer's would cut
    // a quiet but healthy viewer.
    beast::get_lowest_layer(FWs).expires_never();
    websocket::stream_base::timeout timeouts;
    timeouts.handshake_timeout = FState->Limits.HandshakeTimeout;
    timeouts.idle_timeout = FState->Limits.IdleTimeout;
    timeouts.keep_alive_pings = true;
    FWs.set_option(timeouts);
    FWs.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(beast::http::field::server, "tavolir"); }));
    // Messages are measured here, so that an oversized one gets the same
    // policy close as any other bad message.
    FWs.read_message_max(0);
    FWs.auto_fragment(false);
    FWs.binary(true);
    FWs.async_accept(request, beast::bind_front_handler(&TWebViewer::OnAccept, shared_from_this()));
}

void TWebViewer::OnAccept(beast::error_code ec) {
    if (ec) return;
    FOpen = true;
    FState->Viewers.insert(this);
    if (FState->Packed) Offer(FState->Packed);
    Read();
}

void TWebViewer::Read() {
    FWs.async_read_some(
        boost::asio::buffer(FMessage.data() + FMessageSize, FMessage.size() - FMessageSize),
        beast::bind_front_handler(&TWebViewer::OnRead, shared_from_this()));
}

void TWebViewer::OnRead(beast::error_code ec, std::size_t bytes) {
    if (ec || FClosing) return;
    FMessageSize += bytes;
    if (FWs.got_binary()) return PolicyClose("binary messages are not accepted");
    if (FMessageSize > FState->Limits.MaxMessage) return PolicyClose("message too long");
    if (!FWs.is_message_done()) {
        if (FMessageSize >= FMessage.size()) return PolicyClose("message too long");
        return Read();
    }
    std::string_view name(FMessage.data(), FMessageSize);
    FMessageSize = 0;
    if (!FState->OnKey || !FState->OnKey(name)) return PolicyClose("unknown key name");
    Read();
}

void TWebViewer::PolicyClose(const char* why) {
    FClosing = true;
    FPending.reset();
    FWs.async_close(websocket::close_reason(websocket::close_code::policy_error, why),
                    [self = shared_from_this()](beast::error_code) {});
}

void TWebViewer::Offer(std::shared_ptr<const std::string> frame) {
    if (!FOpen || FClosing) return;
    if (FSending) {
        FPending = std::move(frame); // a newer frame replaces the waiting one
        return;
    }
    FSending = std::move(frame);
    FWs.async_write(boost::asio::buffer(*FSending),
                    beast::bind_front_handler(&TWebViewer::OnWrite, shared_from_this()));
}

void TWebViewer::OnWrite(beast::error_code ec, std::size_t) {
    FSending.reset();
    if (ec) {
        FOpen = false;
        FPending.reset();
        return;
    }
    if (FPending) Offer(std::move(FPending));
}

void TWebViewer::Close() {
    FOpen = false;
    FPending.reset();
    beast::error_code ignored;
    beast::get_lowest_layer(FWs).socket().close(ignored);
}

} // namespace tavolir
