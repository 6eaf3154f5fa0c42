/*
 * Checks a render state against its allowed ranges, and separately copies one into a running
 * engine and draws the chosen page. ApplyRenderState does no range checks of its own, so
 * ValidateRenderState has to come first.
 */
#include "render_state.hpp"

#include <stdexcept>

namespace tavolir {

void ValidateRenderState(const TRenderState& s) {
    CheckRange("the page", s.Page, 1, 3);
    CheckRange("the navigation target", s.NavTarget, 1, 2);
    CheckRange("the airfield", s.Airfield, -1, AirFieldCount - 1);
    CheckRange("the bullseye", s.Bullseye, 0, BullseyeCount - 1);
    CheckRange("the fuel mode", s.FuelMode, 1, 4);
    // Point 3 is within range, yet is refused without the extras; point 0 passes either way.
    if (s.Bullseye > 0 && !s.Extras)
        throw std::invalid_argument("bullseye points 1 to 4 need the extras (--extras)");
    if (s.BullseyeNorth) CheckBullseyeNorth(*s.BullseyeNorth);
    if (s.BullseyeEast) CheckBullseyeEast(*s.BullseyeEast);
}

void ApplyRenderState(TTavolir& engine, const TRenderState& s) {
    engine.Format = s.Format;
    engine.Imperial = s.Imperial;
    engine.SetUnitLabels(s.Imperial);
    engine.ExtrasEnabled = s.Extras;
    engine.NavTarget = s.NavTarget;
    engine.SelectedAirfield = s.Airfield;
    engine.SelectedBullseye = s.Bullseye;
    engine.FuelMode = s.FuelMode;
    engine.ShowTime = s.ShowTime;
    engine.ApplyBullseyeInputs(s.BullseyeNorth, s.BullseyeEast);
    // All fields are set before the switch, so the drawing calls find the complete state.
    engine.CurrentPage = s.Page;
    switch (s.Page) {
    case 1:
        engine.DrawFlightTemplate();
        engine.UpdateLcd();
        break;
    case 2:
        engine.DrawAirfieldPage();
        break;
    default:
        engine.DrawFailurePage();
        break;
    }
}

} // namespace tavolir
