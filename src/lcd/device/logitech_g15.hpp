// The applet component: connects to the LCD, owns the canvas reference the pages
// draw on, uploads it, and turns soft keys and media keys into events on the
// user-interface thread.
#pragma once

#include "ground/timer.hpp"
#include "lcd/device/key_state.hpp"
#include "lcd/device/lcd_library.hpp"
#include "lcd/device/lcdg15.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavolir {

class TCanvas;
class TG15;

using TOnAppletKey = std::function<void(TG15& Sender, std::int32_t KeyCode)>;
using TNotifyEvent = std::function<void(TG15& Sender)>;

class TG15 {
  public:
    TG15(IUiThread& ui, ILcdLibrary& library, IKeyState& keys);
    ~TG15();
    TG15(const TG15&) = delete;
    TG15& operator=(const TG15&) = delete;

    std::string caption = "(Logitech G15 Applet)";
    bool configurable = false;
    TCanvas* ScreenCanvas = nullptr;

    TOnAppletKey OnAppletKey;
    TNotifyEvent OnAppletKey_A;
    TNotifyEvent OnAppletKey_B;
    TNotifyEvent OnAppletKey_C;
    TNotifyEvent OnAppletKey_D;
    TNotifyEvent OnMediaNext;
    TNotifyEvent OnMediaPrevious;
    TNotifyEvent OnMediaPlayPause;
    TNotifyEvent OnMediaStop;
    TNotifyEvent OnConfigure; // raised on the library's thread

    // A plain message box; unset means the message is dropped.
    std::function<void(const std::string&)> ShowMessage;

    // The one way out for frames: every sink gets every frame uploaded to the
    // LCD (the blank and the canvas of each connection too) and every frame
    // UpdateLcd is asked to show when there is no LCD, in order, on the
    // user-interface thread. A sink outlives the component or is removed first.
    void AddFrameSink(IFrameSink& sink) { FFrameSinks.push_back(&sink); }
    void RemoveFrameSink(IFrameSink& sink);
    // The LCD came or went (user-interface thread); LcdConnected() tells which.
    TNotifyEvent OnLcdStateChanged;

    // Connects to the LCD and starts the key machinery. False when the LCD
    // could not be reached: the keys work all the same, and the connection is
    // tried again every RetryInterval until the LCD is there.
    bool Connect();
    void UpdateLcd();
    void ClearScreen();
    bool LcdConnected() const { return FLcdConnected; }

    // Soft keys from elsewhere (the browser view), from any thread: the path of
    // the library's soft-button callback, LCD or not.
    void PressSoftButtons(std::uint32_t mask);

    // The current connection object (none before Connect).
    std::shared_ptr<TLcdG15> Connection() const { return FLcd; }
    // Every connection object made, for whoever must keep them: the library
    // may still call back into one after the component is gone.
    std::shared_ptr<const void> KeepAlive() const { return FConnections; }

    static constexpr std::uint32_t KeyTimerInterval = 10;
    static constexpr std::uint32_t MediaTimerInterval = 10;
    static constexpr std::uint32_t RetryInterval = 1000;

  private:
    struct TShared;

    // One connection attempt: the connection object's steps, handlers, blank
    // and canvas upload. Throws what the connection throws; false when an
    // upload finds the device gone.
    bool ConnectLcd();
    // The LCD went: its connection hears nothing more, a new one is tried.
    void LcdLost();
    void RetryTimerTick();
    void SetLcdConnected(bool connected);
    // The library's callback path; the mask is dropped before the key timer exists.
    static void ReportButtons(const std::weak_ptr<TShared>& shared, IUiThread& ui,
                              std::uint32_t buttons);

    void SoftButtonsChanged(std::uint32_t Buttons);
    void ConfigureRequested();
    void KeyTimerTick();
    void MediaTimerTick();
    void MediaKeyWaiting();
    void DispatchButtons(std::uint32_t Buttons);
    void ToSinks(const TLcdFrame& frame);

    IUiThread& FUi;
    ILcdLibrary& FLibrary;
    IKeyState& FKeys;
    bool FLcdConnected = false;
    std::shared_ptr<TShared> FShared; // FButtons and the way back from other threads
    std::shared_ptr<TLcdG15> FLcd;
    std::shared_ptr<std::vector<std::shared_ptr<TLcdG15>>> FConnections;
    std::unique_ptr<TTimer> FKeyTimer;
    std::unique_ptr<TTimer> FMediaTimer;
    std::unique_ptr<TTimer> FRetryTimer;
    std::vector<IFrameSink*> FFrameSinks;
};

} // namespace tavolir
