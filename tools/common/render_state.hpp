// The display state a picture of the LCD is taken in: what tavolir-render's
// options set, shared with tests and benchmarks.
#pragma once

#include "engine/tavolir.hpp"
#include "navigation/dms.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tavolir {

struct TRenderState {
    bool Imperial = false;
    bool Extras = false;
    std::int32_t Page = 1;      // 1 flight, 2 airfield, 3 failures
    std::int32_t NavTarget = 2; // 1 airfield, 2 bullseye
    std::int32_t Airfield = -1;
    std::int32_t Bullseye = 0;
    std::int32_t FuelMode = 1;
    bool ShowTime = false;
    std::optional<TDms> BullseyeNorth;
    std::optional<TDms> BullseyeEast;
    NumberFormat Format;
};

// Checks ranges as the live program's inputs would; throws std::invalid_argument
// with a message for the user.
void ValidateRenderState(const TRenderState& state);

// Puts a freshly started engine into the state and draws its current page.
void ApplyRenderState(TTavolir& engine, const TRenderState& state);

} // namespace tavolir
