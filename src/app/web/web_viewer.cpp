#include "app/web/web_viewer.hpp"

#include "app/web/viewer_stream.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

namespace tavolir {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

TWebViewer::TWebViewer(boost::asio::ip::tcp::socket socket, std::shared_ptr<TWebState> state)
    : FWs(std::move(socket)), FState(std::move(state)) {
    ++FState->Reserved;
    PrepareViewerSocket(FWs);
}

TWebViewer::~TWebViewer() {
    FState->Viewers.erase(this);
    --FState->Reserved;
}

void TWebViewer::Run(beast::http::request<beast::http::empty_body> request) {
    PrepareViewerHandshake(FWs, FState->Limits);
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
