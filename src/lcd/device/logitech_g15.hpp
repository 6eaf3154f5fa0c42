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

    bool Connect();
    void UpdateLcd();
    void ClearScreen();

    // The connection object outlives the component: the library may still call
    // back into it after the component is gone.
    std::shared_ptr<TLcdG15> Connection() const { return FLcd; }

    static constexpr std::uint32_t KeyTimerInterval = 10;
    static constexpr std::uint32_t MediaTimerInterval = 10;

  private:
    struct TShared;

    void SoftButtonsChanged(std::uint32_t Buttons);
    void ConfigureRequested();
    void KeyTimerTick();
    void MediaTimerTick();
    void MediaKeyWaiting();
    void DispatchButtons(std::uint32_t Buttons);

    IUiThread& FUi;
    ILcdLibrary& FLibrary;
    IKeyState& FKeys;
    bool FLcdConnected = false;
    std::shared_ptr<TShared> FShared; // FButtons and the way back from other threads
    std::shared_ptr<TLcdG15> FLcd;
    std::unique_ptr<TTimer> FKeyTimer;
    std::unique_ptr<TTimer> FMediaTimer;
};

} // namespace tavolir
