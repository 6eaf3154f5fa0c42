// One HTTP connection to the browser view: serves the page and /frame.png, and
// hands a WebSocket upgrade to a viewer. GET only, no request body, bounded
// head size and time.
#pragma once

#include "app/web/web_state.hpp"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <list>
#include <memory>
#include <optional>
#include <string_view>

namespace tavolir {

class THttpSession : public std::enable_shared_from_this<THttpSession> {
  public:
    THttpSession(boost::asio::ip::tcp::socket socket, std::shared_ptr<TWebState> state);
    ~THttpSession();
    void Run();
    // Closes the connection now, to make room for a newer one or at shutdown.
    void Evict();

  private:
    using TRequest = boost::beast::http::request<boost::beast::http::empty_body>;
    using TResponse = boost::beast::http::response<boost::beast::http::string_body>;

    void Read();
    void OnRead(boost::beast::error_code ec, std::size_t bytes);
    void Handle(const TRequest& request);
    void Send(TResponse response);
    void OnWrite(bool keepAlive, boost::beast::error_code ec, std::size_t bytes);
    void Unlist();

    boost::beast::tcp_stream FStream;
    boost::beast::flat_buffer FBuffer;
    std::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> FParser;
    std::shared_ptr<TWebState> FState;
    std::shared_ptr<TResponse> FResponse;
    std::list<THttpSession*>::iterator FPlace; // in FState->Sessions while FListed
    bool FListed = false;
};

// Whether a request's Host (name and optional port, compared whole) names this
// server. On loopback: localhost, 127.x.y.z or [::1]. Elsewhere also any IP
// address, the machine's own name or a name ending in .local; any other name
// is a page of another site that reaches the view through a name of its own
// resolving here (DNS rebinding).
bool IsOwnHost(std::string_view host, bool loopbackOnly, std::string_view machineName);

// What /frame.png?scale=N&look=lcd|mono asks for; throws std::invalid_argument
// with the reason for a bad value.
struct TPngRequest {
    int Scale = 4;
    bool LcdLook = true;
};
TPngRequest ParsePngQuery(std::string_view query);

} // namespace tavolir
