// One sample from reception to upload, the silence watchdog and the reset
// (TTavolir's listener handlers, engine/tavolir.hpp). The upload leaves
// through the applet component's frame sinks; the sample then goes to the
// sample watchers (engine/sample_watch.hpp).
#include "engine/tavolir.hpp"
#include "telemetry/parser.hpp"

#include <algorithm>

namespace tavolir {

void TTavolir::TCPServerAccept() {
    if (Closed()) return;
    ++FOpenConnections;
    ClientConnected = true;
}

void TTavolir::TCPServerClientRead(TConnectionId Socket, std::string_view text) {
    if (Closed()) return;
    // A sample begins with the marker: a read without one (garbage, the rest of
    // a split sample) neither keeps the display alive nor changes it.
    const std::size_t marker = MarkerAt(text);
    if (marker == std::string_view::npos) return;
    try {
        TimerExportKontrolle->SetEnabled(false);
        WatchdogTicks = 5;
        TimerExportKontrolle->SetEnabled(true);
    } catch (...) {
        TimerExportKontrolle->SetEnabled(false);
        return;
    }

    try {
        // Parsed from the marker found above, not searched for again.
        ParseExportPairs(text.substr(marker + ExportMarker.size()), Imperial, Daten, FSampleMemo);
    } catch (...) {
        return;
    }

    std::int32_t failures = 0;
    for (int i = 1; i <= 16; ++i)
        if (Daten.Failures[i]) ++failures;
    if (failures > FailureCount) CurrentPage = 3;
    FailureCount = failures;

    try {
        UpdateFuelFlow();
        if (CurrentPage == 1)
            DrawFlightValues();
        else if (CurrentPage == 3)
            DrawFailurePage();
    } catch (...) {
        return;
    }

    // The connection on display is the one whose sample was last drawn: a read
    // that failed to parse or draw shows nothing, so its close must not reset
    // the display, and the close of the one still shown must.
    FDisplayedConnection = Socket;
    // Not guarded: an upload error reaches the shell's error report.
    UpdateLcd();
    if (!FSampleWatchers.empty()) {
        const TSampleShown shown = SampleShown();
        // A watcher may leave while it is told.
        const std::vector<ISampleWatcher*> watchers = FSampleWatchers;
        for (auto* watcher : watchers)
            if (std::find(FSampleWatchers.begin(), FSampleWatchers.end(), watcher) !=
                FSampleWatchers.end())
                watcher->SampleShown(shown);
    }
}

void TTavolir::TCPServerClientDisconnect(TConnectionId Socket) {
    if (Closed()) return;
    if (FOpenConnections > 0) --FOpenConnections;
    // Only the connection whose sample is on display resets it: a stranger's
    // (a port scan, a second tool) can neither wipe the simulator's page.
    if (FDisplayedConnection != Socket) {
        // With no connection left no sample will send what the keys draw.
        if (FOpenConnections == 0) ClientConnected = false;
        return;
    }
    ShowTime = false;
    DrawFlightTemplate();
    UpdateLcd();
    ResetDisplayState();
}

void TTavolir::TCPServerClientError(int& ErrorCode) {
    // Silenced: no error, no message; the disconnect or the watchdog follows.
    ErrorCode = 0;
}

void TTavolir::TimerExportKontrolleTimer() {
    if (Closed()) return;
    --WatchdogTicks;
    if (WatchdogTicks < 0) {
        DrawFlightTemplate();
        ResetDisplayState();
        UpdateLcd();
    }
}

void TTavolir::ResetDisplayState() {
    CurrentPage = 1;
    SelectedAirfield = -1;
    ClientConnected = false;
    FailureCount = 0;
    SelectedBullseye = 0;
    NavTarget = 2;
    FuelMode = 1;
    ShowTime = false;
    for (int i = 1; i <= 16; ++i)
        Daten.Failures[i] = false;
    TimerExportKontrolle->SetEnabled(false);
    FDisplayedConnection.reset();
}

} // namespace tavolir
