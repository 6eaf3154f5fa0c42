// The flight page: template, unit labels, values and direction letters. The
// values are drawn in three steps so that the engine can prepare the fuel
// values between them, in the order the page has always used.
#pragma once

#include "ground/canvas.hpp"
#include "ground/numbers.hpp"
#include "navigation/geodesy.hpp"
#include "telemetry/daten.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace tavolir::pages {

struct TFlightView {
    const TDaten& Daten;
    const TUnitLabels& Units;
    const NumberFormat& Format;
    bool Imperial;
    bool ShowTime;
    bool ExtrasEnabled;
    std::int32_t NavTarget;        // 1 airfield, 2 bullseye
    std::int32_t FuelMode;         // 1 Fuel, 2 FEx, 3 F/M, 4 BF
    std::int32_t SelectedAirfield; // -1 none
};

// The navigation target's line: name, course and distance as shown. The views
// lie in the tables, the target memo or the texts of NoTargetReadout.
struct TTargetReadout {
    std::string_view Name;
    std::string_view Course;
    std::string_view Distance;
};

// The number texts of the page's values, kept by whoever draws the page from
// sample to sample: a number that stays is not formatted again.
struct TFlightTexts {
    TNumberField Heading, Ias, Altitude, VerticalSpeed, Fuel, RpmLeft, RpmRight;
};
// What the target line keeps from sample to sample: the target's latitude with
// its sine and cosine (the target changes seldom, the aircraft's position with
// every sample), and the course and distance texts.
struct TTargetMemo {
    TLatitudeMemo Latitude;
    TNumberField Course, Distance;
};

// The template onto a started page (cleared, page font), unit labels included.
void DrawFlightTemplate(TCanvas& canvas, const TFlightView& view);
void DrawUnitLabels(TCanvas& canvas, const TFlightView& view);

// Heading, airspeed, altitude and the bottom-left line (time, autopilot or
// vertical speed).
void DrawFlightReadings(TCanvas& canvas, const TFlightView& view, TFlightTexts& texts);

// Course and distance from the aircraft to a point, as the page shows them;
// Distance receives the distance in the page's units (km or nm). The caller
// keeps the target memo from sample to sample; the readout's course and
// distance lie in it.
TTargetReadout TargetReadout(const TFlightView& view, Extended latitude, Extended longitude,
                             TTargetMemo& target, Extended& Distance);
// The placeholder when the airfield target has nothing selected.
TTargetReadout NoTargetReadout();

// Direction letters (with the extras), target label, name, course, distance.
void DrawTarget(TCanvas& canvas, const TFlightView& view, const TTargetReadout& target);
void DrawDirectionLetters(TCanvas& canvas, bool extrasEnabled, std::string_view courseText);

// The fuel field in the current fuel mode, the engines' power and the bingo
// warning.
void DrawFuelAndPower(TCanvas& canvas, const TFlightView& view, TFlightTexts& texts);
// Whether the fuel row is inverted: more fuel needed for the selected airfield
// than is left, in the air.
bool BingoWarning(const TFlightView& view);

} // namespace tavolir::pages
