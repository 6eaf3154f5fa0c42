#include "app/web/web_viewer.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <random>

namespace tavolir {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

bool TWebState::Reserve(TWebChannel channel) {
    auto& of = Of(channel);
    if (of.Reserved >= Limits.MaxViewers) return false;
    ++of.Reserved;
    return true;
}

void TWebState::Release(TWebChannel channel) {
    --Of(channel).Reserved;
}

void TWebState::Join(TWebChannel channel, TWebViewer& viewer) {
    auto& viewers = Of(channel).Viewers;
    const bool first = viewers.empty();
    viewers.insert(&viewer);
    if (channel == TWebChannel::Lcd) {
        if (Packed) viewer.OfferLatest(Packed);
        return;
    }
    // The first map viewer wakes the feed, which publishes the tables to all;
    // a later one is handed the current tables and sample.
    if (first && OnMapWatch)
        OnMapWatch(true);
    else if (Tables)
        viewer.OfferEvery(Tables);
    if (Sample) viewer.OfferLatest(Sample);
}

void TWebState::Leave(TWebChannel channel, TWebViewer& viewer) {
    auto& viewers = Of(channel).Viewers;
    if (viewers.erase(&viewer) == 0 || channel != TWebChannel::Map || !viewers.empty()) return;
    // Nobody watches: the next watcher starts from a fresh sample.
    Sample.reset();
    if (OnMapWatch) OnMapWatch(false);
}

TWebViewer::TWebViewer(boost::asio::ip::tcp::socket socket, std::shared_ptr<TWebState> state,
                       TWebChannel channel)
    : FWs(std::move(socket)), FState(std::move(state)), FChannel(channel),
      FProbe(FWs.get_executor()) {
    // A small send buffer, so that messages wait here, where a newer one
    // replaces them, rather than in the kernel, where a slow viewer would be
    // shown seconds of old ones.
    boost::system::error_code ignored;
    auto& own = beast::get_lowest_layer(FWs).socket();
    own.set_option(boost::asio::socket_base::send_buffer_size(4096), ignored);
    // Each message is small: sent at once, not held for an acknowledgement of
    // the one before.
    own.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
}

TWebViewer::~TWebViewer() {
    Leave();
    FState->Release(FChannel);
}

void TWebViewer::Run(beast::http::request<beast::http::empty_body> request) {
    // The stream's own timeouts instead of the TCP layer's (which would cut a
    // quiet but healthy viewer), the server's name, and message sizes left to
    // this class, so that an oversized message gets the same policy close as
    // any other bad one.
    beast::get_lowest_layer(FWs).expires_never();
    websocket::stream_base::timeout timeouts;
    timeouts.handshake_timeout = FState->Limits.HandshakeTimeout;
    timeouts.idle_timeout = FState->Limits.IdleTimeout;
    timeouts.keep_alive_pings = true;
    FWs.set_option(timeouts);
    FWs.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(beast::http::field::server, "tavolir"); }));
    FWs.read_message_max(0);
    FWs.auto_fragment(false);
    // Frames are bits; the map's messages are JSON.
    if (FChannel == TWebChannel::Lcd)
        FWs.binary(true);
    else
        FWs.text(true);
    FWs.async_accept(request, beast::bind_front_handler(&TWebViewer::OnAccept, shared_from_this()));
}

void TWebViewer::OnAccept(beast::error_code ec) {
    if (ec) return;
    FOpen = true;
    FWs.control_callback(
        [viewer = weak_from_this()](websocket::frame_type kind, beast::string_view payload) {
            auto self = viewer.lock();
            if (self && kind == websocket::frame_type::pong && self->FProbing &&
                payload == self->FProbePayload)
                self->FProbing = false;
        });
    FState->Join(FChannel, *this);
    Read();
    Probe();
}

void TWebViewer::Probe() {
    FProbe.expires_after(FState->Limits.IdleTimeout / 2);
    FProbe.async_wait([viewer = weak_from_this()](beast::error_code ec) {
        auto self = viewer.lock();
        if (ec || !self || !self->FOpen || self->FClosing) return;
        if (self->FProbing) {
            if (std::chrono::steady_clock::now() - self->FProbeSent >=
                self->FState->Limits.IdleTimeout)
                return self->Close();
        } else {
            // Unguessable, so that pongs sent blind cannot answer it.
            std::random_device random;
            self->FProbePayload = std::to_string(random()) + std::to_string(random());
            self->FProbeSent = std::chrono::steady_clock::now();
            self->FProbing = true;
            self->FWs.async_ping(websocket::ping_data(self->FProbePayload.c_str()),
                                 [self](beast::error_code) {});
        }
        self->Probe();
    });
}

void TWebViewer::Read() {
    FWs.async_read_some(
        boost::asio::buffer(FMessage.data() + FMessageSize, FMessage.size() - FMessageSize),
        beast::bind_front_handler(&TWebViewer::OnRead, shared_from_this()));
}

void TWebViewer::OnRead(beast::error_code ec, std::size_t bytes) {
    if (ec || FClosing) {
        FOpen = false;
        Leave();
        return;
    }
    if (FChannel == TWebChannel::Map) return PolicyClose("this socket takes no messages");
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
    Leave();
    FWs.async_close(websocket::close_reason(websocket::close_code::policy_error, why),
                    [self = shared_from_this()](beast::error_code) {});
}

void TWebViewer::Leave() {
    FEvery.clear();
    FLatest.reset();
    FState->Leave(FChannel, *this);
}

void TWebViewer::OfferEvery(TMessage message) {
    if (!FOpen || FClosing) return;
    FEvery.push_back(std::move(message));
    if (!FSending) SendNext();
}

void TWebViewer::OfferLatest(TMessage message) {
    if (!FOpen || FClosing) return;
    FLatest = std::move(message); // a newer message replaces the waiting one
    if (!FSending) SendNext();
}

void TWebViewer::SendNext() {
    // Those that must all arrive first: a sample may name a target that only
    // new tables hold.
    if (!FEvery.empty()) {
        FSending = std::move(FEvery.front());
        FEvery.pop_front();
    } else if (FLatest) {
        FSending = std::move(FLatest);
    } else {
        return;
    }
    FWs.async_write(boost::asio::buffer(*FSending),
                    beast::bind_front_handler(&TWebViewer::OnWrite, shared_from_this()));
}

void TWebViewer::OnWrite(beast::error_code ec, std::size_t) {
    FSending.reset();
    if (ec) {
        FOpen = false;
        Leave();
        return;
    }
    SendNext();
}

void TWebViewer::Close() {
    FOpen = false;
    FProbe.cancel();
    FEvery.clear();
    FLatest.reset();
    beast::error_code ignored;
    beast::get_lowest_layer(FWs).socket().close(ignored);
}

} // namespace tavolir
