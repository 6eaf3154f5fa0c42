#include "render_state.hpp"

#include <charconv>
#include <stdexcept>

namespace tavolir {

namespace {

void CheckRange(const char* what, std::int32_t value, std::int32_t low, std::int32_t high) {
    if (value < low || value > high)
        throw std::invalid_argument(std::string(what) + " must be " + std::to_string(low) + " to " +
                                    std::to_string(high) + ", not " + std::to_string(value));
}

} // namespace

TDms ParseDms(const std::string& text) {
    TDms dms;
    std::int32_t* parts[] = {&dms.Degrees, &dms.Minutes, &dms.Seconds};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 3; ++i) {
        auto [next, error] = std::from_chars(p, end, *parts[i]);
        if (error != std::errc() || next == p)
            throw std::invalid_argument("'" + text + "' is not D:M:S (three whole numbers)");
        p = next;
        if (i < 2) {
            if (p == end || *p != ':')
                throw std::invalid_argument("'" + text + "' is not D:M:S (three whole numbers)");
            ++p;
        }
    }
    if (p != end) throw std::invalid_argument("'" + text + "' is not D:M:S (three whole numbers)");
    return dms;
}

void ValidateRenderState(const TRenderState& s) {
    CheckRange("the page", s.Page, 1, 3);
    CheckRange("the navigation target", s.NavTarget, 1, 2);
    CheckRange("the airfield", s.Airfield, -1, AirFieldCount - 1);
    CheckRange("the bullseye", s.Bullseye, 0, BullseyeCount - 1);
    CheckRange("the fuel mode", s.FuelMode, 1, 4);
    if (s.Bullseye > 0 && !s.Extras)
        throw std::invalid_argument("bullseye points 1 to 4 need the extras (--extras)");
    if (s.BullseyeNorth) {
        CheckRange("the bullseye's north degrees", s.BullseyeNorth->Degrees, 40, 47);
        CheckRange("the bullseye's north minutes", s.BullseyeNorth->Minutes, 0, 59);
        CheckRange("the bullseye's north seconds", s.BullseyeNorth->Seconds, 0, 59);
    }
    if (s.BullseyeEast) {
        CheckRange("the bullseye's east degrees", s.BullseyeEast->Degrees, 30, 44);
        CheckRange("the bullseye's east minutes", s.BullseyeEast->Minutes, 0, 59);
        CheckRange("the bullseye's east seconds", s.BullseyeEast->Seconds, 0, 59);
    }
}

void ApplyBullseyeInputs(TTavolir& engine, const TRenderState& s) {
    if (s.BullseyeNorth)
        engine.BullseyeNorthChange(s.BullseyeNorth->Degrees, s.BullseyeNorth->Minutes,
                                   s.BullseyeNorth->Seconds);
    if (s.BullseyeEast)
        engine.BullseyeEastChange(s.BullseyeEast->Degrees, s.BullseyeEast->Minutes,
                                  s.BullseyeEast->Seconds);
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
    ApplyBullseyeInputs(engine, s);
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
