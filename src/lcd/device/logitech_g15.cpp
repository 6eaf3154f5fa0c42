#include "lcd/device/logitech_g15.hpp"

#include "ground/canvas.hpp"

#include <algorithm>

namespace tavolir {

// What the library's thread may reach: the last mask, and the component while
// it exists. Owner is read and written on the user-interface thread only.
struct TG15::TShared {
    std::atomic<std::uint32_t> Buttons{0};
    // Reports that arrive before the key timer exists are ignored.
    std::atomic<bool> KeyTimerReady{false};
    TG15* Owner = nullptr;
};

TG15::TG15(IUiThread& ui, ILcdLibrary& library, IKeyState& keys)
    : FUi(ui), FLibrary(library), FKeys(keys), FShared(std::make_shared<TShared>()),
      FConnections(std::make_shared<std::vector<std::shared_ptr<TLcdG15>>>()) {
    FShared->Owner = this;
}

TG15::~TG15() {
    // Reports that arrive later (the device stays open) find no component.
    FShared->Owner = nullptr;
    if (FMediaTimer) FKeys.SetOnPress(nullptr);
    if (FLcd) {
        FLcd->SetOnSoftButtons(nullptr);
        FLcd->SetOnConfigureRequest(nullptr);
    }
}

bool TG15::Connect() {
    if (!ScreenCanvas) {
        if (ShowMessage)
            ShowMessage("You must first assign a TImage to the G15's ScreenCanvas property.");
        return false;
    }
    bool connected = false;
    try {
        connected = ConnectLcd();
    } catch (...) {
        // No message here: the caller says it once.
    }
    if (!connected && FLcd) {
        FLcd->SetOnSoftButtons(nullptr);
        FLcd->SetOnConfigureRequest(nullptr);
    }
    // The keys work without an LCD too: the browser view's soft keys take the
    // library's path, and the media keys are the keyboard's own.
    try {
        std::weak_ptr<TShared> shared = FShared;
        IUiThread* ui = &FUi;
        FKeyTimer = FUi.CreateTimer();
        FKeyTimer->OnTimer = [this] { KeyTimerTick(); };
        FKeyTimer->SetEnabled(false);
        FKeyTimer->SetInterval(KeyTimerInterval);
        FShared->KeyTimerReady.store(true);

        FMediaTimer = FUi.CreateTimer();
        FMediaTimer->OnTimer = [this] { MediaTimerTick(); };
        FMediaTimer->SetInterval(MediaTimerInterval);
        FMediaTimer->SetEnabled(true);
        if (FKeys.SignalsPresses()) {
            // A latched key wakes the poll, which sleeps again after a tick that
            // found nothing: an idle Tavolir does not wake every 10 ms.
            FKeys.SetOnPress([shared, ui] {
                ui->Post([shared] {
                    auto current = shared.lock();
                    if (current && current->Owner) current->Owner->MediaKeyWaiting();
                });
            });
        }

        // Made now, so that losing the LCD later needs nothing new.
        FRetryTimer = FUi.CreateTimer();
        FRetryTimer->OnTimer = [this] { RetryTimerTick(); };
        FRetryTimer->SetInterval(RetryInterval);
        FRetryTimer->SetEnabled(!connected);

        ScreenCanvas->BrushColor = clWhite;
        ScreenCanvas->FontColor = clBlack;
        ScreenCanvas->FontName = "icq";
        ScreenCanvas->FontSize = 6;
    } catch (...) {
        return false;
    }
    if (connected) SetLcdConnected(true);
    return connected;
}

bool TG15::ConnectLcd() {
    // An object the library was handed stays as it is, alive, and hears
    // nothing more; one it never saw is used again.
    if (!FLcd || FLcd->HandedToLibrary()) {
        FLcd = std::make_shared<TLcdG15>(FLibrary);
        FConnections->push_back(FLcd);
    }
    FLcd->Connect(caption, -1, -1, configurable);
    std::weak_ptr<TShared> shared = FShared;
    IUiThread* ui = &FUi;
    FLcd->SetOnSoftButtons(
        [shared, ui](std::uint32_t buttons) { ReportButtons(shared, *ui, buttons); });
    FLcd->SetOnConfigureRequest([shared] {
        auto state = shared.lock();
        // The configure event is raised on the callback's thread.
        if (state && state->Owner) state->Owner->ConfigureRequested();
    });
    const std::int32_t blank = FLcd->UploadBlank();
    if (blank == LgLcdErrorDeviceNotConnected) return false;
    if (blank == 0) {
        static constexpr TLcdFrame Blank{};
        ToSinks(Blank);
    }
    FLcd->FSourceCanvas = ScreenCanvas;
    const std::int32_t canvas = FLcd->UploadCanvas();
    if (canvas == 0) ToSinks(FLcd->Frame(*ScreenCanvas));
    return canvas != LgLcdErrorDeviceNotConnected;
}

void TG15::RemoveFrameSink(IFrameSink& sink) {
    FFrameSinks.erase(std::remove(FFrameSinks.begin(), FFrameSinks.end(), &sink),
                      FFrameSinks.end());
}

void TG15::ToSinks(const TLcdFrame& frame) {
    for (auto* sink : FFrameSinks)
        sink->Frame(frame);
}

void TG15::ReportButtons(const std::weak_ptr<TShared>& shared, IUiThread& ui,
                         std::uint32_t buttons) {
    // Any thread: store the mask, let the user-interface thread restart the
    // key timer.
    auto state = shared.lock();
    if (!state || !state->KeyTimerReady.load()) return;
    state->Buttons.store(buttons);
    ui.Post([shared] {
        auto current = shared.lock();
        if (current && current->Owner) current->Owner->SoftButtonsChanged(current->Buttons.load());
    });
}

void TG15::PressSoftButtons(std::uint32_t mask) {
    ReportButtons(FShared, FUi, mask);
}

void TG15::LcdLost() {
    FLcd->SetOnSoftButtons(nullptr);
    FLcd->SetOnConfigureRequest(nullptr);
    FRetryTimer->SetEnabled(true);
    SetLcdConnected(false);
}

void TG15::RetryTimerTick() {
    bool connected = false;
    try {
        connected = ConnectLcd();
    } catch (...) {
        // Tried again at the next tick, without a word.
    }
    if (!connected) {
        FLcd->SetOnSoftButtons(nullptr);
        FLcd->SetOnConfigureRequest(nullptr);
        return;
    }
    FRetryTimer->SetEnabled(false);
    SetLcdConnected(true);
}

void TG15::SetLcdConnected(bool connected) {
    if (connected == FLcdConnected) return;
    FLcdConnected = connected;
    if (OnLcdStateChanged) OnLcdStateChanged(*this);
}

void TG15::UpdateLcd() {
    if (FLcdConnected && FLcd->UploadCanvas() == LgLcdErrorDeviceNotConnected) LcdLost();
    if (!FFrameSinks.empty() && ScreenCanvas) {
        // The conversion the upload made, or a connection object's own before
        // there is a connection.
        if (!FLcd) {
            FLcd = std::make_shared<TLcdG15>(FLibrary);
            FConnections->push_back(FLcd);
        }
        ToSinks(FLcd->Frame(*ScreenCanvas));
    }
}

void TG15::ClearScreen() {
    if (!ScreenCanvas) return;
    ScreenCanvas->BrushColor = clWhite;
    ScreenCanvas->Rectangle(-1, -1, 164, 44);
}

void TG15::SoftButtonsChanged(std::uint32_t Buttons) {
    FShared->Buttons.store(Buttons);
    // Before the key timer exists a change is ignored.
    if (!FKeyTimer) return;
    FKeyTimer->SetEnabled(false);
    FKeyTimer->SetEnabled(true);
}

void TG15::ConfigureRequested() {
    if (OnConfigure) OnConfigure(*this);
}

void TG15::KeyTimerTick() {
    FKeyTimer->SetEnabled(false);
    DispatchButtons(FShared->Buttons.load());
}

void TG15::DispatchButtons(std::uint32_t Buttons) {
    if (OnAppletKey) OnAppletKey(*this, static_cast<std::int32_t>(Buttons));
    switch (Buttons) {
    case 1:
        if (OnAppletKey_A) OnAppletKey_A(*this);
        break;
    case 2:
        if (OnAppletKey_B) OnAppletKey_B(*this);
        break;
    case 4:
        if (OnAppletKey_C) OnAppletKey_C(*this);
        break;
    case 8:
        if (OnAppletKey_D) OnAppletKey_D(*this);
        break;
    default:
        break;
    }
}

void TG15::MediaTimerTick() {
    // Every key is queried on every tick, so a press with no handler is used up.
    const std::pair<std::uint32_t, TNotifyEvent TG15::*> keys[] = {
        {VkMediaPrevTrack, &TG15::OnMediaPrevious},
        {VkMediaNextTrack, &TG15::OnMediaNext},
        {VkMediaPlayPause, &TG15::OnMediaPlayPause},
        {VkMediaStop, &TG15::OnMediaStop},
    };
    bool anyPressed = false;
    for (const auto& [key, event] : keys) {
        if (!FKeys.WasPressedSinceLastQuery(key)) continue;
        anyPressed = true;
        if (this->*event) (this->*event)(*this);
    }
    if (!anyPressed && FKeys.SignalsPresses() && FMediaTimer) FMediaTimer->SetEnabled(false);
}

void TG15::MediaKeyWaiting() {
    // Already running: the press is read at the next 10 ms step.
    if (FMediaTimer) FMediaTimer->SetEnabled(true);
}

} // namespace tavolir
