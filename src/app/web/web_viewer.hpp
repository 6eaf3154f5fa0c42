// One browser viewer on a WebSocket, of either channel. What it sends follows
// one policy: messages that must all arrive (the map's tables) in order, then
// the latest of those where only the latest matters (LCD frames, samples): at
// most one in flight and one waiting, the waiting one replaced by newer ones.
// On /ws it reads key names; on /telemetry any message closes it. A viewer
// that reads nothing for the idle timeout is dropped.
#pragma once

#include "app/web/web_state.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <array>
#include <chrono>
#include <deque>
#include <memory>
#include <string>

namespace tavolir {

class TWebViewer : public std::enable_shared_from_this<TWebViewer> {
  public:
    using TMessage = std::shared_ptr<const std::string>;

    // Holds a slot its channel reserved for it, released when it goes.
    TWebViewer(boost::asio::ip::tcp::socket socket, std::shared_ptr<TWebState> state,
               TWebChannel channel);
    ~TWebViewer();

    void Run(boost::beast::http::request<boost::beast::http::empty_body> request);
    // Sent after every message offered before it.
    void OfferEvery(TMessage message);
    // Replaces the latest one still waiting.
    void OfferLatest(TMessage message);
    void Close();

  private:
    void OnAccept(boost::beast::error_code ec);
    void Read();
    void OnRead(boost::beast::error_code ec, std::size_t bytes);
    void SendNext();
    void OnWrite(boost::beast::error_code ec, std::size_t bytes);
    void PolicyClose(const char* why);
    void Probe();
    // Hears nothing more: its channel lets go of it and what waits is dropped.
    void Leave();

    boost::beast::websocket::stream<boost::beast::tcp_stream> FWs;
    std::shared_ptr<TWebState> FState;
    TWebChannel FChannel;
    TMessage FSending;
    // A ping whose payload only a reader can echo, every half idle timeout:
    // one not answered within the idle timeout drops the viewer, whatever it
    // sends (the stream's own keep-alive is satisfied by anything that comes
    // in, pings and pongs included). A viewer whose writes stand still cannot
    // answer either: the ping waits behind them.
    boost::asio::steady_timer FProbe;
    std::string FProbePayload;
    std::chrono::steady_clock::time_point FProbeSent{};
    bool FProbing = false;       // sent, not yet answered
    std::deque<TMessage> FEvery; // the map's tables: they change rarely
    TMessage FLatest;
    bool FOpen = false;
    bool FClosing = false;
    // One byte more than a message may hold, to see that it is too long.
    std::array<char, 64> FMessage{};
    std::size_t FMessageSize = 0;
};

} // namespace tavolir
