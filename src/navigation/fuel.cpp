// Fuel flow from the last three samples and the fuel to reach an airfield.
#include "navigation/fuel.hpp"

#include <cstdint>
#include <limits>

namespace tavolir {

namespace {
constexpr Extended BingoMargin = 1.1L;
}

Extended FuelFlow(Extended oldestTotal, Extended newestTotal, Extended currentFlow) {
    if (oldestTotal > 0) return CheckFinite((oldestTotal - newestTotal) * 60);
    return currentFlow;
}

Extended BingoFuel(Extended Distance, Extended Tas, Extended FuelPerMinute, bool Imperial) {
    if (!(Tas > 0)) return 0;
    // Hours to the airfield, minutes, fuel, plus ten per cent.
    Extended x = CheckedDiv(Distance, Tas);
    x = CheckFinite(x * 60);
    x = CheckFinite(x * FuelPerMinute);
    x = CheckFinite(x * BingoMargin);
    const std::int64_t step = Imperial ? 100 : 50;
    const std::int64_t n = Trunc64(x / static_cast<Extended>(step));
    // Always up to the next whole step above x; a result beyond 64 bits is an error.
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
    if (n == most || n + 1 > most / step || n + 1 < least / step)
        throw EFloatError(EFloatError::TKind::InvalidOp, "Invalid floating point operation");
    return static_cast<Extended>((n + 1) * step);
}

} // namespace tavolir
