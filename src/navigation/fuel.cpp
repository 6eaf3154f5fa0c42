// Fuel flow from the last three samples and the fuel to reach an airfield.
#include "engine/engine_state.hpp"

#include <limits>

namespace tavolir {

namespace {
constexpr Extended BingoMargin = 1.1L;
}

void TEngineState::UpdateFuelFlow() {
    FuelHistory[2] = FuelHistory[1];
    FuelHistory[1] = FuelHistory[0];
    FuelHistory[0] = CheckFinite(Daten.FuelInternal + Daten.FuelExternal);
    if (FuelHistory[2] > 0)
        Daten.FuelPerMinute = CheckFinite((FuelHistory[2] - FuelHistory[0]) * 60);
}

void TEngineState::ComputeBingoFuel(Extended Distance) {
    if (!(Daten.Tas > 0)) {
        Daten.BingoFuel = 0;
        return;
    }
    // Hours to the airfield, minutes, fuel, plus ten per cent.
    Extended x = CheckedDiv(Distance, Daten.Tas);
    x = CheckFinite(x * 60);
    x = CheckFinite(x * Daten.FuelPerMinute);
    x = CheckFinite(x * BingoMargin);
    const std::int64_t step = Imperial ? 100 : 50;
    const std::int64_t n = Trunc64(x / static_cast<Extended>(step));
    // Always up to the next whole step above x; a result beyond 64 bits is an error.
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
    if (n == most || n + 1 > most / step || n + 1 < least / step)
        throw EFloatError(EFloatError::TKind::InvalidOp, "Invalid floating point operation");
    Daten.BingoFuel = static_cast<Extended>((n + 1) * step);
}

} // namespace tavolir
