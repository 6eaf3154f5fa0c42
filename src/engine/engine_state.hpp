// Everything the system keeps between events, in one object that each shell
// (and each test) creates afresh: no mutable globals.
#pragma once

#include "ground/numbers.hpp"
#include "navigation/dms.hpp"
#include "navigation/tables.hpp"
#include "telemetry/daten.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace tavolir {

struct TEngineState : TUnitLabels {
    // Telemetry
    TDaten Daten;
    bool Imperial = false;
    std::int32_t WatchdogTicks = 0;
    std::int32_t FailureCount = 0;

    // Navigation: row 0 of the bullseyes follows the user's inputs.
    std::array<TBullseye, BullseyeCount> Bullseyes = InitialBullseyes();
    std::array<Extended, 3> FuelHistory{}; // [0] newest

    // Display state; zero until ResetDisplayState runs at start-up.
    std::int32_t CurrentPage = 0; // 1 flight, 2 airfield, 3 failures
    bool ShowTime = false;
    std::int32_t NavTarget = 0;        // 1 airfield, 2 bullseye
    std::int32_t FuelMode = 0;         // 1 Fuel, 2 FEx, 3 F/M, 4 BF
    std::int32_t SelectedAirfield = 0; // -1 none, 0..20
    std::int32_t SelectedBullseye = 0; // 0..4
    bool ExtrasEnabled = false;
    bool ClientConnected = false;

    NumberFormat Format; // the user's separators, read by the shell

    void SetUnitLabels(bool imperial) { tavolir::SetUnitLabels(*this, imperial); }

    // Fuel flow from the last three totals, and the fuel to reach an airfield.
    void UpdateFuelFlow();
    void ComputeBingoFuel(Extended Distance);

    // The user's bullseye inputs (degrees, minutes, seconds).
    void BullseyeNorthChange(std::int32_t degrees, std::int32_t minutes, std::int32_t seconds);
    void BullseyeEastChange(std::int32_t degrees, std::int32_t minutes, std::int32_t seconds);
    // The inputs given on a command line; either may be left out.
    void ApplyBullseyeInputs(const std::optional<TDms>& north, const std::optional<TDms>& east);
};

} // namespace tavolir
