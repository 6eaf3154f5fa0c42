// The fuel calculations on their own; tests/engine covers them through the
// engine's members over whole tables.
#include "navigation/fuel.hpp"
#include "support/float_errors.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tavolir::test {
namespace {

constexpr Extended Max = std::numeric_limits<Extended>::max();

TEST(FuelFlow, FromTheOldestAndNewestTotalOnceTheOldestIsPositive) {
    EXPECT_EQ(FuelFlow(5000, 4980, 7), 1200);
    EXPECT_EQ(FuelFlow(4990, 4995, 7), -300);
    EXPECT_EQ(FuelFlow(0, 4980, 7), 7);
    EXPECT_EQ(FuelFlow(-10, 4980, 7), 7);
    EXPECT_EQ(Raised([] { FuelFlow(Max, -Max, 0); }), "Overflow");
}

TEST(BingoFuel, ValuesInValueOut) {
    EXPECT_EQ(BingoFuel(100, 600, 30, false), 350);
    EXPECT_EQ(BingoFuel(54, 324, 66, true), 800);
    EXPECT_EQ(BingoFuel(100, 0, 30, false), 0);
    EXPECT_EQ(Raised([] { BingoFuel(1e30L, 60, 1, false); }), "InvalidOp");
    EXPECT_EQ(Raised([] { BingoFuel(Max, 0.5L, 1, false); }), "Overflow");
}

} // namespace
} // namespace tavolir::test
