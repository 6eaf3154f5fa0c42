/*
 * Serves one map viewer over a WebSocket and passes the server's tables and samples to all such
 * viewers. A viewer joins the shared set when its handshake succeeds and leaves it on an error, on
 * a message from the browser or on destruction; the first to join and the last to leave switch the
 * feed through the watch callback. Tables queue in order, while a single sample slot is
 * overwritten. One write runs at a time, and its completion starts the next. Each pending handler
 * holds a shared pointer that keeps the viewer alive.
 */
#include "app/web/telemetry_viewer.hpp"

#include "app/web/viewer_stream.hpp"
#include "app/web/web_server.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <vector>

namespace tavolir {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

TTelemetryViewer::TTelemetryViewer(boost::asio::ip::tcp::socket socket,
                                   std::shared_ptr<TWebState> state)
    : FWs(std::move(socket)), FState(std::move(state)) {
    ++FState->TelemetryReserved;
    PrepareViewerSocket(FWs);
}

TTelemetryViewer::~TTelemetryViewer() {
    Leave();
    // The slot is given back here and not in Leave, because a viewer off the list still holds its
    // socket until its last handler has run.
    --FState->TelemetryReserved;
}

void TTelemetryViewer::Leave() {
    // Read errors, write errors and the destructor can all lead here; the flag lets only the first
    // call touch the set and the watch callback.
    if (!FListed) return;
    FListed = false;
    FState->TelemetryViewers.erase(this);
    if (FState->TelemetryViewers.empty()) {
        // Nobody watches: the next watcher starts from a fresh sample.
        FState->Sample.reset();
        if (FState->OnTelemetryWatch) FState->OnTelemetryWatch(false);
    }
}

void TTelemetryViewer::Run(beast::http::request<beast::http::empty_body> request) {
    PrepareViewerHandshake(FWs, FState->Limits);
    FWs.text(true);
    // The handler takes a share in the viewer, so a shared_ptr must already own it when Run is
    // called.
    FWs.async_accept(request,
                     beast::bind_front_handler(&TTelemetryViewer::OnAccept, shared_from_this()));
}

void TTelemetryViewer::OnAccept(beast::error_code ec) {
    if (ec) return;
    FOpen = true;
    FListed = true;
    // Asked before the insert, which in turn must precede the watch callback: tables published
    // from inside that callback reach only viewers that are listed and open.
    const bool first = FState->TelemetryViewers.empty();
    FState->TelemetryViewers.insert(this);
    // The first watcher wakes the feed, which publishes the tables to all;
    // a later one is handed the current tables and sample.
    if (first && FState->OnTelemetryWatch)
        FState->OnTelemetryWatch(true);
    else if (FState->Tables)
        OfferTables(FState->Tables);
    if (FState->Sample) OfferSample(FState->Sample);
    Read();
}

void TTelemetryViewer::Read() {
    // No message is expected, but Beast handles pings, pongs and close frames only while a read is
    // pending, and a lost connection shows up here.
    FWs.async_read_some(boost::asio::buffer(FMessage),
                        beast::bind_front_handler(&TTelemetryViewer::OnRead, shared_from_this()));
}

void TTelemetryViewer::OnRead(beast::error_code ec, std::size_t) {
    if (ec || FClosing) {
        FOpen = false;
        Leave();
        return;
    }
    PolicyClose("this socket takes no messages");
}

void TTelemetryViewer::PolicyClose(const char* why) {
    // Set first, so that later offers are turned away. A write already under way keeps its text in
    // FSending until OnWrite, which then finds nothing more to send.
    FClosing = true;
    FTables.clear();
    FSample.reset();
    Leave();
    FWs.async_close(websocket::close_reason(websocket::close_code::policy_error, why),
                    [self = shared_from_this()](beast::error_code) {});
}

void TTelemetryViewer::OfferTables(std::shared_ptr<const std::string> tables) {
    if (!FOpen || FClosing) return;
    FTables.push_back(std::move(tables));
    // The stream allows one write at a time; if one is running, OnWrite picks up the queue.
    if (!FSending) SendNext();
}

void TTelemetryViewer::OfferSample(std::shared_ptr<const std::string> sample) {
    if (!FOpen || FClosing) return;
    FSample = std::move(sample); // a newer sample replaces the waiting one
    if (!FSending) SendNext();
}

void TTelemetryViewer::SendNext() {
    // Tables first: a sample may name a target that only new tables hold.
    if (!FTables.empty()) {
        FSending = std::move(FTables.front());
        FTables.pop_front();
    } else if (FSample) {
        FSending = std::move(FSample);
    } else {
        return;
    }
    // The buffer is only a view of the text, so FSending must own it until OnWrite, even if the
    // server publishes a newer one meanwhile.
    FWs.async_write(boost::asio::buffer(*FSending),
                    beast::bind_front_handler(&TTelemetryViewer::OnWrite, shared_from_this()));
}

void TTelemetryViewer::OnWrite(beast::error_code ec, std::size_t) {
    FSending.reset();
    if (ec) {
        FOpen = false;
        FTables.clear();
        FSample.reset();
        Leave();
        return;
    }
    SendNext();
}

void TTelemetryViewer::Close() {
    FOpen = false;
    FTables.clear();
    FSample.reset();
    beast::error_code ignored;
    // Drops the connection without a closing handshake. Pending operations then fail, and their
    // handlers take the viewer off the list later, not during this call.
    beast::get_lowest_layer(FWs).socket().close(ignored);
}

// The server's side of /telemetry, beside the viewer it feeds.

void TWebServer::SetTelemetryWatch(std::function<void(bool watched)> onWatch) {
    FState->OnTelemetryWatch = std::move(onWatch);
}

void TWebServer::PublishTables(std::string json) {
    // Stored even when nobody watches, so that a later viewer can be handed them. All viewers
    // share the one string.
    FState->Tables = std::make_shared<const std::string>(std::move(json));
    for (auto* viewer : FState->TelemetryViewers)
        viewer->OfferTables(FState->Tables);
}

void TWebServer::PublishSample(std::string json) {
    // Storing a sample now would undo the reset in Leave, and the next first viewer would be shown
    // an old one.
    if (FState->TelemetryViewers.empty()) return;
    FState->Sample = std::make_shared<const std::string>(std::move(json));
    for (auto* viewer : FState->TelemetryViewers)
        viewer->OfferSample(FState->Sample);
}

std::size_t TWebServer::TelemetryViewerCount() const {
    return FState->TelemetryViewers.size();
}

} // namespace tavolir
