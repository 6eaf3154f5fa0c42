/*
 * Runs the listening side of the browser view and spreads published data to its viewers. Open
 * binds a socket and starts a chain of accepts in which each accepted connection becomes an HTTP
 * session; the Publish methods store the newest data in the shared state and offer it to the
 * viewers already joined, while later ones take it from that state. Sessions and pending handlers
 * may outlive the server, so Close empties the acceptor, which is what late accept handlers test
 * before touching the server. Nothing here locks: all of it has to run on the io_context's thread.
 */
#include "app/web/web_server.hpp"

#include "app/web/http_session.hpp"
#include "app/web/web_state.hpp"
#include "app/web/web_viewer.hpp"
#include "platform/listen_socket.hpp"
#include "platform/local_addresses.hpp"

#include <boost/asio/ip/host_name.hpp>
#include <boost/asio/steady_timer.hpp>

#include <stdexcept>
#include <vector>

namespace tavolir {

namespace asio = boost::asio;
using asio::ip::tcp;

// Starts from zero bytes and sets only the lit pixels' bits. With 20 bytes per row, the pixel at x
// 10, y 2 lands in byte 2 * 20 + 1 = 41 as 0x80 >> 2 = 0x20.
std::string PackWebFrame(const TLcdFrame& frame) {
    std::string packed(WebFrameBytes, '\0');
    for (int y = 0; y < LcdHeight; ++y)
        for (int x = 0; x < LcdWidth; ++x)
            if (frame[y * LcdWidth + x])
                packed[y * (LcdWidth / 8) + x / 8] |= static_cast<char>(0x80 >> (x % 8));
    return packed;
}

// Checks the form, not the range: "70000" passes here. The five-digit cap keeps a later std::stoul
// from overflowing.
bool IsPort(std::string_view text) {
    return !text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == text.npos;
}

// Whatever the text leaves out keeps the struct's default, so ":8080" changes only the port and an
// empty text changes nothing.
TWebAddress ParseWebAddress(std::string_view text) {
    TWebAddress result;
    if (text.empty()) return result;
    const std::string option = "web" + std::string(text);
    auto bad = [&](const std::string& why) {
        return std::invalid_argument("--lcd " + option + ": " + why);
    };
    if (text.front() != ':') throw bad("expected web, web:PORT, web:ADDRESS or web:ADDRESS:PORT");
    text.remove_prefix(1);
    // All digits is a port, however long (then out of range), never an address.
    auto allDigits = [](std::string_view t) {
        return !t.empty() && t.find_first_not_of("0123456789") == t.npos;
    };
    std::string_view address;
    std::string_view port;
    // Brackets separate an IPv6 address's own colons from the one before the port, as in
    // "[::1]:8080".
    if (!text.empty() && text.front() == '[') {
        std::size_t close = text.find(']');
        if (close == text.npos) throw bad("missing ] after the IPv6 address");
        address = text.substr(1, close - 1);
        std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') throw bad("expected :PORT after the address");
            port = rest.substr(1);
            if (port.empty()) throw bad("missing port");
        }
    } else if (allDigits(text)) {
        port = text;
    } else if (std::size_t colon = text.rfind(':'); colon != text.npos && text.find(':') == colon) {
        address = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (port.empty()) throw bad("missing port");
    } else {
        address = text;
    }
    if (!port.empty()) {
        // IsPort has to come first: std::stoul throws its own exceptions on text without digits or
        // on a number too large.
        if (!IsPort(port) || std::stoul(std::string(port)) > 65535)
            throw bad("'" + std::string(port) +
                      "' is not a port: the port is a number from 0 to 65535");
        result.Port = static_cast<std::uint16_t>(std::stoul(std::string(port)));
    }
    if (!address.empty()) {
        boost::system::error_code ec;
        asio::ip::make_address(std::string(address), ec);
        if (ec) throw bad("'" + std::string(address) + "' is not an IP address");
        result.Address = std::string(address);
    }
    return result;
}

