// The browser view inside the Windows applet: the server runs on a thread of
// its own with its own io_context. Frames reach it by posting (only the newest
// waits); key names leave it by posting onto the user-interface thread, soft
// keys as the keyboard's soft buttons (press, then release) and media keys
// into the latch the media poll reads. The map's telemetry is made on the
// user-interface thread, where the engine lives: the server's watch requests
// are posted there, and the messages posted back as ready text (the tables and
// the newest sample only). Nothing else is shared.
#pragma once

// Before anything that brings in <windows.h>, whose VK_MEDIA_ macros would
// replace the names it declares.
#include "lcd/device/key_state.hpp"

#include "app/web/telemetry_feed.hpp"
#include "app/web/web_server.hpp"
#include "ground/timer.hpp"
#include "lcd/device/lcd_library.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tavolir {

class TWebView {
  public:
    // pressSoftButtons runs on the user-interface thread with each mask, as
    // the LCD library would report it; mediaKeys is pressed from the server's
    // thread (a latch may be).
    TWebView(IUiThread& ui, std::function<void(std::uint32_t mask)> pressSoftButtons,
             TKeyLatch& mediaKeys);
    ~TWebView();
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
    const std::string& Error() const { return FError; }
    // The error is the port being taken (Error() then says so in a few words).
    bool PortTakenError() const { return FPortTaken; }

    // Any thread: the frame goes to every viewer; frames that arrive faster
    // than the server takes them replace each other.
    void ShowFrame(const TLcdFrame& frame);
    // User-interface thread: the map's values come from this engine, which
    // outlives the view (or is let go by Stop before it goes).
    void Watch(TTavolir& engine);

    // A soft key is held this long, then left released as long, so the
    // applet's 10 ms key timer sees the press and the release apart.
    static constexpr std::chrono::milliseconds SoftKeyHold{30};

  private:
    // On the server's thread.
    bool OnKey(std::string_view name);
    // On the user-interface thread: a message for the server's thread.
    void PostTelemetry(std::string json, bool tables);
    void StartTelemetry();
    void PressNextSoftKey();

    IUiThread& FUi;
    std::function<void(std::uint32_t)> FPressSoftButtons;
    TKeyLatch& FMediaKeys;

    boost::asio::io_context FIo{1};
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> FWork;
    std::unique_ptr<TWebServer> FServer;
    std::thread FThread;
    std::string FUrl;
    std::string FError;
    bool FPortTaken = false;

    // Soft keys waiting, and the timer that spaces them (server's thread).
    boost::asio::steady_timer FKeyTimer{FIo};
    std::deque<std::uint32_t> FSoftKeys;
    bool FPressing = false;

    // The newest frame not yet handed to the server.
    std::mutex FFrameLock;
    TLcdFrame FPendingFrame{};
    bool FFramePending = false;

    // The engine's side of the map (user-interface thread); posted work holds
    // it weakly, so a request that arrives after Stop finds it gone.
    TTavolir* FEngine = nullptr;
    std::shared_ptr<TTelemetrySource> FTelemetry;
    // The messages not yet handed to the server: tables that changed since
    // the last hand-over, and the newest sample.
    std::mutex FTelemetryLock;
    std::optional<std::string> FPendingTables;
    std::optional<std::string> FPendingSample;
    bool FTelemetryPending = false;
};

} // namespace tavolir
