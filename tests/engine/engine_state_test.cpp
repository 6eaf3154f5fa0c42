// The fuel values the engine keeps: flow from the last three totals, bingo fuel.
#include "engine/engine_state.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tavolir {
namespace {

TEST(UpdateFuelFlow, FlowOverTwoIntervalsOnceTheOldestTotalIsPositive) {
    struct Step {
        Extended internal, external;
        Extended perMinute; // expected after the step
    };
    const Step steps[] = {
        {4000, 1000, 7},                       // zero history: the flow keeps its value
        {3990, 1000, 7},   {3980, 1000, 1200}, // (5000 - 4980) * 60
        {4000, 995, -300},                     // refuelling: (4990 - 4995) * 60
        {4980, 0, 0},                          // (4980 - 4980) * 60
    };
    TEngineState state;
    state.Daten.FuelPerMinute = 7;
    for (const Step& step : steps) {
        state.Daten.FuelInternal = step.internal;
        state.Daten.FuelExternal = step.external;
        state.UpdateFuelFlow();
        EXPECT_EQ(state.Daten.FuelPerMinute, step.perMinute)
            << static_cast<double>(step.internal + step.external);
    }
    EXPECT_EQ(state.FuelHistory[0], 4980);
    EXPECT_EQ(state.FuelHistory[1], 4995);
    EXPECT_EQ(state.FuelHistory[2], 4980);
}

TEST(UpdateFuelFlow, NonPositiveOldestTotalKeepsTheFlow) {
    TEngineState state;
    state.Daten.FuelPerMinute = 5;
    for (Extended total : {-10.0L, 0.0L, 100.0L, 90.0L}) {
        state.Daten.FuelInternal = total;
        state.UpdateFuelFlow();
    }
    // The oldest totals were -10 and 0: never positive.
    EXPECT_EQ(state.Daten.FuelPerMinute, 5);
    state.Daten.FuelInternal = 70;
    state.UpdateFuelFlow();
    EXPECT_EQ(state.Daten.FuelPerMinute, 1800); // (100 - 70) * 60
}

TEST(ComputeBingoFuel, NextWholeStepAboveTheNeed) {
    struct Row {
        bool imperial;
        Extended distance, tas, perMinute;
        Extended bingo;
    };
    const Row rows[] = {
        {false, 100, 600, 30, 350}, // need 330 kg
        {true, 54, 324, 66, 800},   // need 726 lb
        {false, 100, 600, 50, 600}, // need exactly 550: still a full step more
        {false, 100, 600, 0, 50},      {true, 100, 600, 0, 100},    {false, 0, 600, 30, 50},
        {false, 100, 0, 30, 0},                                     // no airspeed
        {true, 100, -5, 30, 0},        {false, 100, 600, -12, -50}, // need -132 truncates toward
                                                                    // zero
        {true, 100, 600, -100, -1000}, // need -1100: -11 steps, plus one
    };
    for (const Row& row : rows) {
        TEngineState state;
        state.Imperial = row.imperial;
        state.Daten.Tas = row.tas;
        state.Daten.FuelPerMinute = row.perMinute;
        state.Daten.BingoFuel = 12345;
        state.ComputeBingoFuel(row.distance);
        EXPECT_EQ(state.Daten.BingoFuel, row.bingo)
            << row.imperial << " " << static_cast<double>(row.distance) << " "
            << static_cast<double>(row.tas) << " " << static_cast<double>(row.perMinute);
    }
}

TEST(ComputeBingoFuel, AbsurdNeedIsAFloatError) {
    struct Row {
        Extended distance, perMinute;
    };
    const Row rows[] = {
        {1e19L, 1},  // n fits in 64 bits, (n + 1) * 50 does not
        {1e19L, -1}, // the same below
        {1e30L, 1},  // n itself beyond 64 bits
        {std::numeric_limits<Extended>::infinity(), 1},
        {std::numeric_limits<Extended>::quiet_NaN(), 1},
        {std::numeric_limits<Extended>::max(), 1e10L}, // overflows the extended range
    };
    for (const Row& row : rows) {
        TEngineState state;
        state.Daten.Tas = 60;
        state.Daten.FuelPerMinute = row.perMinute;
        state.Daten.BingoFuel = 12345;
        EXPECT_THROW(state.ComputeBingoFuel(row.distance), EFloatError)
            << static_cast<double>(row.distance);
        EXPECT_EQ(state.Daten.BingoFuel, 12345);
    }
    // A need of 8.8e18 still fits: 1.76e17 + 1 steps of 50.
    TEngineState state;
    state.Daten.Tas = 60;
    state.Daten.FuelPerMinute = 1;
    state.ComputeBingoFuel(8e18L);
    EXPECT_EQ(state.Daten.BingoFuel, 8.8e18L + 50);
}

} // namespace
} // namespace tavolir
