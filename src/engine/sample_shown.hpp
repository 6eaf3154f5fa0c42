// What a sample put on display, for watchers beside the LCD (the browser
// view's map): the values behind the flight page, in display units, and the
// navigation readout exactly as the page writes it.
#pragma once

#include "ground/numbers.hpp"
#include "telemetry/daten.hpp"

#include <cstdint>
#include <string>

namespace tavolir {

struct TSampleShown {
    const TDaten& Daten;      // as parsed, in the units of Imperial
    const TUnitLabels& Units; // the labels in force
    bool Imperial;
    std::int32_t CurrentPage;
    std::int32_t NavTarget; // 1 airfield, 2 bullseye
    std::int32_t SelectedAirfield;
    std::int32_t SelectedBullseye;
    std::int32_t FuelMode;
    std::int32_t FailureCount;
    bool ExtrasEnabled;
    // The target's name, course and distance texts (code page 1252) as the
    // flight page writes them; empty when they cannot be computed.
    std::string TargetName{};
    std::string Course{};
    std::string Distance{};
    // The fuel row is inverted on the LCD right now.
    bool BingoWarningShown = false;
};

} // namespace tavolir
