// The airfield page: the static data of the selected airfield.
#include "lcd/pages/airfield_page.hpp"
#include "lcd/pages/primitives.hpp"
#include "navigation/geodesy.hpp"
#include "navigation/tables.hpp"

#include <utility>

namespace tavolir::pages {

void DrawAirfieldPage(TCanvas& c, const TAirfieldView& view) {
    c.TextOut(0, -1, "Name");
    c.TextOut(0, 10, "Position");
    c.TextOut(0, 21, "ILS");
    c.TextOut(90, 21, "ICAO");
    c.TextOut(0, 32, "Runway");
    c.TextOut(90, 32, "Level");
    // Giving the type on the first point is enough; the bare braces take it from there.
    for (auto [x, y] : {std::pair{34, -1}, {34, 10}, {34, 21}, {116, 21}, {34, 32}, {116, 32}})
        c.TextOut(x, y, ":");

    // The upper bound keeps a stale or wrong index from reading past the table.
    if (view.SelectedAirfield >= 0 && view.SelectedAirfield < AirFieldCount) {
        const TAirField& a = AirFields[static_cast<std::size_t>(view.SelectedAirfield)];
        DrawField(c, 39, -1, a.Name, 121);
        // N and E are fixed text, whatever the sign of the coordinate.
        DrawField(c, 39, 10, FormatDMS(a.Latitude) + " N   " + FormatDMS(a.Longitude) + " E", 121);
        DrawField(c, 39, 21, a.Ils, 50);
        DrawField(c, 121, 21, a.Icao, 40);
        DrawField(c, 39, 32, a.Runway, 50);
        // Converted before rounding: 300 m at 0.3048 m per foot becomes about 984. The unit text
        // comes from the view, so the caller must keep it in step with Imperial.
        Extended level = a.Level;
        if (view.Imperial) level = level / MetresPerFoot;
        DrawField(c, 121, 32, FormatPlain(RoundToUnits(level)) + " " + view.UnitAltitude, 40);
    }
}

} // namespace tavolir::pages
