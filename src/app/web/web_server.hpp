// The browser view's server on the engine's io_context: the page, the current
// LCD as a PNG, and one WebSocket per viewer that receives every LCD upload
// (latest frame only) and sends key names back.
#pragma once

#include "lcd/device/frame.hpp"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tavolir {

// One frame on the wire: 1 bit per pixel, rows top to bottom, 20 bytes per
// row, most significant bit leftmost.
inline constexpr std::size_t WebFrameBytes = LcdWidth / 8 * LcdHeight; // 860
std::string PackWebFrame(const TLcdFrame& frame);

// Where the view listens, from the option text after "web": "", ":PORT",
// ":ADDRESS" or ":ADDRESS:PORT" (an IPv6 address in brackets). Throws
// std::invalid_argument with the reason.
struct TWebAddress {
    std::string Address = "127.0.0.1";
    std::uint16_t Port = 7080;
};
TWebAddress ParseWebAddress(std::string_view text);
// A port as an address or a Host header writes it: digits only, at most five.
bool IsPort(std::string_view text);

struct TWebLimits {
    std::size_t MaxViewers = 32;
    // Plain HTTP connections (page, picture, not yet upgraded); a newcomer at
    // the limit closes the one whose request began the longest ago, so that
    // half-open connections cannot use up the process's descriptors.
    std::size_t MaxHttp = 64;
    std::size_t MaxMessage = 32;                       // bytes of one key-name message
    std::size_t MaxHead = 8192;                        // bytes of one request head
    std::chrono::milliseconds HttpTimeout{10000};      // head arrival, response, keep-alive
    std::chrono::milliseconds HandshakeTimeout{10000}; // WebSocket opening and closing
    std::chrono::milliseconds IdleTimeout{20000};      // a viewer that answers no ping

    // Descriptors the server holds at most: its LCD viewers and map viewers
    // (each capped at MaxViewers), plain HTTP connections, the listening socket
    // and the one just accepted before an older one is closed.
    constexpr std::size_t MaxDescriptors() const { return 2 * MaxViewers + MaxHttp + 2; }
};
inline constexpr std::size_t WebMaxDescriptors = TWebLimits{}.MaxDescriptors();

class TWebState;

// Open's failure: the address and the reason, and whether the reason is the
// port being taken (by another program or another Tavolir).
class EWebOpenFailed : public std::runtime_error {
  public:
    EWebOpenFailed(const std::string& what, bool portTaken)
        : std::runtime_error(what), FPortTaken(portTaken) {}
    bool PortTaken() const { return FPortTaken; }

  private:
    bool FPortTaken;
};

class TWebServer {
  public:
    // Called on the io_context's thread with each key-name message; returns
    // false for a name it does not know (the viewer is then closed).
    using TKeyHandler = std::function<bool(std::string_view name)>;

    TWebServer(boost::asio::io_context& io, TKeyHandler onKey, TWebLimits limits = {});
    ~TWebServer();
    TWebServer(const TWebServer&) = delete;
    TWebServer& operator=(const TWebServer&) = delete;

    // Binds and starts accepting; throws EWebOpenFailed naming the address and
    // the reason.
    void Open(const std::string& address, std::uint16_t port);
    // Stops accepting and closes every viewer.
    void Close();

    std::uint16_t Port() const;
    // Where a browser on this machine opens the view.
    std::string Url() const;
    // Where other devices in the network open it (see NetworkUrls).
    std::vector<std::string> NetworkUrls() const;
    // Pushes an LCD upload to every viewer; new viewers get it at once.
    void PublishFrame(const TLcdFrame& frame);
    std::size_t ViewerCount() const;
    std::size_t HttpCount() const;
    std::size_t MaxDescriptors() const;

    // The values behind the frames on /telemetry, for the map. onWatch hears when the first
    // telemetry viewer opens (true) and the last one goes (false); publish nothing while unwatched.
    void SetTelemetryWatch(std::function<void(bool watched)> onWatch);
    // Tables go to every viewer in order; of samples only the latest waits.
    void PublishTables(std::string json);
    void PublishSample(std::string json);
    std::size_t TelemetryViewerCount() const;
    // What the telemetry listener hears (LinkStatusJson), served on /status.
    void PublishLinkStatus(std::string json);

  private:
    void Accept();

    boost::asio::io_context& FIo;
    std::shared_ptr<TWebState> FState;
    std::string FAddress;
};

} // namespace tavolir
