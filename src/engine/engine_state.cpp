// The engine state's own updates: fuel values and the user's bullseye
// (TEngineState, engine/engine_state.hpp).
#include "engine/engine_state.hpp"
#include "navigation/fuel.hpp"

namespace tavolir {

void TEngineState::UpdateFuelFlow() {
    // Oldest slot first: copying the other way round would overwrite a total before it moved on.
    // With 900, 910, 920 held and 890 arriving, the slots become 890, 900, 910, and the flow is
    // taken from 910 and 890.
    FuelHistory[2] = FuelHistory[1];
    FuelHistory[1] = FuelHistory[0];
    FuelHistory[0] = CheckFinite(Daten.FuelInternal + Daten.FuelExternal);
    Daten.FuelPerMinute = FuelFlow(FuelHistory[2], FuelHistory[0], Daten.FuelPerMinute);
}

// Works from the flow UpdateFuelFlow last stored, which the play/pause key sets to zero on page 1.
void TEngineState::ComputeBingoFuel(Extended Distance) {
    Daten.BingoFuel = BingoFuel(Distance, Daten.Tas, Daten.FuelPerMinute, Imperial);
}

// Row 0 of the bullseye table follows the six inputs.
void TEngineState::BullseyeNorthChange(std::int32_t degrees, std::int32_t minutes,
                                       std::int32_t seconds) {
    Bullseyes[0].Latitude = DMSToDegrees(degrees, minutes, seconds);
}

void TEngineState::BullseyeEastChange(std::int32_t degrees, std::int32_t minutes,
                                      std::int32_t seconds) {
    // East is kept negative in the table: an input worth 41.5 degrees is stored as -41.5.
    Bullseyes[0].Longitude = DMSToDegrees(degrees, minutes, seconds) * -1;
}

void TEngineState::ApplyBullseyeInputs(const std::optional<TDms>& north,
                                       const std::optional<TDms>& east) {
    // A missing half leaves that coordinate of row 0 unchanged.
    if (north) BullseyeNorthChange(north->Degrees, north->Minutes, north->Seconds);
    if (east) BullseyeEastChange(east->Degrees, east->Minutes, east->Seconds);
}

} // namespace tavolir
