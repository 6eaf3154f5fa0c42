// Comparing extended results with values written in decimal.
#pragma once

#include "ground/numbers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <limits>

namespace tavolir::test {

// Passes when Actual lies within Ulps units in the last place of Expected, so a
// decimal reference value (exact mathematics) can check an extended computation.
inline ::testing::AssertionResult WithinUlps(Extended actual, Extended expected, int ulps = 4) {
    const Extended magnitude = std::fabs(expected);
    const Extended unit =
        std::nextafter(magnitude, std::numeric_limits<Extended>::infinity()) - magnitude;
    if (std::fabs(actual - expected) <= ulps * unit) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << std::setprecision(22) << actual << " is not within "
                                         << ulps << " ulps of " << expected;
}

} // namespace tavolir::test
