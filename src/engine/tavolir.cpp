// The engine's construction, start-up, close and its sample watchers (TTavolir,
// engine/tavolir.hpp).
#include "engine/tavolir.hpp"

#include <algorithm>

namespace tavolir {

// DisplayImage is declared before FServices, so it copies services.Font before the parameter is
// moved from. The lambdas set below capture this, which stays valid because the class can be
// neither copied nor assigned.
TTavolir::TTavolir(TServices services)
    : DisplayImage(services.Font), FServices(std::move(services)) {
    // The watchdog comes up as a timer component does: 1000 ms and enabled.
    TimerExportKontrolle = FServices.Ui.CreateTimer();
    TimerExportKontrolle->OnTimer = [this] { TimerExportKontrolleTimer(); };
    TimerExportKontrolle->SetInterval(1000);
    TimerExportKontrolle->SetEnabled(true);

    G15 = std::make_unique<TG15>(FServices.Ui, FServices.LcdLibrary, FServices.Keys);
    G15->caption = "Tavolir";
    G15->configurable = false;
    G15->ScreenCanvas = &DisplayImage;
    G15->ShowMessage = FServices.ShowMessage;
    G15->OnAppletKey_A = [this](TG15&) { G15AppletKey_A(); };
    G15->OnAppletKey_B = [this](TG15&) { G15AppletKey_B(); };
    G15->OnAppletKey_C = [this](TG15&) { G15AppletKey_C(); };
    G15->OnAppletKey_D = [this](TG15&) { G15AppletKey_D(); };
    G15->OnMediaNext = [this](TG15&) { G15MediaNext(); };
    G15->OnMediaPrevious = [this](TG15&) { G15MediaPrevious(); };
    G15->OnMediaPlayPause = [this](TG15&) { G15MediaPlayPause(); };
    G15->OnMediaStop = [this](TG15&) { G15MediaStop(); };
}

TTavolir::~TTavolir() = default;

void TTavolir::AddSampleWatcher(ISampleWatcher& watcher) {
    if (std::find(FSampleWatchers.begin(), FSampleWatchers.end(), &watcher) ==
        FSampleWatchers.end())
        FSampleWatchers.push_back(&watcher);
}

// Removing a watcher that was never added changes nothing: the erased range is then empty.
void TTavolir::RemoveSampleWatcher(ISampleWatcher& watcher) {
    FSampleWatchers.erase(std::remove(FSampleWatchers.begin(), FSampleWatchers.end(), &watcher),
                          FSampleWatchers.end());
}

void TTavolir::FormCreate(const std::vector<std::string>& args,
                          const std::function<void()>& StartListener) {
    ExtrasEnabled = !args.empty() && args.front() == "-zumtax";
    // The tables are constant data and the bullseye row starts filled in.
    if (StartListener) StartListener();
    // Among other things this stops the timer the constructor enabled, so the watchdog is silent
    // until a sample enables it again.
    ResetDisplayState();
    SetUnitLabels(Imperial);
    // A failed connection is reported but does not end the start-up: the template is still drawn
    // below.
    if (!G15->Connect()) {
        if (FServices.ShowMessage) FServices.ShowMessage(ConnectErrorMessage);
    }
    FLcdKeepAlive = G15->KeepAlive();
    DrawFlightTemplate();
    G15->UpdateLcd();
}

void TTavolir::FormCloseQuery() {
    if (!G15) return;
    // The handle is taken before G15 is destroyed, so the connection objects it shares outlive the
    // component. Once G15 is null, Closed() is true and the event handlers return early. A second
    // call stops at the test above.
    FLcdKeepAlive = G15->KeepAlive();
    G15.reset();
    TimerExportKontrolle->SetEnabled(false);
}

void TTavolir::ClearScreen() {
    if (G15) G15->ClearScreen();
}

void TTavolir::StartPage() {
    ClearScreen();
    DisplayImage.FontName = "Tahoma";
    DisplayImage.FontSize = 7;
}

void TTavolir::UpdateLcd() {
    if (G15) G15->UpdateLcd();
}

} // namespace tavolir
