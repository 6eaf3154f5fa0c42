// libFuzzer target: any received text through the parser, in both unit systems.
// A record field that is not finite afterwards is a fault: the pages would show
// it or the navigation would compute with it.
// The input's lines are also samples one after the other, each parsed with the
// memo of those before and afresh: the two records must be the same, bit for
// bit, and so must the error. A line with the marker is the text after it; any
// other line changes the text before it in place, three bytes at a time (two
// for where, one for what), so that texts of the same length follow each other.
#include "telemetry/parser.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using tavolir::Extended;
using tavolir::TDaten;

const Extended TDaten::*const NumberFields[] = {
    &TDaten::AltitudeMsl, &TDaten::AltitudeAgl, &TDaten::Mbr,           &TDaten::VerticalSpeed,
    &TDaten::Ias,         &TDaten::Tas,         &TDaten::FuelInternal,  &TDaten::FuelExternal,
    &TDaten::RpmLeft,     &TDaten::RpmRight,    &TDaten::Bea,           &TDaten::Latitude,
    &TDaten::Longitude,   &TDaten::Heading,     &TDaten::WaypointX,     &TDaten::WaypointY,
    &TDaten::WaypointZ,   &TDaten::Wpn,         &TDaten::FuelPerMinute, &TDaten::BingoFuel};

void CheckFinite(const TDaten& record, bool imperial) {
    for (std::size_t i = 0; i < std::size(NumberFields); ++i) {
        if (!std::isfinite(record.*NumberFields[i])) {
            std::fprintf(stderr, "field %zu is not finite (%s)\n", i,
                         imperial ? "imperial" : "metric");
            std::abort();
        }
    }
}

// Parses text with the memo and afresh; aborts where the two differ.
struct TSideBySide {
    tavolir::TSampleMemo Memo;
    TDaten Remembering, Afresh;

    void Parse(std::string_view text, bool imperial) {
        bool raised = false, expectRaised = false;
        try {
            tavolir::ParseExportPairs(text, imperial, Remembering, Memo);
        } catch (const tavolir::EFloatError&) {
            raised = true;
        }
        try {
            tavolir::ParseExportPairs(text, imperial, Afresh);
        } catch (const tavolir::EFloatError&) {
            expectRaised = true;
        }
        bool same = raised == expectRaised && Remembering == Afresh;
        for (const auto field : NumberFields) // by the bytes: -0 is not 0
            same = same && std::memcmp(&(Remembering.*field), &(Afresh.*field), 10) == 0;
        if (!same) {
            std::fprintf(stderr, "with the memo not as afresh (%s): %.*s\n",
                         imperial ? "imperial" : "metric", static_cast<int>(text.size()),
                         text.data());
            std::abort();
        }
    }
};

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

    TSideBySide metric, imperial;
    std::string sample;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        if (start == 0 || line.starts_with(tavolir::ExportMarker)) {
            sample.assign(line.starts_with(tavolir::ExportMarker)
                              ? line.substr(tavolir::ExportMarker.size())
                              : line);
        } else if (!sample.empty()) {
            for (std::size_t i = 0; i + 3 <= line.size(); i += 3) {
                const std::size_t at = (static_cast<unsigned char>(line[i]) << 8 |
                                        static_cast<unsigned char>(line[i + 1])) %
                                       sample.size();
                sample[at] = line[i + 2];
            }
        }
        metric.Parse(sample, false);
        imperial.Parse(sample, true);
        start = end + 1;
    }
    return 0;
}