TWebServer::TWebServer(asio::io_context& io, TKeyHandler onKey, TWebLimits limits)
    : FIo(io), FState(std::make_shared<TWebState>()) {
    FState->Limits = limits;
    FState->OnKey = std::move(onKey);
}

TWebServer::~TWebServer() {
    Close();
}

// Works on a local acceptor and touches the shared state only once listening has succeeded, so a
// failed Open leaves the state as it was.
void TWebServer::Open(const std::string& address, std::uint16_t port) {
    std::string where = address + ":" + std::to_string(port);
    boost::system::error_code ec;
    auto ip = asio::ip::make_address(address, ec);
    if (ec) throw EWebOpenFailed("browser view: '" + address + "' is not an IP address", false);
    tcp::endpoint endpoint(ip, port);
    tcp::acceptor acceptor(FIo);
    acceptor.open(endpoint.protocol(), ec);
    bool taken = false;
    if (!ec) {
        const TListenResult listening =
            BindAndListen(acceptor.native_handle(), endpoint.data(), endpoint.size(),
                          asio::socket_base::max_listen_connections);
        taken = listening.PortTaken;
        if (!listening)
            ec = boost::system::error_code(listening.Error, asio::error::get_system_category());
    }
    if (ec)
        throw EWebOpenFailed("cannot serve the browser view on " + where + ": " + ec.message(),
                             taken);
    FAddress = address;
    FState->LoopbackOnly = ip.is_loopback();
    // A failed host name lookup is not an error here; the name just stays empty.
    FState->MachineName = FState->LoopbackOnly ? std::string() : asio::ip::host_name(ec);
    FState->Acceptor.emplace(std::move(acceptor));
    Accept();
}

void TWebServer::Accept() {
    // The weak pointer keeps a pending accept from holding the state alive. The server itself is
    // used only after the acceptor proves open, since the destructor closes it first.
    std::weak_ptr<TWebState> weak = FState;
    FState->Acceptor->async_accept([this, weak](boost::system::error_code ec, tcp::socket socket) {
        auto state = weak.lock();
        if (!state || !state->Acceptor || !state->Acceptor->is_open()) return;
        if (ec == asio::error::operation_aborted) return;
        if (ec) {
            // Out of descriptors or memory: the listener stays, and tries again
            // once others have had a moment to close.
            auto timer = std::make_shared<asio::steady_timer>(FIo, std::chrono::milliseconds(100));
            timer->async_wait([this, weak, timer](boost::system::error_code) {
                if (auto s = weak.lock(); s && s->Acceptor && s->Acceptor->is_open()) Accept();
            });
            return;
        }
        // A frame goes out at once, never held back for the viewer's
        // acknowledgement of the one before (Nagle's algorithm).
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        // The emptiness test keeps front() valid even with a limit of 0.
        if (!state->Sessions.empty() && state->Sessions.size() >= state->Limits.MaxHttp)
            state->Sessions.front()->Evict();
        std::make_shared<THttpSession>(std::move(socket), state)->Run();
        Accept();
    });
}

// May run repeatedly, as the destructor calls it again after an explicit Close.
void TWebServer::Close() {
    if (FState->Acceptor) {
        boost::system::error_code ignored;
        FState->Acceptor->close(ignored);
        FState->Acceptor.reset();
    }
    // Whoever fed the map may be gone before the viewers' last handlers run.
    FState->OnMapWatch = nullptr;
    for (TWebChannel channel : {TWebChannel::Lcd, TWebChannel::Map}) {
        const auto& open = FState->Viewers(channel);
        // Walks a copy, so that a viewer leaving the set meanwhile cannot invalidate the loop.
        std::vector<TWebViewer*> viewers(open.begin(), open.end());
        for (auto* viewer : viewers)
            viewer->Close();
    }
    // Ends only when the list is empty, so Evict must take its session off the list before
    // returning.
    while (!FState->Sessions.empty())
        FState->Sessions.front()->Evict();
}

