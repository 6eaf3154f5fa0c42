/*
 * Reads one HTTP request at a time from a connection, checks it and answers it, or turns the
 * connection into a viewer. Control runs in a ring: Read, OnRead, Handle, Send, OnWrite and back
 * to Read while the connection is kept alive. Each pending operation holds a shared pointer to the
 * session, so a step that starts no new operation lets go of it. The sessions share one TWebState,
 * whose Sessions list holds plain pointers; a session has to take itself off that list before it
 * goes.
 */
#include "app/web/http_session.hpp"

#include "app/web/web_page.hpp"
#include "app/web/web_viewer.hpp"
#include "platform/png/lcd_png.hpp"

#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace tavolir {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// The sizes are compared first because std::equal reads b as far as a reaches. std::tolower needs
// an unsigned char value: a negative char would be undefined.
bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool EndsWithNoCase(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && EqualNoCase(text.substr(text.size() - end.size()), end);
}

} // namespace

// Splits the host into name and port, then judges the name by its form. "[::1]:8080" gives "::1"
// and ":8080"; "localhost:8080" gives "localhost" and ":8080". An empty host is refused, and so is
// a bare "::1", which has nothing before its first colon.
bool IsOwnHost(std::string_view host, bool loopbackOnly, std::string_view machineName) {
    std::string_view name = host;
    std::string_view port;
    if (!host.empty() && host.front() == '[') {
        std::size_t close = host.find(']');
        if (close == host.npos) return false;
        name = host.substr(1, close - 1);
        port = host.substr(close + 1);
        // After the closing bracket only a port may follow, so "[::1]x" is refused.
        if (!port.empty() && port.front() != ':') return false;
        boost::system::error_code ec;
        auto address = boost::asio::ip::make_address_v6(std::string(name), ec);
        if (ec || (loopbackOnly && !address.is_loopback())) return false;
    } else {
        std::size_t colon = host.find(':');
        name = host.substr(0, colon);
        if (colon != host.npos) port = host.substr(colon);
        // A fully qualified name may end in a dot.
        if (!name.empty() && name.back() == '.') name.remove_suffix(1);
        if (name.empty()) return false;
        boost::system::error_code ec;
        auto address = boost::asio::ip::make_address_v4(std::string(name), ec);
        // A name that parses as an IPv4 address is judged as an address only; the name rules below
        // are for text that does not parse. Off loopback, ".local" alone is not enough: the size
        // check asks for at least one character before it.
        bool own = false;
        if (!ec)
            own = !loopbackOnly || address.is_loopback();
        else if (EqualNoCase(name, "localhost"))
            own = true;
        else if (!loopbackOnly)
            own = (!machineName.empty() && EqualNoCase(name, machineName)) ||
                  (name.size() > 6 && EndsWithNoCase(name, ".local"));
        if (!own) return false;
    }
    return port.empty() || IsPort(port.substr(1));
}

// Takes the pairs from left to right: "scale=2&look=mono" gives Scale 2 and LcdLook false. Unknown
// keys are ignored, a repeated key is decided by its last value, and an empty query leaves the
// defaults. A key without '=' has an empty value, which scale and look both refuse.
TPngRequest ParsePngQuery(std::string_view query) {
    TPngRequest result;
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        std::size_t eq = pair.find('=');
        std::string_view key = pair.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? "" : pair.substr(eq + 1);
        if (key == "scale") {
            int scale = 0;
            // from_chars stops at the first character that is no digit, so the end is compared
            // too: "2x" would otherwise pass as 2. A number too large for int is reported in ec.
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), scale);
            if (ec != std::errc{} || end != value.data() + value.size() || scale < 1 ||
                scale > MaxPngScale)
                throw std::invalid_argument("scale must be a whole number from 1 to " +
                                            std::to_string(MaxPngScale));
            result.Scale = scale;
        } else if (key == "look") {
            if (value == "lcd")
                result.LcdLook = true;
            else if (value == "mono")
                result.LcdLook = false;
            else
                throw std::invalid_argument("look must be lcd or mono");
        }
    }
    return result;
}

THttpSession::THttpSession(boost::asio::ip::tcp::socket socket, std::shared_ptr<TWebState> state)
    : FStream(std::move(socket)), FState(std::move(state)) {}

THttpSession::~THttpSession() {
    Unlist();
}

void THttpSession::Run() {
    Read();
}

// May be called repeatedly: FListed guards the erase, since FPlace is no longer valid after the
// first one. The destructor relies on this after Evict or a handover to a viewer.
void THttpSession::Unlist() {
    if (!FListed) return;
    FState->Sessions.erase(FPlace);
    FListed = false;
}

