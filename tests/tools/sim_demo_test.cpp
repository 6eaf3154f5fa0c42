// The demo flight of tavolir-sim, read back through Tavolir's own parser and navigation.
#include "demo_flight.hpp"
#include "engine/engine_state.hpp"
#include "navigation/geodesy.hpp"
#include "navigation/tables.hpp"
#include "sample_sender.hpp"
#include "telemetry/parser.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tavolir {
namespace {

// Samples per second. Together with IndexAt it turns flight times into the sample numbers that the
// flight expects.
constexpr double Rate = 20;

std::uint64_t IndexAt(double seconds) {
    // The cast drops the fraction, giving the last sample at or before that time, with steps of
    // 1/20 second.
    return static_cast<std::uint64_t>(seconds * Rate);
}

TDaten Parse(const std::string& text) {
    // A fresh record for each sample, so no value can be carried over from an earlier one; false
    // selects metric units.
    TDaten daten;
    ParseExportData(text, false, daten);
    return daten;
}

int FailureCount(const TDaten& daten) {
    // Starts at 1 because Failures[0] is the master warning, which is compared with this count and
    // must not be part of it.
    int count = 0;
    for (int i = 1; i <= 16; ++i)
        count += daten.Failures[i];
    return count;
}

// The "key=value" pairs after the marker, split at ";".
std::vector<std::pair<std::string, std::string>> Pairs(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> pairs;
    // Starts behind the marker without checking that it is there, so callers have to test for the
    // marker first. A ";" at the very end yields no empty pair, because the loop stops when the
    // position reaches the text size.
    std::size_t at = ExportMarker.size();
    while (at < text.size()) {
        std::size_t end = text.find(';', at);
        std::string pair = text.substr(at, end - at);
        std::size_t equals = pair.find('=');
        // The "=" stays with the key, as in ExportKeys. A piece without "=" gets an empty key,
        // since npos + 1 is 0, and so fails the comparison with the expected key.
        pairs.emplace_back(pair.substr(0, equals + 1), pair.substr(equals + 1));
        // Without this the next position would wrap round to 0 and the loop would start again from
        // the beginning of the text.
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return pairs;
}

TEST(DemoFlight, EverySampleHasTheMarkerAndAllKeysInOrderWithValuesOfTheirKind) {
    TDemoFlight flight;
    const double leg = flight.LegSeconds();
    // Standing, rolling, climbing, cruising, descending, parked; the way back; a long run.
    for (double seconds : {0.0, 25.0, 60.0, 270.0, 600.0, leg - 400, leg - 40, leg - 1, leg + 5,
                           leg + 300, 2 * leg + 30, 36000.0}) {
        SCOPED_TRACE("at " + std::to_string(seconds) + " s");
        std::string text = flight.Sample(IndexAt(seconds), Rate);
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        ASSERT_EQ(text.rfind(ExportMarker, 0), 0u);
        ASSERT_EQ(text.back(), ';');
        auto pairs = Pairs(text);
        // Must stop the test on a mismatch, because the loop below uses the same index for both
        // lists.
        ASSERT_EQ(pairs.size(), ExportKeys.size());
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            SCOPED_TRACE(pairs[i].first + pairs[i].second);
            EXPECT_EQ(pairs[i].first, ExportKeys[i]);
            const std::string& value = pairs[i].second;
            Extended number;
            // Positions follow the key table: 14 to 16 are the three texts (mode, submode,
            // autopilot mode), 24 and above are the flags, and the others are numbers.
            if (i >= 24)
                EXPECT_TRUE(value == "0" || value == "1");
            else if (i >= 14 && i <= 16)
                EXPECT_FALSE(value.empty());
            else
                EXPECT_TRUE(TryParseNumber(value, number));
        }

        TDaten daten = Parse(text);
        EXPECT_GE(daten.Latitude, 42.8);
        EXPECT_LE(daten.Latitude, 45.1);
        EXPECT_LE(daten.Longitude, -37.3); // stored negated: east of 37.3° E
        EXPECT_GE(daten.Longitude, -40.0);
        EXPECT_GE(daten.Heading, 0);
        EXPECT_LT(daten.Heading, 360);
        EXPECT_GE(daten.AltitudeAgl, 0);
        EXPECT_LE(daten.AltitudeMsl, 6000);
        EXPECT_GT(daten.FuelInternal, 0);
        EXPECT_EQ(daten.StartTime, TDemoFlight::MissionStart);
        // The cast cuts off the fraction, just as the parser does with tsec.
        EXPECT_EQ(daten.ElapsedTime, static_cast<std::int32_t>(seconds));
    }
}

TEST(DemoFlight, FliesTheGreatCircleToTheDestinationAndBack) {
    TDemoFlight flight;
    const double leg = flight.LegSeconds();
    const auto& anapa = AirFields[TDemoFlight::DefaultFrom];
    const auto& sochi = AirFields[TDemoFlight::DefaultTo];
    for (int way = 0; way < 2; ++way) {
        const auto& from = way == 0 ? anapa : sochi;
        const auto& to = way == 0 ? sochi : anapa;
        SCOPED_TRACE(std::string("to ") + std::string(to.Name));
        // Starts at the full distance between the airfields, so that even the first sample may not
        // be further away than that.
        Extended previous =
            GreatCircleDistance(from.Latitude, from.Longitude, to.Latitude, to.Longitude);
        bool climbed = false;
        for (double t = 10; t < leg; t += 10) {
            TDaten daten = Parse(flight.Sample(IndexAt(way * leg + t), Rate));
            Extended left =
                GreatCircleDistance(daten.Latitude, daten.Longitude, to.Latitude, to.Longitude);
            // The distance left must not grow; one metre of slack covers standing still and
            // rounding in the sent values.
            EXPECT_LE(left, previous + 1) << "at " << t << " s";
            previous = left;
            // Metric speeds are parsed into km/h, so this leaves out standing and slow rolling,
            // and with them the heading check.
            if (daten.Tas > 100) {
                // The heading flown is Tavolir's course to the destination, which
                // Tavolir gives 2 degrees less than the true course.
                Extended course =
                    GreatCircleCourse(daten.Latitude, daten.Longitude, to.Latitude, to.Longitude);
                EXPECT_NEAR(static_cast<double>(daten.Heading - 2), static_cast<double>(course),
                            0.1)
                    << "at " << t << " s";
                EXPECT_LT(daten.Ias, daten.Tas * 3.6 + 0.01);
            }
            // Latches once the cruise height has been seen, since the altitude is low again by the
            // end of the leg.
            climbed = climbed || daten.AltitudeMsl > 5000;
        }
        EXPECT_TRUE(climbed);
        EXPECT_LT(previous, 100); // metres: parked at the destination
    }
}

TEST(DemoFlight, TwoFailuresAppearAndOneClearsInEveryLeg) {
    TDemoFlight flight;
    const double leg = flight.LegSeconds();
    for (int way = 0; way < 2; ++way) {
        std::vector<int> steps; // the failure count each time it changes
        // No count can be -1, so the first sample of a leg is recorded as a change too.
        int last = -1;
        for (double t = 1; t < leg; t += 1) {
            TDaten daten = Parse(flight.Sample(IndexAt(way * leg + t), Rate));
            int count = FailureCount(daten);
            EXPECT_EQ(daten.Failures[0], count > 0) << "master warning at " << t << " s";
            if (count != last) steps.push_back(count);
            last = count;
        }
        // One failure is still set when a leg ends. As the second leg must begin with 0 again,
        // that failure has to be gone by its first second.
        EXPECT_EQ(steps, (std::vector<int>{0, 1, 2, 1})) << "leg " << way;
    }
}

TEST(DemoFlight, FuelBurnsDropTankFirstAndTimeFollowsTheSampleCount) {
    TDemoFlight flight;
    // Larger than any fuel load in the flight, so the first sample passes both comparisons.
    Extended previousTotal = 1e9, previousExternal = 1e9;
    std::vector<std::string> modes;
    for (double t = 0; t < flight.LegSeconds(); t += 5) {
        TDaten daten = Parse(flight.Sample(IndexAt(t), Rate));
        Extended total = daten.FuelInternal + daten.FuelExternal;
        // Strictly less: fuel has to burn in every 5-second step, standing on the ground included.
        EXPECT_LT(total, previousTotal) << "at " << t << " s";
        EXPECT_LE(daten.FuelExternal, previousExternal);
        if (daten.FuelExternal > 0) {
            // As long as the external tank holds anything, the internal fuel must stay at its full
            // 3000.
            EXPECT_EQ(daten.FuelInternal, 3000);
        }
        previousTotal = total;
        previousExternal = daten.FuelExternal;
        if (modes.empty() || modes.back() != daten.AutopilotMode)
            modes.push_back(daten.AutopilotMode);
    }
    EXPECT_EQ(previousExternal, 0);
    // Each mode is listed once per change, under the names the parser stores, so "Follow Rou."
    // stands for FOLLOW_ROUTE in the sample.
    EXPECT_EQ(modes, (std::vector<std::string>{"OFF", "Horizon", "Baro", "Follow Rou.", "OFF"}));

    // The clock is the sample number over the rate, whatever the rate.
    EXPECT_EQ(flight.Sample(600, 20), flight.Sample(1200, 40));
    // 600 / 20, 1200 / 40 and 30 / 1 are all 30 seconds. Asking the same flight again also shows
    // that a sample does not depend on earlier calls.
    EXPECT_EQ(flight.Sample(600, 20), flight.Sample(30, 1));
}

// At the rate the sender uses unless told otherwise, Tavolir's fuel flow (the change
// over two sample intervals times 60) is the demo's real burn per minute: the flow,
// the bingo fuel and its warning are only true at 2 samples a second.
TEST(DemoFlight, AtTheDefaultRateTheFuelFlowIsTheRealBurnPerMinute) {
    const double rate = TSenderOptions{}.Rate;
    TDemoFlight flight;
    // Climb (2.2 kg/s) and cruise (0.75 kg/s), away from the phases' ends.
    for (double seconds : {150.0, 600.0}) {
        SCOPED_TRACE("at " + std::to_string(seconds) + " s");
        TEngineState state;
        const auto last = static_cast<std::uint64_t>(seconds * rate);
        for (std::uint64_t n = last - 2; n <= last; ++n) {
            ParseExportData(flight.Sample(n, rate), false, state.Daten);
            state.UpdateFuelFlow();
        }
        auto total = [&](double t) {
            TDemoValues v = flight.At(t);
            return v.FuelInternal + v.FuelExternal;
        };
        const double burnPerMinute = (total(seconds - 1) - total(seconds)) * 60;
        // The totals are sent to 0.1 kg: the flow is good to 0.1 kg times 60.
        EXPECT_NEAR(static_cast<double>(state.Daten.FuelPerMinute), burnPerMinute, 6.1);
    }
}

} // namespace
} // namespace tavolir
