// One map viewer on the /telemetry WebSocket: receives the tables (each one)
// and the samples (at most one in flight and one waiting, the waiting one
// replaced by newer samples) as JSON text. It sends nothing: keys go over /ws.
#pragma once

#include "app/web/web_state.hpp"

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <array>
#include <deque>
#include <memory>
#include <string>

namespace tavolir {

class TTelemetryViewer : public std::enable_shared_from_this<TTelemetryViewer> {
  public:
    // Takes a telemetry viewer slot at once, so the limit counts handshakes too.
    TTelemetryViewer(boost::asio::ip::tcp::socket socket, std::shared_ptr<TWebState> state);
    ~TTelemetryViewer();

    void Run(boost::beast::http::request<boost::beast::http::empty_body> request);
    void OfferTables(std::shared_ptr<const std::string> tables);
    void OfferSample(std::shared_ptr<const std::string> sample);
    void Close();

  private:
    void OnAccept(boost::beast::error_code ec);
    void Read();
    void OnRead(boost::beast::error_code ec, std::size_t bytes);
    void SendNext();
    void OnWrite(boost::beast::error_code ec, std::size_t bytes);
    void PolicyClose(const char* why);
    void Leave();

    boost::beast::websocket::stream<boost::beast::tcp_stream> FWs;
    std::shared_ptr<TWebState> FState;
    std::shared_ptr<const std::string> FSending;
    std::deque<std::shared_ptr<const std::string>> FTables; // tables change rarely
    std::shared_ptr<const std::string> FSample;
    bool FOpen = false;
    bool FClosing = false;
    bool FListed = false;
    std::array<char, 64> FMessage{};
};

} // namespace tavolir
