/*
 * Supplies the fixed airfields, the bullseye table's first contents and the conversion from
 * degrees, minutes and seconds to the decimal degrees these tables use. East longitudes are stored
 * negative, and the conversion leaves that sign to its caller, as BullseyeEastChange does. The
 * header must be included first: its extern declaration gives the constexpr AirFields external
 * linkage.
 */
#include "navigation/tables.hpp"

namespace tavolir {

// Each coordinate is the extended value nearest to the decimal written.
constexpr std::array<TAirField, AirFieldCount> AirFields = {{
    {"Anapa", 44.999158L, -37.35503L, "04 / 22", "041 / 221", 45, "URKA"},
    {"Belbek", 44.688277L, -33.575692L, "07 / 25", "070 / 250", 90, "UKFE"},
    {"Dzhankoy", 45.686223L, -34.423428L, "05 / 23", "049 / 229", 50, "UKDZ"},
    {"Gelendzhik", 44.569349L, -38.019936L, "04 / 22", "039 / 219", 25, "URGE"},
    {"Gudauta", 43.115192L, -40.584928L, "15 / 33", "151 / 331", 21, "UGGD"},
    {"Gvardejskoe", 45.106061L, -33.968606L, "01 / 19", "013 / 193", 50, "UKGW"},
    {"Kerch-Bagerovo", 45.39779L, -36.250064L, "05 / 23", "046 / 226", 110, "UKFK"},
    {"Khersones", 44.576862L, -33.3966L, "01 / 19", "010 / 190", 10, "UKOH"},
    {"Kirovskoe", 45.15918L, -35.188937L, "10 / 28", "103 / 283", 90, "UKKI"},
    {"Krasnodar-Center", 45.081817L, -38.950196L, "09 / 27", "087 / 267", 30, "URKC"},
    {"Krasnodar-Pashkovski", 45.034736L, -39.162771L, "05L / 23R", "047 / 227", 34, "URKK"},
    {"Krasnogvardejskoe", 45.57174L, -34.287101L, "05 / 23", "049 / 229", 50, "UKKO"},
    {"Krymsk", 44.962615L, -38.003124L, "04 / 22", "039 / 219", 20, "URKY"},
    {"Majkop", 44.678282L, -40.049075L, "04 / 22", "038 / 218", 180, "URKM"},
    {"Novorossijsk", 44.66415L, -37.786322L, "04 / 22", "042 / 222", 40, "URON"},
    {"Oktyabroskoje", 45.322249L, -34.090203L, "06 / 24", "058 / 338", 50, "UKOC"},
    {"Razdolnoe", 45.733565L, -33.527725L, "18 / 36", "179 / 359", 50, "URKA"},
    {"Saki", 45.082641L, -33.599451L, "04 / 22", "044 / 224", 50, "URSA"},
    {"Simferopol", 45.044941L, -33.976454L, "01R / 19L", "008 / 188", 59, "UKFF"},
    {"Sochi", 43.445147L, -39.954715L, "06 / 24", "062", 30, "URSS"},
    {"Sukhumi", 42.862204L, -41.142053L, "12 / 30", "116 / 296", 15, "UGSS"},
}};

// Returns a fresh array, so changes to the caller's copy do not reach these values. Row 0 must
// stay first, because the user's bullseye inputs overwrite its coordinates.
std::array<TBullseye, BullseyeCount> InitialBullseyes() {
    return {{
        {"Bullseye", 45.0L, -37.0L},
        {"B-1", 45.023022L, -34.594484L},
        {"B-2", 45.246262L, -36.575559L},
        {"B-3", 43.954522L, -39.914411L},
        {"B-4", 43.000015L, -36.750194L},
    }};
}

// The casts prevent integer division, which would turn 30 / 60 into 0: 45, 30, 36 gives 45 + 0.5 +
// 0.01 = 45.51. Parts are simply added, so -33 with 30 minutes gives -32.5; convert the magnitude
// and negate the result instead.
Extended DMSToDegrees(std::int32_t Degrees, std::int32_t Minutes, std::int32_t Seconds) {
    return (static_cast<Extended>(Degrees) + static_cast<Extended>(Minutes) / 60) +
           static_cast<Extended>(Seconds) / 3600;
}

} // namespace tavolir
