// The browser view inside the Windows applet: the shared browser view on a
// thread of its own with its own io_context. What crosses between the threads
// is posted: frames and the map's messages into the view's thread through
// latest-value mailboxes (only the newest waits), the viewers' keys and map
// watch requests onto the user-interface thread, where the engine and the key
// pacer live. Nothing else is shared.
#pragma once

#include "app/web/browser_view.hpp"
#include "ground/latest_value.hpp"
#include "ground/timer.hpp"
#include "lcd/device/frame.hpp"
#include "lcd/device/key_pacer.hpp"
#include "lcd/device/keys.hpp"
#include "telemetry/link_status.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavolir {

class TWebView : public IFrameSink {
  public:
    // keys gets the viewers' keys on the user-interface thread; it outlives
    // the view (posted work may reach it after Stop).
    TWebView(IUiThread& ui, TKeyPacer& keys);
    ~TWebView() override;
    TWebView(const TWebView&) = delete;
    TWebView& operator=(const TWebView&) = delete;

    // Binds on the calling thread, then serves on the view's own thread. False
    // (the reason in Error()) when the address cannot be served: a taken port,
    // an address this computer does not have.
    bool Start(const std::string& address, std::uint16_t port);
    // Closes the viewers and ends the thread; safe to call more than once.
    void Stop();

    bool Running() const { return FThread.joinable(); }
    // Where a browser on this computer opens the view (empty when not running).
    const std::string& Url() const { return FUrl; }
    // Off loopback, where a phone or tablet in the network opens it.
    const std::vector<std::string>& NetworkUrls() const { return FNetworkUrls; }
    const std::string& Error() const { return FError; }
    // The error is the port being taken (Error() then says so in a few words).
    bool PortTakenError() const { return FPortTaken; }

    // Any thread: the frame goes to every viewer; frames that arrive faster
    // than the view's thread takes them replace each other.
    void Frame(const TLcdFrame& frame) override;
    // User-interface thread: the map's values come from this engine, which
    // outlives the view (or is let go by Stop before it goes).
    void Watch(ISampleSource& engine);
    // User-interface thread: what the telemetry listener hears, for the view's
    // status line.
    void LinkStatus(const TLinkWords& words);

  private:
    // On the user-interface thread: a message for the view's thread.
    void PostTelemetry(std::string json, bool tables);
    void StartTelemetry();
    void TakeTelemetry();

    IUiThread& FUi;
    TKeyPacer& FKeys;

    boost::asio::io_context FIo{1};
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> FWork;
    std::unique_ptr<TBrowserView> FView;
    std::thread FThread;
    std::string FUrl;
    std::vector<std::string> FNetworkUrls;
    std::string FError;
    bool FPortTaken = false;

    TLatestValue<TLcdFrame> FFrame;
    // The engine's side of the map (user-interface thread); posted work holds
    // it weakly, so a request that arrives after Stop finds it gone.
    ISampleSource* FEngine = nullptr;
    std::shared_ptr<TTelemetrySource> FTelemetry;
    // Tables that changed since the last hand-over, and the newest sample.
    TLatestValue<std::string> FTables;
    TLatestValue<std::string> FSample;
};

} // namespace tavolir
