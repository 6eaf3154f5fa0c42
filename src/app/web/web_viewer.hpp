// One browser viewer on a WebSocket: receives frames (at most one in flight and
// one pending, the pending one replaced by newer frames) and sends key names.
#pragma once

#include "app/web/web_state.hpp"

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <array>
#include <memory>
#include <string>

namespace tavolir {

class TWebViewer : public std::enable_shared_from_this<TWebViewer> {
  public:
    // Takes a viewer slot at once, so the limit counts handshakes too.
    TWebViewer(boost::asio::ip::tcp::socket socket, std::shared_ptr<TWebState> state);
    ~TWebViewer();

    void Run(boost::beast::http::request<boost::beast::http::empty_body> request);
    void Offer(std::shared_ptr<const std::string> frame);
    void Close();

  private:
    void OnAccept(boost::beast::error_code ec);
    void Read();
    void OnRead(boost::beast::error_code ec, std::size_t bytes);
    void OnWrite(boost::beast::error_code ec, std::size_t bytes);
    void PolicyClose(const char* why);

    boost::beast::websocket::stream<boost::beast::tcp_stream> FWs;
    std::shared_ptr<TWebState> FState;
    std::shared_ptr<const std::string> FSending;
    std::shared_ptr<const std::string> FPending;
    bool FOpen = false;
    bool FClosing = false;
    // One byte more than a message may hold, to see that it is too long.
    std::array<char, 64> FMessage{};
    std::size_t FMessageSize = 0;
};

} // namespace tavolir
