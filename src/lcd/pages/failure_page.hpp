// The failure page: a 4x4 grid of systems, failed ones inverted.
#pragma once

#include "ground/canvas.hpp"

#include <array>

namespace tavolir::pages {

struct TFailureView {
    const std::array<bool, 17>& Failures; // the record's flags, [0] not shown
};

// Draws onto a started page (cleared, page font).
void DrawFailurePage(TCanvas& canvas, const TFailureView& view);

} // namespace tavolir::pages
