// The browser view as both programs run it: the server, the map's feed and
// the viewers' key names, on the io_context it is given. The headless program
// runs it on its one loop, beside the engine; the Windows applet on a thread
// of its own, and carries frames, keys and the map's messages across.
#pragma once

#include "app/web/link_status_json.hpp"
#include "app/web/telemetry_feed.hpp"
#include "app/web/web_server.hpp"
#include "lcd/device/frame.hpp"
#include "lcd/device/keys.hpp"

#include <boost/asio/io_context.hpp>

#include <functional>
#include <optional>
#include <string>

namespace tavolir {

class TBrowserView : public IFrameSink {
  public:
    // onKey hears each key a viewer presses, on the io_context's thread; a
    // name that is no key closes that viewer.
    TBrowserView(boost::asio::io_context& io, std::function<void(TKeyName)> onKey,
                 TWebLimits limits = {});
    ~TBrowserView() override;
    TBrowserView(const TBrowserView&) = delete;
    TBrowserView& operator=(const TBrowserView&) = delete;

    // Binds and starts serving; throws EWebOpenFailed naming the address and
    // the reason.
    void Open(const std::string& address, std::uint16_t port);
    // Stops serving and closes every viewer.
    void Close();

    // On the io_context's thread: every frame goes to every LCD viewer.
    void Frame(const TLcdFrame& frame) override { FServer.PublishFrame(frame); }
    // The map's values from an engine on the same thread, which goes before
    // the view or is let go by Close first.
    void Watch(ISampleSource& engine) { FFeed.emplace(FServer, engine); }

    // What the telemetry listener hears, for the status line (/status).
    void LinkStatus(const TLinkWords& words) { FServer.PublishLinkStatus(LinkStatusJson(words)); }

    std::string Url() const { return FServer.Url(); }
    std::vector<std::string> NetworkUrls() const { return FServer.NetworkUrls(); }
    std::size_t MaxDescriptors() const { return FServer.MaxDescriptors(); }
    // For an engine on another thread: the view's side of the map, on the
    // io_context's thread (see TWebServer).
    TWebServer& Server() { return FServer; }

  private:
    TWebServer FServer;
    std::optional<TTelemetryFeed> FFeed; // after the server: it goes first
};

} // namespace tavolir
