// Parsing with the memo of the samples before against parsing afresh: for
// every text after every other, the same record bit for bit and the same error.
#include "telemetry/parser.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace tavolir {
namespace {

// The demo flight's samples, each the text after its marker.
std::vector<std::string> DemoSamples() {
    std::ifstream in(std::string(TAVOLIR_TEST_FIXTURES) + "/demo_flight.txt");
    std::vector<std::string> samples;
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(ExportMarker)) samples.push_back(line.substr(ExportMarker.size()));
    return samples;
}

// Where two records differ, by field; empty where they do not (an extended by
// its bytes: -0 is not 0).
std::string Difference(const TDaten& a, const TDaten& b) {
    const std::pair<const char*, Extended TDaten::*> numbers[] = {
        {"AltitudeMsl", &TDaten::AltitudeMsl},
        {"AltitudeAgl", &TDaten::AltitudeAgl},
        {"Mbr", &TDaten::Mbr},
        {"VerticalSpeed", &TDaten::VerticalSpeed},
        {"Ias", &TDaten::Ias},
        {"Tas", &TDaten::Tas},
        {"FuelInternal", &TDaten::FuelInternal},
        {"FuelExternal", &TDaten::FuelExternal},
        {"RpmLeft", &TDaten::RpmLeft},
        {"RpmRight", &TDaten::RpmRight},
        {"Bea", &TDaten::Bea},
        {"Latitude", &TDaten::Latitude},
        {"Longitude", &TDaten::Longitude},
        {"Heading", &TDaten::Heading},
        {"WaypointX", &TDaten::WaypointX},
        {"WaypointY", &TDaten::WaypointY},
        {"WaypointZ", &TDaten::WaypointZ},
        {"Wpn", &TDaten::Wpn},
        {"FuelPerMinute", &TDaten::FuelPerMinute},
        {"BingoFuel", &TDaten::BingoFuel}};
    std::string difference;
    for (const auto& [name, field] : numbers)
        if (std::memcmp(&(a.*field), &(b.*field), 10) != 0) difference += std::string(name) + " ";
    if (difference.empty() && !(a == b)) difference = "a text, an integer or a flag";
    return difference;
}

// One record parsed with the memo, one afresh, side by side.
struct TSideBySide {
    TSampleMemo Memo;
    TDaten Remembering, Afresh;

    void Parse(const std::string& text, bool imperial) {
        bool raised = false, expectRaised = false;
        try {
            ParseExportPairs(text, imperial, Remembering, Memo);
        } catch (const EFloatError&) {
            raised = true;
        }
        try {
            ParseExportPairs(text, imperial, Afresh);
        } catch (const EFloatError&) {
            expectRaised = true;
        }
        ASSERT_EQ(raised, expectRaised) << (imperial ? "imperial: " : "metric: ") << text;
        ASSERT_EQ(Difference(Remembering, Afresh), "")
            << (imperial ? "imperial: " : "metric: ") << text;
    }

    // What the engine does to the record between samples, to both.
    template <class TChange> void Change(TChange&& change) {
        change(Remembering);
        change(Afresh);
    }
};

