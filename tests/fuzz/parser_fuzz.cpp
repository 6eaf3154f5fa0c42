// libFuzzer target: any received text through the parser, in both unit systems.
// A record field that is not finite afterwards is a fault: the pages would show
// it or the navigation would compute with it.
#include "telemetry/parser.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using tavolir::Extended;
using tavolir::TDaten;

void CheckFinite(const TDaten& record, bool imperial) {
    const Extended TDaten::*fields[] = {
        &TDaten::AltitudeMsl, &TDaten::AltitudeAgl, &TDaten::Mbr,           &TDaten::VerticalSpeed,
        &TDaten::Ias,         &TDaten::Tas,         &TDaten::FuelInternal,  &TDaten::FuelExternal,
        &TDaten::RpmLeft,     &TDaten::RpmRight,    &TDaten::Bea,           &TDaten::Latitude,
        &TDaten::Longitude,   &TDaten::Heading,     &TDaten::WaypointX,     &TDaten::WaypointY,
        &TDaten::WaypointZ,   &TDaten::Wpn,         &TDaten::FuelPerMinute, &TDaten::BingoFuel};
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        if (!std::isfinite(record.*fields[i])) {
            std::fprintf(stderr, "field %zu is not finite (%s)\n", i,
                         imperial ? "imperial" : "metric");
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (bool imperial : {false, true}) {
        TDaten record;
        try {
            tavolir::ParseExportData(text, imperial, record);
        } catch (const tavolir::EFloatError&) {
            // Overflow or an integer out of range: the sample is dropped.
        }
        CheckFinite(record, imperial);
        // A second sample on top of the first, as the live record sees it.
        try {
            tavolir::ParseExportData(text, imperial, record);
        } catch (const tavolir::EFloatError&) {
        }
        CheckFinite(record, imperial);
    }
    return 0;
}
