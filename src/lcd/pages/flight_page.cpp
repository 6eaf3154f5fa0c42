// The flight page: template, unit labels, values and direction letters.
#include "engine/tavolir.hpp"
#include "navigation/geodesy.hpp"

#include <cctype>

namespace tavolir {

namespace {

const char* NavLabel(std::int32_t navTarget) {
    return navTarget == 1 ? "AF" : "BE";
}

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

const char* SectorLetters(long v) {
    if (v >= 0 && v <= 10) return "N";
    if (v >= 11 && v <= 79) return "NE";
    if (v >= 80 && v <= 100) return "E";
    if (v >= 101 && v <= 169) return "SE";
    if (v >= 170 && v <= 190) return "S";
    if (v >= 191 && v <= 259) return "SW";
    if (v >= 260 && v <= 280) return "W";
    if (v >= 281 && v <= 349) return "NW";
    if (v >= 350 && v <= 360) return "N";
    return "";
}

} // namespace

void TTavolir::DrawFlightTemplate() {
    TCanvas& c = DisplayImage;
    StartPage();
    c.TextOut(0, -1, "Hdg");
    c.TextOut(0, 10, "IAS");
    c.TextOut(0, 21, "Alt");
    if (ShowTime) {
        DrawField(c, 0, 32, " ", 19, false);
    } else {
        DrawField(c, 0, 32, "VVI", 19, false);
        c.TextOut(19, 32, ":");
    }
    c.TextOut(19, -1, ":");
    c.TextOut(19, 10, ":");
    c.TextOut(19, 21, ":");
    DrawField(c, 78, -1, NavLabel(NavTarget), 17, false);
    c.TextOut(78, 10, "B|R");
    DrawField(c, 78, 21, FuelLabel(FuelMode), 17, false);
    c.TextOut(78, 32, "Pwr");
    c.TextOut(95, -1, ":");
    c.TextOut(95, 10, ":");
    c.TextOut(95, 21, ":");
    c.TextOut(95, 32, ":");
    c.TextOut(119, 10, "|");
    c.TextOut(116, 32, "|");
    DrawUnitLabels();
}

void TTavolir::DrawUnitLabels() {
    TCanvas& c = DisplayImage;
    c.TextOut(52, -1, "\xB0");
    DrawField(c, 52, 10, UnitSpeed, 20, false);
    DrawField(c, 52, 21, UnitAltitude, 15, false);
    if (!ShowTime) DrawField(c, 52, 32, UnitVertSpeed, 22, false);
    DrawField(c, 148, 10, UnitDistance, 10, false);
}

void TTavolir::DrawFlightValues() {
    TCanvas& c = DisplayImage;
    DrawField(c, 22, -1, FormatZeroPadded(RoundToUnits(Daten.Heading), 3), 29, true);
    DrawField(c, 22, 10, FormatThousands(RoundToUnits(Daten.Ias), Format), 29, true);
    DrawField(c, 22, 21, FormatThousands(RoundToUnits(Daten.AltitudeMsl), Format), 29, true);

    if (ShowTime) {
        DrawField(c, 0, 32, Daten.TimeOfDay, 65, false);
    } else if (Daten.AutopilotMode != "OFF") {
        DrawField(c, 0, 32, "ACS", 19, false);
        DrawField(c, 19, 32, ":", 2, false);
        DrawField(c, 23, 32, Daten.AutopilotMode, 54, false);
    } else {
        DrawField(c, 0, 32, "VVI", 19, false);
        DrawField(c, 19, 32, ":", 2, false);
        DrawField(c, 22, 32,
                  FormatPlain(static_cast<double>(Trunc64(RoundToUnits(Daten.VerticalSpeed)))), 29,
                  true);
        DrawField(c, 52, 32, UnitVertSpeed, 22, false);
    }

    std::string courseText;
    std::string distanceText;
    std::string nameText;
    auto courseAndDistance = [&](Extended latitude, Extended longitude) -> Extended {
        Extended course = GreatCircleCourse(Daten.Latitude, Daten.Longitude, latitude, longitude);
        courseText = FormatZeroPadded(RoundToUnits(course), 3) + "\xB0";
        Extended distance =
            GreatCircleDistance(Daten.Latitude, Daten.Longitude, latitude, longitude) / 1000;
        if (Imperial) distance = CheckFinite(distance / KmPerNauticalMile);
        double r = RoundToTenths(distance);
        distanceText = r >= 1000 ? FormatThousands(r, Format) : FormatThousandsTenth(r, Format);
        return distance;
    };
    if (NavTarget == 1 && SelectedAirfield < 0) {
        courseText = "360\xB0";
        distanceText = "0.0";
        nameText = "---";
    } else if (NavTarget == 1) {
        const TAirField& a = AirFields.at(static_cast<std::size_t>(SelectedAirfield));
        Extended distance = courseAndDistance(a.Latitude, a.Longitude);
        ComputeBingoFuel(distance);
        nameText = a.Icao;
    } else if (NavTarget == 2) {
        const TBullseye& b = Bullseyes.at(static_cast<std::size_t>(SelectedBullseye));
        nameText = b.Name;
        courseAndDistance(b.Latitude, b.Longitude);
    }

    DrawDirectionLetters(courseText);
    if (NavTarget == 1) DrawField(c, 78, -1, "AF", 17, false);
    if (NavTarget == 2) DrawField(c, 78, -1, "BE", 17, false);
    DrawField(c, 100, -1, nameText, 35, false);
    DrawField(c, 100, 10, courseText, 15, true);
    DrawField(c, 121, 10, distanceText, 26, true);

    Extended fuel = 0;
    switch (FuelMode) {
    case 1:
        fuel = Daten.FuelInternal + Daten.FuelExternal;
        break;
    case 2:
        fuel = Daten.FuelExternal;
        break;
    case 3:
        if (Daten.FuelPerMinute > 9999 || !(Daten.FuelPerMinute >= 0)) Daten.FuelPerMinute = 0;
        fuel = Daten.FuelPerMinute;
        break;
    case 4:
        fuel = Daten.BingoFuel;
        break;
    default:
        break;
    }
    std::string valueText = FormatThousands(RoundToUnits(fuel), Format) + " " + UnitMass;
    DrawField(c, 78, 21, FuelLabel(FuelMode), 17, false);
    DrawField(c, 100, 21, valueText, 60, false);

    DrawField(c, 100, 32, FormatPlain(RoundToUnits(Daten.RpmLeft)), 15, true);
    DrawField(c, 120, 32, FormatPlain(RoundToUnits(Daten.RpmRight)), 15, false);

    if (FuelMode == 1 && SelectedAirfield >= 0 && Daten.BingoFuel > 0 &&
        Daten.BingoFuel > Daten.FuelInternal + Daten.FuelExternal && Daten.AltitudeAgl > 3)
        InvertArea(c, 100, 21, 39, 10);
}

void TTavolir::DrawDirectionLetters(const std::string& courseText) {
    if (!ExtrasEnabled) return;
    long v = 0;
    for (char ch : courseText) {
        if (!std::isdigit(static_cast<unsigned char>(ch))) break;
        v = v * 10 + (ch - '0');
        if (v > 100000) break; // course texts have three or four digits
    }
    if (v <= 180)
        v += 180;
    else
        v -= 180;
    DrawField(DisplayImage, 140, -1, std::string("[") + SectorLetters(v) + "]", 20, true);
}

} // namespace tavolir
