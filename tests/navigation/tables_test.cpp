/*
 * Guards the built-in airfield and bullseye tables and the conversion from degrees, minutes and
 * seconds that feeds them. Longitudes are stored negated, East being negative, so an input of 30
 * degrees East ends up as -30. The bullseye inputs rewrite row 0 of the engine state's own copy,
 * while the other rows keep their starting values.
 */
#include "navigation/tables.hpp"

#include "engine/engine_state.hpp"
#include "navigation/geodesy.hpp"
#include "support/extended_testing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace tavolir {
namespace {

using test::WithinUlps;

TEST(AirFields, TableShape) {
    ASSERT_EQ(AirFields.size(), 21u);
    EXPECT_TRUE(
        std::is_sorted(AirFields.begin(), AirFields.end(),
                       [](const TAirField& a, const TAirField& b) { return a.Name < b.Name; }));
    for (const TAirField& field : AirFields) {
        SCOPED_TRACE(field.Name);
        // On the map: 42 to 46 degrees North, 33 to 42 degrees East (stored negated).
        EXPECT_GT(field.Latitude, 42);
        EXPECT_LT(field.Latitude, 46);
        EXPECT_LT(field.Longitude, -33);
        EXPECT_GT(field.Longitude, -42);
        EXPECT_EQ(field.Icao.size(), 4u);
        // The cast matters because isupper is undefined for a negative char other than EOF.
        EXPECT_TRUE(std::all_of(field.Icao.begin(), field.Icao.end(), [](char c) {
            return std::isupper(static_cast<unsigned char>(c));
        }));
        EXPECT_NE(field.Runway.find(" / "), std::string_view::npos);
        EXPECT_GT(field.Level, 0);
    }
}

// Rows are looked up by index here, while the table is kept sorted by name, so adding an airfield
// shifts every row after it. Rows 0 and 16 carry the same Icao, which means that it can't serve as
// a unique key.
TEST(AirFields, RowsTheSpecialCasesDependOn) {
    EXPECT_EQ(AirFields[0].Name, "Anapa");
    EXPECT_EQ(AirFields[0].Longitude, -37.35503L); // the extended nearest to the decimal
    EXPECT_EQ(AirFields[0].Latitude, 44.999158L);
    EXPECT_EQ(AirFields[0].Icao, "URKA");
    EXPECT_EQ(AirFields[16].Icao, "URKA");
    EXPECT_EQ(AirFields[19].Ils, "062");
    EXPECT_EQ(AirFields[15].Ils, "058 / 338");
    EXPECT_EQ(AirFields[15].Runway, "06 / 24");
    EXPECT_EQ(AirFields[10].Runway, "05L / 23R");
    EXPECT_EQ(AirFields[13].Level, 180);
    EXPECT_EQ(AirFields[20].Name, "Sukhumi");
    EXPECT_EQ(FormatDMS(AirFields[0].Longitude), "37\xB0 21' 18''");
}

TEST(Bullseyes, StartValues) {
    const auto rows = InitialBullseyes();
    EXPECT_EQ(rows[0].Name, "Bullseye");
    EXPECT_EQ(rows[0].Latitude, 45);
    EXPECT_EQ(rows[0].Longitude, -37);
    // Row 0 agrees with the inputs' defaults, 45 0' 0'' North and 37 0' 0'' East.
    EXPECT_EQ(rows[0].Latitude, DMSToDegrees(45, 0, 0));
    EXPECT_EQ(rows[0].Longitude, -DMSToDegrees(37, 0, 0));
    const char* names[] = {"Bullseye", "B-1", "B-2", "B-3", "B-4"};
    for (int i = 0; i < BullseyeCount; ++i)
        EXPECT_EQ(rows[i].Name, names[i]);
    EXPECT_EQ(rows[3].Latitude, 43.954522L);
    EXPECT_EQ(rows[3].Longitude, -39.914411L);

    // A newly made engine state has to start with the same rows, or the first positions shown
    // would differ from the table.
    const TEngineState state;
    for (int i = 0; i < BullseyeCount; ++i) {
        EXPECT_EQ(state.Bullseyes[i].Name, rows[i].Name);
        EXPECT_EQ(state.Bullseyes[i].Latitude, rows[i].Latitude);
        EXPECT_EQ(state.Bullseyes[i].Longitude, rows[i].Longitude);
    }
}

// The parts are simply added, each with its own sign: -1 degree and 30 minutes give -1 + 0.5 =
// -0.5, not -1.5, and 90 minutes carry over to make 10 degrees 11.5.
TEST(DMSToDegrees, NoRangeCheckNoRounding) {
    struct Row {
        std::int32_t d, m, s;
        Extended degrees; // exact arithmetic
    };
    const Row rows[] = {
        {47, 59, 59, 47.99972222222222222222222L},
        {30, 0, 0, 30},
        {0, 30, 0, 0.5L},
        {0, 0, 36, 0.01L},
        {-1, 30, 0, -0.5L},
        {10, 90, 0, 11.5L},
        {44, 59, 59, 44.99972222222222222222222L},
    };
    // Sixtieths have no exact binary form, so a difference of two units in the last place is
    // allowed.
    for (const Row& row : rows)
        EXPECT_TRUE(WithinUlps(DMSToDegrees(row.d, row.m, row.s), row.degrees, 2))
            << row.d << " " << row.m << " " << row.s;
}

TEST(BullseyeInputs, WriteRowZeroFromAllThreeInputs) {
    TEngineState state;
    const auto start = InitialBullseyes();

    // North and East each write one coordinate and leave the other alone, hence the check of the
    // untouched one after each change.
    state.BullseyeNorthChange(47, 59, 59);
    EXPECT_EQ(state.Bullseyes[0].Latitude, DMSToDegrees(47, 59, 59));
    EXPECT_EQ(state.Bullseyes[0].Longitude, -37);

    state.BullseyeEastChange(30, 0, 0);
    EXPECT_EQ(state.Bullseyes[0].Longitude, -30);

    // A change of the seconds alone recomputes the whole longitude.
    state.BullseyeEastChange(30, 0, 36);
    // 36 seconds are 0.01 degrees, giving -30.01. The degrees have to be passed again, as each
    // call builds the value from its three arguments.
    EXPECT_TRUE(WithinUlps(state.Bullseyes[0].Longitude, -30.01L, 2));
    EXPECT_EQ(state.Bullseyes[0].Latitude, DMSToDegrees(47, 59, 59));
    EXPECT_EQ(state.Bullseyes[0].Name, "Bullseye");

    for (int i = 1; i < BullseyeCount; ++i) {
        EXPECT_EQ(state.Bullseyes[i].Latitude, start[i].Latitude);
        EXPECT_EQ(state.Bullseyes[i].Longitude, start[i].Longitude);
    }
    // Each state object has its own row 0.
    EXPECT_EQ(TEngineState().Bullseyes[0].Latitude, 45);
}

} // namespace
} // namespace tavolir
