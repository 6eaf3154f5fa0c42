// The failure page: a 4x4 grid of systems, failed ones inverted.
#include "lcd/pages/failure_page.hpp"
#include "lcd/pages/primitives.hpp"

namespace tavolir::pages {

namespace {

struct TFailureCell {
    const char* Label;
    int LabelX, LabelY;
    // Index into the view's Failures, not the place in the grid: RWS is the sixth cell but reads
    // flag 8. The flags run from 1 to 16, so Failures needs an element 16.
    int Flag;
    int X, Y, W, H;
};

// Row by row, left to right: the order labels are drawn and flags tested.
constexpr TFailureCell FailureCells[16] = {
    {"L.ENG", 8, 0, 1, 1, 1, 38, 8},     {"R.ENG", 47, 0, 2, 41, 1, 38, 8},
    {"HYDR", 89, 0, 3, 81, 1, 38, 8},    {"ACS", 130, 0, 4, 121, 1, 37, 8},
    {"RADAR", 5, 10, 5, 1, 11, 38, 8},   {"RWS", 52, 10, 8, 41, 11, 38, 8},
    {"MLWS", 89, 10, 7, 81, 11, 38, 8},  {"MFD", 130, 10, 11, 121, 11, 37, 8},
    {"EOS", 12, 20, 6, 1, 21, 38, 8},    {"HELMET", 43, 20, 13, 41, 21, 38, 8},
    {"ECM", 92, 20, 9, 81, 21, 38, 8},   {"HUD", 130, 20, 12, 121, 21, 37, 8},
    {"AUTOP", 4, 30, 15, 1, 31, 38, 8},  {"CANN", 47, 30, 16, 41, 31, 38, 8},
    {"GEAR", 89, 30, 10, 81, 31, 38, 8}, {"F.TANK", 123, 30, 14, 121, 31, 37, 8},
};

} // namespace

void DrawFailurePage(TCanvas& c, const TFailureView& view) {
    for (const auto& cell : FailureCells)
        c.TextOut(cell.LabelX, cell.LabelY, cell.Label);
    for (int i = 0; i <= 4; ++i) {
        c.MoveTo(0, 10 * i);
        c.LineTo(160, 10 * i);
        // The last vertical line would fall at 160, just off the LCD, so it moves to 159. That is
        // why the cells of the last column are 37 wide instead of 38.
        int x = i == 4 ? 159 : 40 * i;
        c.MoveTo(x, 0);
        c.LineTo(x, 41);
    }
    // A second pass, because inverting has to find the label already drawn.
    for (const auto& cell : FailureCells)
        if (view.Failures[static_cast<std::size_t>(cell.Flag)])
            InvertArea(c, cell.X, cell.Y, cell.W, cell.H);
}

} // namespace tavolir::pages
