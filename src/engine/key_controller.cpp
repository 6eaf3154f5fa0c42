// The eight keys: soft keys A-D under the LCD and the four media keys
// (TTavolir's key handlers, engine/tavolir.hpp). They arrive from the applet
// component (lcd/device/logitech_g15.cpp), which every key source reaches
// through the key pacer (lcd/device/key_pacer.hpp).
#include "engine/tavolir.hpp"

namespace tavolir {

// On the flight page the key switches units; from another page it only goes back to the flight
// page and leaves the units alone.
void TTavolir::G15AppletKey_A() {
    if (Closed()) return;
    if (CurrentPage == 1) {
        Imperial = !Imperial;
        SetUnitLabels(Imperial);
        DrawUnitLabels();
    } else {
        CurrentPage = 1;
        DrawFlightTemplate();
    }
    // With a client connected the next sample sends.
    if (!ClientConnected) UpdateLcd();
}

void TTavolir::G15AppletKey_B() {
    if (Closed()) return;
    // The page number has to be set first, because DrawAirfieldPage returns at once on any other
    // page. It also uploads, so no UpdateLcd follows.
    CurrentPage = 2;
    DrawAirfieldPage();
}

void TTavolir::G15AppletKey_C() {
    if (Closed()) return;
    CurrentPage = 3;
    DrawFailurePage();
    if (!ClientConnected) UpdateLcd();
}

void TTavolir::G15AppletKey_D() {
    if (Closed()) return;
    // Nothing is drawn here; the flag takes effect when the next sample draws the flight values.
    if (CurrentPage == 1) ShowTime = !ShowTime;
}

void TTavolir::G15MediaNext() {
    if (Closed()) return;
    if (CurrentPage == 1) {
        if (NavTarget == 1) {
            // The selection stops at the last airfield and does not wrap. From -1 (none) the first
            // press gives 0.
            if (SelectedAirfield < AirFieldCount - 1) ++SelectedAirfield;
        } else if (NavTarget == 2) {
            // Without the extras the selection stays on row 0, the user's own bullseye.
            if (ExtrasEnabled && SelectedBullseye < BullseyeCount - 1) ++SelectedBullseye;
        }
    } else if (CurrentPage == 2 && SelectedAirfield < AirFieldCount - 1) {
        ++SelectedAirfield;
        DrawAirfieldPage();
    }
}

void TTavolir::G15MediaPrevious() {
    if (Closed()) return;
    if (CurrentPage == 1) {
        if (NavTarget == 1) {
            if (SelectedAirfield > 0) --SelectedAirfield;
        } else if (NavTarget == 2) {
            if (ExtrasEnabled && SelectedBullseye > 0) --SelectedBullseye;
        }
    } else if (CurrentPage == 2 && SelectedAirfield > -1) {
        // This page can step down to -1, no airfield, while the flight page stops at 0.
        --SelectedAirfield;
        DrawAirfieldPage();
    }
}

void TTavolir::G15MediaPlayPause() {
    if (Closed()) return;
    if (CurrentPage == 1) {
        Daten.FuelPerMinute = 0;
        Daten.BingoFuel = 0;
        // Steps through 1, 2, 3, 4 and back to 1.
        FuelMode = FuelMode > 3 ? 1 : FuelMode + 1;
    } else if (CurrentPage == 2) {
        SelectedAirfield = AirFieldCount - 1;
        DrawAirfieldPage();
    }
}

void TTavolir::G15MediaStop() {
    if (Closed()) return;
    if (CurrentPage == 1) {
        // Alternates between 1 and 2; a 0 left from before the first reset becomes 1.
        NavTarget = NavTarget >= 2 ? 1 : NavTarget + 1;
    } else if (CurrentPage == 2) {
        SelectedAirfield = 0;
        DrawAirfieldPage();
    }
}

} // namespace tavolir
