// What the browser view's sessions share: the current frame, the viewers of
// each channel, the limits and the key handler. Everything runs on one
// io_context thread.
#pragma once

#include "app/web/web_server.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace tavolir {

class THttpSession;
class TWebViewer;

// Where other devices in the network open a view listening at bound: each of
// the machine's own IPv4 addresses when it listens on all of them (0.0.0.0 or
// [::]), its one address when that is not loopback, none on loopback.
std::vector<std::string> NetworkUrls(const boost::asio::ip::tcp::endpoint& bound);

class TWebState;
// The same for the view the state's acceptor listens for (none without one).
std::vector<std::string> NetworkUrls(const TWebState& state);

// /frame.png scales 1 to this.
inline constexpr int MaxPngScale = 8;

// The two WebSockets: /ws (LCD frames out, key names in) and /telemetry (the
// map's tables and samples out, nothing in).
enum class TWebChannel { Lcd, Map };

class TWebState {
  public:
    TWebLimits Limits;
    TWebServer::TKeyHandler OnKey;
    std::optional<boost::asio::ip::tcp::acceptor> Acceptor;
    // Only Host names of this machine are served (only loopback ones when
    // listening on loopback), so that a foreign page cannot reach the view
    // through a name of its own that resolves here.
    bool LoopbackOnly = true;
    std::string MachineName;
    TLcdFrame Frame{};
    std::uint64_t FrameNumber = 0; // rises when the frame changes
    // One picture per scale and look, encoded at most once per frame however
    // often it is asked for.
    struct TCachedPng {
        std::uint64_t FrameNumber = 0;
        std::string Png; // empty until first asked for
    };
    std::array<TCachedPng, 2 * MaxPngScale> Pngs;
    std::list<THttpSession*> Sessions; // open ones, the oldest request first

    // The latest frame as sent (null until the first upload), the map's
    // tables (every one is sent) and its latest sample (only the latest),
    // each null until published.
    std::shared_ptr<const std::string> Packed;
    std::shared_ptr<const std::string> Tables;
    std::shared_ptr<const std::string> Sample;
    // Told when the first map viewer opens (true) and the last one goes (false).
    std::function<void(bool)> OnMapWatch;
    // What the telemetry listener hears, as JSON on /status ("{}" until told).
    std::string LinkStatus = "{}";

    // A viewer's slot, taken before its handshake so that the limit counts
    // handshakes too: false when the channel is full.
    bool Reserve(TWebChannel channel);
    void Release(TWebChannel channel);
    // The handshake is done: the viewer gets what its channel shows now and
    // everything published from here on. A viewer that leaves hears nothing
    // more; leaving twice has no effect.
    void Join(TWebChannel channel, TWebViewer& viewer);
    void Leave(TWebChannel channel, TWebViewer& viewer);
    const std::unordered_set<TWebViewer*>& Viewers(TWebChannel channel) const {
        return Of(channel).Viewers;
    }

  private:
    struct TChannelViewers {
        std::unordered_set<TWebViewer*> Viewers; // open ones
        std::size_t Reserved = 0;                // open or opening
    };
    TChannelViewers& Of(TWebChannel channel) { return channel == TWebChannel::Lcd ? FLcd : FMap; }
    const TChannelViewers& Of(TWebChannel channel) const {
        return channel == TWebChannel::Lcd ? FLcd : FMap;
    }
    TChannelViewers FLcd;
    TChannelViewers FMap;
};

} // namespace tavolir
