// The airfield page: the static data of the selected airfield.
#pragma once

#include "ground/canvas.hpp"

#include <cstdint>
#include <string>

namespace tavolir::pages {

struct TAirfieldView {
    std::int32_t SelectedAirfield; // -1 none: labels only
    bool Imperial;
    const std::string& UnitAltitude;
};

// Draws onto a started page (cleared, page font).
void DrawAirfieldPage(TCanvas& canvas, const TAirfieldView& view);

} // namespace tavolir::pages