// Leaves the list at once and not only in the destructor, which runs later, when the aborted
// operation has let go of the session.
void THttpSession::Evict() {
    Unlist();
    // Its pending operation ends with operation_aborted and lets go of it.
    FStream.close();
}

// splice moves the node without invalidating FPlace. The front of the list is therefore the
// session whose latest request began longest ago.
void THttpSession::Read() {
    // A new request begins: to the back of the queue.
    if (FListed)
        FState->Sessions.splice(FState->Sessions.end(), FState->Sessions, FPlace);
    else
        FPlace = FState->Sessions.insert(FState->Sessions.end(), this), FListed = true;
    // A parser serves a single message, so each request gets a new one. FBuffer stays, as it may
    // already hold the first bytes of the next request.
    FParser.emplace();
    FParser->header_limit(static_cast<std::uint32_t>(FState->Limits.MaxHead));
    FParser->body_limit(0);
    // The time limit covers the whole read, including the wait for the next request on a kept
    // connection.
    FStream.expires_after(FState->Limits.HttpTimeout);
    http::async_read(FStream, FBuffer, *FParser,
                     beast::bind_front_handler(&THttpSession::OnRead, shared_from_this()));
}

// When the peer has gone, the time is up or the session was evicted, there is nobody to answer:
// returning starts no new operation. Other errors are answered before the connection ends.
void THttpSession::OnRead(beast::error_code ec, std::size_t) {
    if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
        ec == boost::asio::error::operation_aborted || ec == boost::asio::error::eof ||
        ec == boost::asio::error::connection_reset)
        return;
    if (ec) {
        // The request may be only half parsed, so nothing is taken from it: the version is fixed
        // at 1.1. The connection is not kept, because where the next request would begin is
        // unknown.
        TResponse res;
        res.version(11);
        if (ec == http::error::header_limit) {
            res.result(http::status::request_header_fields_too_large);
            res.body() = "Request head too large\n";
        } else if (ec == http::error::body_limit || ec == http::error::unexpected_body) {
            res.result(http::status::payload_too_large);
            res.body() = "No request body is accepted\n";
        } else {
            res.result(http::status::bad_request);
            res.body() = "Bad request\n";
        }
        res.set(http::field::content_type, "text/plain; charset=utf-8");
        res.keep_alive(false);
        res.prepare_payload();
        return Send(std::move(res));
    }
    Handle(FParser->get());
}

