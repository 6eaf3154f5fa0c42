// The flight page: template, unit labels, values and direction letters.
#include "lcd/pages/flight_page.hpp"
#include "lcd/pages/primitives.hpp"
#include "navigation/geodesy.hpp"

namespace tavolir::pages {

namespace {

// Any target other than 1 reads as "BE" here, whereas DrawTarget redraws the label only for 1 and
// 2.
const char* NavLabel(std::int32_t navTarget) {
    return navTarget == 1 ? "AF" : "BE";
}

// An unknown mode gives an empty label; DrawFuelAndPower then shows a fuel value of 0 beside it.
const char* FuelLabel(std::int32_t fuelMode) {
    switch (fuelMode) {
    case 1:
        return "Fuel";
    case 2:
        return "FEx";
    case 3:
        return "F/M";
    case 4:
        return "BF";
    default:
        return "";
    }
}

// The letters in their brackets, as the direction field shows them.
const char* SectorLetters(long v) {
    // The main directions take 10 degrees to either side and the diagonals the 69 degrees between,
    // so 80 is [E] but 79 is still [NE]. North is split in two, at 0 to 10 and 350 to 360.
    // Anything outside 0 to 360 gives empty brackets.
    if (v >= 0 && v <= 10) return "[N]";
    if (v >= 11 && v <= 79) return "[NE]";
    if (v >= 80 && v <= 100) return "[E]";
    if (v >= 101 && v <= 169) return "[SE]";
    if (v >= 170 && v <= 190) return "[S]";
    if (v >= 191 && v <= 259) return "[SW]";
    if (v >= 260 && v <= 280) return "[W]";
    if (v >= 281 && v <= 349) return "[NW]";
    if (v >= 350 && v <= 360) return "[N]";
    return "[]";
}

} // namespace

// Draws the fixed parts of the page; the readings, target and fuel functions fill in the values.
// The bottom left row depends on ShowTime: with the time shown, label and colon are left out
// because the time field starts at x 0 and runs across their place.
void DrawFlightTemplate(TCanvas& c, const TFlightView& view) {
    c.TextOut(0, -1, "Hdg");
    c.TextOut(0, 10, "IAS");
    c.TextOut(0, 21, "Alt");
    if (view.ShowTime) {
        DrawField(c, 0, 32, " ", 19, false);
    } else {
        DrawField(c, 0, 32, "VVI", 19, false);
        c.TextOut(19, 32, ":");
    }
    c.TextOut(19, -1, ":");
    c.TextOut(19, 10, ":");
    c.TextOut(19, 21, ":");
    DrawField(c, 78, -1, NavLabel(view.NavTarget), 17, false);
    c.TextOut(78, 10, "B|R");
    DrawField(c, 78, 21, FuelLabel(view.FuelMode), 17, false);
    c.TextOut(78, 32, "Pwr");
    c.TextOut(95, -1, ":");
    c.TextOut(95, 10, ":");
    c.TextOut(95, 21, ":");
    c.TextOut(95, 32, ":");
    c.TextOut(119, 10, "|");
    c.TextOut(116, 32, "|");
    DrawUnitLabels(c, view);
}

void DrawUnitLabels(TCanvas& c, const TFlightView& view) {
    c.TextOut(52, -1, "\xB0");
    DrawField(c, 52, 10, view.Units.UnitSpeed, 20, false);
    DrawField(c, 52, 21, view.Units.UnitAltitude, 15, false);
    // The time field is 65 wide from x 0 and so covers x 52, where this unit would stand.
    if (!view.ShowTime) DrawField(c, 52, 32, view.Units.UnitVertSpeed, 22, false);
    DrawField(c, 148, 10, view.Units.UnitDistance, 10, false);
}

// Redraws the values at the left. The bottom row shows one of three things, in this order of
// precedence: the time, the autopilot mode, or the vertical speed.
void DrawFlightReadings(TCanvas& c, const TFlightView& view, TFlightTexts& texts) {
    const TDaten& d = view.Daten;
    DrawField(c, 22, -1, texts.Heading.ZeroPadded(RoundToUnits(d.Heading), 3), 29, true);
    DrawField(c, 22, 10, texts.Ias.Thousands(RoundToUnits(d.Ias), view.Format), 29, true);
    DrawField(c, 22, 21, texts.Altitude.Thousands(RoundToUnits(d.AltitudeMsl), view.Format), 29,
              true);

    if (view.ShowTime) {
        DrawField(c, 0, 32, d.TimeOfDay, 65, false);
    } else if (d.AutopilotMode != "OFF") {
        DrawFields(c, {{0, 32, "ACS", 19}, {19, 32, ":", 2}});
        DrawField(c, 23, 32, d.AutopilotMode, 54, false);
    } else {
        // Label and colon are drawn again because the mode may have been on at the last call and
        // left "ACS" here.
        DrawFields(c, {{0, 32, "VVI", 19}, {19, 32, ":", 2}});
        DrawField(
            c, 22, 32,
            texts.VerticalSpeed.Plain(static_cast<double>(Trunc64(RoundToUnits(d.VerticalSpeed)))),
            29, true);
        // The mode field runs from x 23 to 77 and overwrites the unit at 52, so the unit has to
        // come back together with the vertical speed.
        DrawField(c, 52, 32, view.Units.UnitVertSpeed, 22, false);
    }
}

// Formats course and distance from the aircraft to the given position, using the memo passed in
// for that target. Name is not filled in here. Distance receives the unrounded value in the unit
// shown: nautical miles when Imperial, otherwise kilometres.
TTargetReadout TargetReadout(const TFlightView& view, Extended latitude, Extended longitude,
                             TTargetMemo& target, Extended& Distance) {
    const TDaten& d = view.Daten;
    TTargetReadout readout;
    const TCourseAndDistance way =
        GreatCircleCourseAndDistance(d.Latitude, d.Longitude, latitude, longitude, target.Latitude);
    readout.Course = target.Course.ZeroPadded(RoundToUnits(way.Course), 3, "\xB0");
    Extended distance = way.Distance / 1000;
    if (view.Imperial) distance = CheckFinite(distance / KmPerNauticalMile);
    // Rounded before the format is chosen, so that 999.96 becomes 1000 and takes the form without
    // a tenth.
    double r = RoundToTenths(distance);
    readout.Distance = r >= 1000 ? target.Distance.Thousands(r, view.Format)
                                 : target.Distance.ThousandsTenth(r, view.Format);
    Distance = distance;
    return readout;
}

// Placeholder texts for when there is no target. Passed to DrawTarget with the extras on, the
// course of 360 turns into 180 and shows as [S].
TTargetReadout NoTargetReadout() {
    return {"---", "360\xB0", "0.0"};
}

void DrawTarget(TCanvas& c, const TFlightView& view, const TTargetReadout& target) {
    DrawDirectionLetters(c, view.ExtrasEnabled, target.Course);
    if (view.NavTarget == 1) DrawField(c, 78, -1, "AF", 17, false);
    if (view.NavTarget == 2) DrawField(c, 78, -1, "BE", 17, false);
    DrawField(c, 100, -1, target.Name, 35, false);
    DrawField(c, 100, 10, target.Course, 15, true);
    DrawField(c, 121, 10, target.Distance, 26, true);
}

void DrawFuelAndPower(TCanvas& c, const TFlightView& view, TFlightTexts& texts) {
    const TDaten& d = view.Daten;
    // The label first: a value that cannot be formatted still shows its mode.
    DrawField(c, 78, 21, FuelLabel(view.FuelMode), 17, false);
    // Stays 0 for an unknown mode, so the field is still drawn and an old value does not remain.
    Extended fuel = 0;
    switch (view.FuelMode) {
    case 1:
        fuel = d.FuelInternal + d.FuelExternal;
        break;
    case 2:
        fuel = d.FuelExternal;
        break;
    case 3:
        fuel = d.FuelPerMinute;
        break;
    case 4:
        fuel = d.BingoFuel;
        break;
    default:
        break;
    }
    DrawField(c, 100, 21,
              texts.Fuel.Thousands(RoundToUnits(fuel), view.Format, " ", view.Units.UnitMass), 60,
              false);

    DrawField(c, 100, 32, texts.RpmLeft.Plain(RoundToUnits(d.RpmLeft)), 15, true);
    DrawField(c, 120, 32, texts.RpmRight.Plain(RoundToUnits(d.RpmRight)), 15, false);

    // Must come after the fuel text is drawn, since it inverts what already stands in that area.
    if (BingoWarning(view)) InvertArea(c, 100, 21, 39, 10);
}

// True only in total fuel mode with an airfield selected, a bingo value set, and height above
// ground over 3. The comparison is strict: with 300 internal and 200 external, a bingo of 501
// warns and one of 500 does not.
bool BingoWarning(const TFlightView& view) {
    const TDaten& d = view.Daten;
    return view.FuelMode == 1 && view.SelectedAirfield >= 0 && d.BingoFuel > 0 &&
           d.BingoFuel > d.FuelInternal + d.FuelExternal && d.AltitudeAgl > 3;
}

void DrawDirectionLetters(TCanvas& c, bool extrasEnabled, std::string_view courseText) {
    if (!extrasEnabled) return;
    long v = 0;
    // Reads the leading digits and stops at the degree sign, so "045\xB0" gives 45. A text with no
    // leading digit leaves 0, which ends up as [S].
    for (char ch : courseText) {
        if (ch < '0' || ch > '9') break;
        v = v * 10 + (ch - '0');
        if (v > 100000) break; // course texts have three or four digits
    }
    // The letters name the opposite direction, that is, where the aircraft lies as seen from the
    // target: 45 becomes 225, [SW], and 270 becomes 90, [E]. Exactly 180 goes up to 360 and 181
    // down to 1, both [N], so courses from 0 to 360 stay in the range SectorLetters knows.
    if (v <= 180)
        v += 180;
    else
        v -= 180;
    DrawField(c, 140, -1, SectorLetters(v), 20, true);
}

} // namespace tavolir::pages