// Asks the socket rather than remembering Open's argument: after opening on port 0 this gives the
// port the system picked. It is 0 while not listening.
std::uint16_t TWebServer::Port() const {
    if (!FState->Acceptor) return 0;
    boost::system::error_code ec;
    auto endpoint = FState->Acceptor->local_endpoint(ec);
    return ec ? 0 : endpoint.port();
}

std::string TWebServer::Url() const {
    boost::system::error_code ec;
    auto ip = asio::ip::make_address(FAddress, ec);
    std::string host = FAddress;
    if (!ec && ip.is_unspecified())
        host = ip.is_v6() ? "[::1]" : "127.0.0.1";
    else if (!ec && ip.is_v6())
        host = "[" + FAddress + "]";
    return "http://" + host + ":" + std::to_string(Port()) + "/";
}

std::vector<std::string> NetworkUrls(const asio::ip::tcp::endpoint& bound) {
    const auto ip = bound.address();
    const std::string port = std::to_string(bound.port());
    std::vector<std::string> urls;
    if (ip.is_loopback() ||
        (ip.is_v6() && ip.to_v6().is_v4_mapped() && ip.to_v6().to_v4().is_loopback()))
        return urls;
    if (!ip.is_unspecified()) {
        urls.push_back("http://" + (ip.is_v6() ? "[" + ip.to_string() + "]" : ip.to_string()) +
                       ":" + port + "/");
        return urls;
    }
    for (const std::string& address : LocalIpv4Addresses())
        urls.push_back("http://" + address + ":" + port + "/");
    return urls;
}

std::vector<std::string> NetworkUrls(const TWebState& state) {
    if (!state.Acceptor) return {};
    boost::system::error_code ec;
    auto endpoint = state.Acceptor->local_endpoint(ec);
    if (ec) return {};
    return NetworkUrls(endpoint);
}

std::vector<std::string> TWebServer::NetworkUrls() const {
    // Qualified, because the member of the same name hides the free function.
    return tavolir::NetworkUrls(*FState);
}

void TWebServer::PublishFrame(const TLcdFrame& frame) {
    // The number rises only for a changed picture, so cached PNGs stay usable; the packed frame is
    // still sent on every call.
    if (frame != FState->Frame) {
        FState->Frame = frame;
        ++FState->FrameNumber;
    }
    FState->Packed = std::make_shared<const std::string>(PackWebFrame(frame));
    for (auto* viewer : FState->Viewers(TWebChannel::Lcd))
        viewer->OfferLatest(FState->Packed);
}

void TWebServer::PublishLinkStatus(std::string json) {
    FState->LinkStatus = std::move(json);
}

// Counts joined viewers only; those still in their handshake hold a reserved slot but are not in
// this set.
std::size_t TWebServer::ViewerCount() const {
    return FState->Viewers(TWebChannel::Lcd).size();
}

std::size_t TWebServer::HttpCount() const {
    return FState->Sessions.size();
}

std::size_t TWebServer::MaxDescriptors() const {
    return FState->Limits.MaxDescriptors();
}

// Only affects later changes: viewers already open do not trigger a call. Close drops the handler.
void TWebServer::SetTelemetryWatch(std::function<void(bool watched)> onWatch) {
    FState->OnMapWatch = std::move(onWatch);
}

// Stored even with no viewer open, for Join to hand out. When the first viewer's arrival triggers
// this call, it is already in the set and so gets the tables here.
void TWebServer::PublishTables(std::string json) {
    FState->Tables = std::make_shared<const std::string>(std::move(json));
    for (auto* viewer : FState->Viewers(TWebChannel::Map))
        viewer->OfferEvery(FState->Tables);
}

void TWebServer::PublishSample(std::string json) {
    // Storing a sample nobody watches would give the next viewer a stale position on joining.
    if (FState->Viewers(TWebChannel::Map).empty()) return;
    FState->Sample = std::make_shared<const std::string>(std::move(json));
    for (auto* viewer : FState->Viewers(TWebChannel::Map))
        viewer->OfferLatest(FState->Sample);
}

std::size_t TWebServer::TelemetryViewerCount() const {
    return FState->Viewers(TWebChannel::Map).size();
}

} // namespace tavolir
