// The user's bullseye: row 0 of the table follows the six inputs.
#include "engine/engine_state.hpp"

namespace tavolir {

void TEngineState::BullseyeNorthChange(std::int32_t degrees, std::int32_t minutes,
                                       std::int32_t seconds) {
    Bullseyes[0].Latitude = DMSToDegrees(degrees, minutes, seconds);
}

void TEngineState::BullseyeEastChange(std::int32_t degrees, std::int32_t minutes,
                                      std::int32_t seconds) {
    Bullseyes[0].Longitude = DMSToDegrees(degrees, minutes, seconds) * -1;
}

} // namespace tavolir
