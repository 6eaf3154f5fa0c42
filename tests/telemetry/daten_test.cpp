/*
 * Checks the label texts that SetUnitLabels writes for each value of its flag, starting from a
 * record not yet set.
 */
#include "telemetry/daten.hpp"

#include <gtest/gtest.h>

namespace tavolir {
namespace {

TEST(SetUnitLabels, FollowsTheUnitSystemBothWays) {
    TUnitLabels labels;
    EXPECT_EQ(labels.UnitSpeed, ""); // empty until first set
    SetUnitLabels(labels, true);
    EXPECT_EQ(labels.UnitSpeed, "kts");
    EXPECT_EQ(labels.UnitVertSpeed, "ft/s");
    EXPECT_EQ(labels.UnitDistance, "nm");
    EXPECT_EQ(labels.UnitAltitude, "ft");
    EXPECT_EQ(labels.UnitMass, "lb");
    // The same record is reused, so a label this call left unchanged would still hold its earlier
    // text and fail below.
    SetUnitLabels(labels, false);
    EXPECT_EQ(labels.UnitSpeed, "km/h");
    EXPECT_EQ(labels.UnitVertSpeed, "m/s");
    EXPECT_EQ(labels.UnitDistance, "km");
    EXPECT_EQ(labels.UnitAltitude, "m");
    EXPECT_EQ(labels.UnitMass, "kg");
}

} // namespace
} // namespace tavolir
