// Fuel flow and the fuel to reach an airfield, as plain calculations.
#pragma once

#include "ground/numbers.hpp"

namespace tavolir {

// Fuel per minute from the oldest and newest of three totals a second apart;
// while the oldest total is not positive the flow keeps its current value.
// Raises EFloatError when the flow is not finite.
Extended FuelFlow(Extended oldestTotal, Extended newestTotal, Extended currentFlow);

// The fuel to fly Distance at Tas with the given flow, plus ten per cent, up to
// the next whole step above (50 kg, or 100 lb when imperial); 0 without
// airspeed. Raises EFloatError when the need does not fit in 64-bit steps.
Extended BingoFuel(Extended Distance, Extended Tas, Extended FuelPerMinute, bool Imperial);

} // namespace tavolir