std::string With(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Texts of the same length one after the other, the last one's values moved
// in every way the layout allows and some it does not.
TEST(SampleMemo, TrickySuccessorsParseAsAfresh) {
    const std::string demo = DemoSamples().at(0);
    // The demo's first sample with the autopilot in a mode that has a short name.
    const std::string base = With(demo, "acs=OFF;", "acs=HORIZON_HOLD;");
    struct TCase {
        const char* Name;
        std::string Before, After;
    };
    const TCase cases[] = {
        {"digits", base,
         With(With(With(base, "asl=45.0", "asl=46.1"), "lat=44.999158", "lat=44.999160"),
              "tsec=0.00", "tsec=0.05")},
        {"every digit of a value", base, With(base, "ias=0.00", "ias=9.99")},
        {"a minus becomes a digit", base, With(base, "wpx=-172775.7", "wpx=1172775.7")},
        {"a digit becomes a minus", With(base, "wpx=-172775.7", "wpx=1172775.7"), base},
        {"the point moves", base, With(base, "tke=800.0", "tke=8000.")},
        {"the point goes", base, With(base, "tke=800.0", "tke=80000")},
        {"no number, then one", With(base, "ias=0.00", "ias=0.x0"), base},
        {"no number after one", base, With(base, "ias=0.00", "ias=0.x0")},
        {"an exponent", base, With(base, "tki=3000.0", "tki=3.00e3")},
        {"leading spaces", base, With(base, "mbr=0.000", "mbr=  0.0")},
        {"nineteen digits", With(base, "lat=44.999158", "lat=1999999999999999999"),
         With(base, "lat=44.999158", "lat=9999999999999999999")},
        {"nineteen digits down", With(base, "lat=44.999158", "lat=9999999999999999999"),
         With(base, "lat=44.999158", "lat=0000000000000000001")},
        {"twenty digits", With(base, "lat=44.999158", "lat=12345678901234567890"),
         With(base, "lat=44.999158", "lat=12345678901234567891")},
        {"a negative zero", base, With(base, "bea=0.0000", "bea=-.0000")},
        {"a lone point", base, With(base, "bea=0.0000", "bea=.     ")},
        {"a \";\" in a value", base, With(base, "asl=45.0", "asl=4;.0")},
        {"a \"=\" in a value", base, With(base, "asl=45.0", "asl=4=.0")},
        {"a key in a value", base, With(base, "sub=TAKEOFF", "sub=wpt=123")},
        {"a \";\" moves", base, With(base, "asl=45.0;agl=0.0", "asl=5.0;agl=10.0")},
        {"a key changes", base, With(base, "agl=", "agx=")},
        {"a key becomes another", base, With(base, "lat=44.999158;lon=", "lon=44.999158;lat=")},
        {"two keys swap", base,
         With(base, "lat=44.999158;lon=37.355030;", "lon=37.355030;lat=44.999158;")},
        {"a text changes", base, With(base, "mod=NAV", "mod=XYZ")},
        {"a short name for another", base, With(base, "acs=HORIZON_HOLD", "acs=FOLLOW_ROUTE")},
        {"a short name for none", base, With(base, "acs=HORIZON_HOLD", "acs=HORIZON_HOLX")},
        {"a flag set", base, With(base, "mawa=0", "mawa=1")},
        {"the last flag set", base, With(base, "fcan=0", "fcan=1")},
        {"a flag neither", With(base, "fgea=0", "fgea=1"), With(base, "fgea=0", "fgea=x")},
        {"a flag's \";\"", base, With(base, "fgea=0", "fgea=;")},
        // An earlier value changed too: stored before the error.
        {"an overflow part-way", With(base, "wpy=30.0", "wpy=3.0e0000000"),
         With(With(base, "wpy=30.0", "wpy=3.0e4932000"), "asl=45.0", "asl=46.0")},
        {"an overflow converted", With(base, "wpy=30.0", "wpy=1.0e4932"),
         With(With(base, "wpy=30.0", "wpy=1.1e4932"), "asl=45.0", "asl=46.0")},
        {"an integer out of range", base,
         With(With(base, "tsec=0.00", "tsec=9e99"), "asl=45.0", "asl=46.0")},
        {"the waypoint", base, With(base, "wpt=0", "wpt=9")},
        {"the time of day", base, With(base, "tstart=36000", "tstart=86399")},
        {"a byte after the last value", base + "\n", base + "x"},
        {"the last value ends the text", base.substr(0, base.size() - 1),
         With(base.substr(0, base.size() - 1), "fcan=0", "fcan=1")},
        {"a key again after the last", base + "asl=99.9;", base + "asl=99.8;"},
        {"the same text", base, base},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_EQ(c.Before.size(), c.After.size());
        TSideBySide both;
        for (bool imperial : {false, true}) {
            for (const std::string* text : {&c.Before, &c.After, &c.Before, &c.After})
                ASSERT_NO_FATAL_FAILURE(both.Parse(*text, imperial));
            // The engine clears the flags and the record's texts may change; the
            // next sample stores its own values all the same.
            both.Change([](TDaten& record) {
                for (bool& failure : record.Failures)
                    failure = false;
                record.Mode = "changed";
                record.Ias = 7;
                record.TimeOfDay.clear();
            });
            ASSERT_NO_FATAL_FAILURE(both.Parse(c.After, imperial));
            ASSERT_NO_FATAL_FAILURE(both.Parse(c.Before, imperial));
        }
    }
}

// The demo flight sample after sample, its texts changed as a sender or the
// line could change them: digits (the same length, as from one sample to the
// next), digits added or taken away, keys swapped, ";" or "=" or other bytes
// put in; the units switched now and then, and the record changed between.
TEST(SampleMemo, MutatedDemoFlightParsesAsAfresh) {
    const std::vector<std::string> demo = DemoSamples();
    ASSERT_GE(demo.size(), 100u);
    std::mt19937 random(3107);
    auto pick = [&](std::size_t count) { return static_cast<std::size_t>(random() % count); };
    auto digitAt = [&](const std::string& text) -> std::size_t {
        for (int tries = 0; tries < 50; ++tries) {
            const std::size_t at = pick(text.size());
            if (text[at] >= '0' && text[at] <= '9') return at;
        }
        return std::string::npos;
    };
    TSideBySide both;
    std::string text = demo[0];
    std::size_t next = 1;
    bool imperial = false;
    for (int step = 0; step < 30000; ++step) {
        const std::size_t edits = pick(4);
        for (std::size_t e = 0; e < edits; ++e) {
            const std::size_t kind = pick(20);
            const std::size_t digit = digitAt(text);
            if (kind < 10 && digit != std::string::npos) {
                text[digit] = static_cast<char>('0' + pick(10));
            } else if (kind < 12 && digit != std::string::npos) {
                if (pick(2) == 0)
                    text.insert(digit, 1, static_cast<char>('0' + pick(10)));
                else
                    text.erase(digit, 1);
            } else if (kind < 14) {
                const std::string a(ExportKeys[pick(ExportKeys.size())]);
                const std::string b(ExportKeys[pick(ExportKeys.size())]);
                const std::size_t at = text.find(a);
                if (at != std::string::npos) text.replace(at, a.size(), b);
            } else if (kind < 17) {
                const char separator = pick(2) == 0 ? ';' : '=';
                if (pick(2) == 0)
                    text.insert(pick(text.size() + 1), 1, separator);
                else if (!text.empty())
                    text[pick(text.size())] = separator;
            } else if (!text.empty()) {
                static const std::string bytes = "0123456789-.e x;=1\n";
                text[pick(text.size())] = bytes[pick(bytes.size())];
            }
        }
        ASSERT_NO_FATAL_FAILURE(both.Parse(text, imperial)) << "step " << step;
        if (pick(3) == 0) text = demo[next++ % demo.size()];
        if (pick(500) == 0) imperial = !imperial;
        if (pick(50) == 0)
            both.Change([](TDaten& record) {
                record.Failures = {};
                record.AltitudeMsl = -1;
                record.AutopilotMode.clear();
            });
    }
}

} // namespace
} // namespace tavolir