// The order of the checks matters: Host and method are settled before any path is looked at, so
// they hold for every path. request lives in FParser and stays valid until the next Read replaces
// the parser.
void THttpSession::Handle(const TRequest& request) {
    auto reply = [&](http::status status, std::string text,
                     std::string_view type = "text/plain; charset=utf-8") {
        TResponse res{status, request.version()};
        res.set(http::field::server, "tavolir");
        res.set(http::field::content_type, std::string(type));
        res.set(http::field::cache_control, "no-store");
        res.set("X-Content-Type-Options", "nosniff");
        // Only a 200 keeps the connection open, and only if the client wants it; every other
        // status built here ends it.
        res.keep_alive(request.keep_alive() && status == http::status::ok);
        res.body() = std::move(text);
        res.prepare_payload();
        return res;
    };

    std::string_view target(request.target().data(), request.target().size());
    std::size_t question = target.find('?');
    std::string_view path = target.substr(0, question);
    std::string_view query =
        question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);
    // A missing Host header reads as empty text, which IsOwnHost refuses below.
    std::string_view host(request[http::field::host].data(), request[http::field::host].size());

    // Two Host lines name two servers, and which one a proxy or this server
    // believes is anybody's guess.
    if (request.count(http::field::host) > 1)
        return Send(reply(http::status::bad_request, "More than one Host header\n"));
    if (request.method() != http::verb::get) {
        auto res = reply(http::status::method_not_allowed, "Only GET is served here\n");
        res.set(http::field::allow, "GET");
        return Send(std::move(res));
    }
    if (!IsOwnHost(host, FState->LoopbackOnly, FState->MachineName)) {
        if (FState->LoopbackOnly)
            return Send(reply(http::status::forbidden,
                              "This view answers only to localhost, 127.0.0.1 or [::1]\n"));
        std::string names = FState->MachineName.empty() ? std::string()
                                                        : ", " + FState->MachineName + " or " +
                                                              FState->MachineName + ".local";
        return Send(reply(http::status::forbidden,
                          "This view answers only to this machine's IP address" + names + "\n"));
    }

    if (path == "/ws" || path == "/telemetry") {
        if (!beast::websocket::is_upgrade(request))
            return Send(reply(http::status::upgrade_required, "Expected a WebSocket upgrade\n"));
        std::string_view origin(request[http::field::origin].data(),
                                request[http::field::origin].size());
        if (request.count(http::field::origin) > 1)
            return Send(
                reply(http::status::forbidden, "WebSocket refused: more than one Origin header\n"));
        if (host.empty() ||
            !(origin.substr(0, 7) == "http://" && EqualNoCase(origin.substr(7), host)))
            return Send(reply(http::status::forbidden,
                              "WebSocket refused: the page's origin does not match this server\n"));
        const TWebChannel channel = path == "/ws" ? TWebChannel::Lcd : TWebChannel::Map;
        // The place is reserved last, so a request refused by the checks above takes none.
        if (!FState->Reserve(channel))
            return Send(reply(http::status::service_unavailable,
                              "Too many viewers: at most " +
                                  std::to_string(FState->Limits.MaxViewers) +
                                  " at once. Close another view and reload.\n"));
        Unlist(); // the socket is the viewer's now
        auto viewer = std::make_shared<TWebViewer>(FStream.release_socket(), FState, channel);
        // release() moves the request out of the parser, so request, host and origin must not be
        // used after it.
        viewer->Run(FParser->release());
        return;
    }
    if (path == "/status") {
        // Off loopback also the machine's own addresses that other devices
        // open, looked up each time: the network may have changed.
        std::string json = FState->LinkStatus;
        // The list is spliced into the finished object: its last brace is taken off and put back
        // after the array. If only "{" is left the object was empty, and no comma may come before
        // "addresses".
        if (!FState->LoopbackOnly && FState->Acceptor && !json.empty() && json.back() == '}') {
            json.pop_back();
            json += json.size() > 1 ? ",\"addresses\":[" : "\"addresses\":[";
            const char* comma = "";
            for (const std::string& url : NetworkUrls(*FState)) {
                json += comma + ("\"" + url + "\"");
                comma = ",";
            }
            json += "]}";
        }
        return Send(reply(http::status::ok, json, "application/json"));
    }
    if (path == "/frame.png") {
        TPngRequest png;
        try {
            png = ParsePngQuery(query);
        } catch (const std::invalid_argument& e) {
            return Send(reply(http::status::bad_request, std::string(e.what()) + "\n"));
        }
        // Each pair of scale and look has its own slot: scale 1 mono is 0, scale 4 lcd is 3 * 2 +
        // 1 = 7. ParsePngQuery's range check keeps the index valid.
        auto& cached = FState->Pngs[(png.Scale - 1) * 2 + (png.LcdLook ? 1 : 0)];
        // A picture is made again only when its slot is empty or the frame number has moved on, so
        // viewers asking for the same frame share one encoding.
        if (cached.Png.empty() || cached.FrameNumber != FState->FrameNumber) {
            cached.Png = LcdFrameToPng(FState->Frame, png.Scale, png.LcdLook);
            cached.FrameNumber = FState->FrameNumber;
        }
        return Send(reply(http::status::ok, cached.Png, "image/png"));
    }
    // The page and its files, after the server's own paths so that no file can hide one.
    if (const TWebAsset* asset = FindWebAsset(path))
        return Send(reply(http::status::ok, std::string(asset->Bytes), asset->Type));
    Send(reply(http::status::not_found, "Not found\n"));
}

void THttpSession::Send(TResponse response) {
    // async_write refers to the response until it completes, so the member keeps it alive. Only
    // OnWrite starts the next read, so no second response replaces it meanwhile.
    FResponse = std::make_shared<TResponse>(std::move(response));
    bool keepAlive = FResponse->keep_alive();
    FStream.expires_after(FState->Limits.HttpTimeout);
    http::async_write(
        FStream, *FResponse,
        beast::bind_front_handler(&THttpSession::OnWrite, shared_from_this(), keepAlive));
}

// Frees the body first, so an idle connection does not hold on to a picture.
void THttpSession::OnWrite(bool keepAlive, beast::error_code ec, std::size_t) {
    FResponse.reset();
    if (ec) return;
    if (!keepAlive) {
        beast::error_code ignored;
        // Ends only the sending side, after the data already queued; the socket closes when the
        // session is destroyed.
        FStream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
        return;
    }
    Read();
}

} // namespace tavolir
