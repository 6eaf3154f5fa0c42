#include "navigation/geodesy.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavolir {

namespace {

constexpr Extended HalfPi = 1.5707963267948966193L;
constexpr Extended TwoPi = 6.283185307179586477L;
constexpr Extended CourseOffset = 2; // degrees, subtracted from every course

Extended Radians(Extended degrees) {
    return CheckFinite((degrees * Pi) / 180);
}

// An arc-cosine argument can never truly leave [-1, 1], but rounding carries it
// just past on or next to the target's meridian. Its error is a few units in the
// last place of the terms, magnified by the division by `scale` (1 when nothing
// is divided): within that an argument is taken as +-1, so the course reads due
// north or south instead of failing. A farther excursion (within metres of the
// target, where the course has no meaning) stays an error, as before.
Extended ClampRounding(Extended x, Extended scale) {
    constexpr Extended Ulp = std::numeric_limits<Extended>::epsilon();
    constexpr Extended Farthest = 1e-6L;
    const Extended excess = std::fabs(x) - 1;
    if (!(excess > 0)) return x;
    const Extended allowed = std::min(4 * Ulp / (scale * scale), Farthest);
    if (excess > allowed) return x;
    return x > 0 ? 1 : -1;
}

// A target's latitude in radians with its sine and cosine: the target changes
// seldom, its own position with every sample. The last one is kept (per thread),
// found again only for the very same latitude (bit for bit: the sign of a zero
// counts), and computed exactly as the functions compute it.
struct TLatitude {
    Extended Degrees = 0;
    Extended Radians = 0;
    Extended Sin = 0;
    Extended Cos = 0;
    bool Known = false;
};

const TLatitude& TargetLatitude(Extended degrees) {
    thread_local TLatitude last;
    if (!last.Known || !(degrees == last.Degrees) ||
        std::signbit(degrees) != std::signbit(last.Degrees)) {
        const Extended radians = Radians(degrees);
        last = {degrees, radians, std::sin(radians), std::cos(radians), true};
    }
    return last;
}

} // namespace

Extended GreatCircleDistance(Extended FromLatitude, Extended FromLongitude, Extended ToLatitude,
                             Extended ToLongitude) {
    const Extended phi1 = Radians(FromLatitude);
    const Extended lambda1 = Radians(FromLongitude);
    const Extended phi2 = Radians(ToLatitude);
    const Extended lambda2 = Radians(ToLongitude);

    // Haversine; the central angle as 4 atan(l / (sqrt(1 - l^2) + 1)) = 2 asin l.
    const Extended s = std::sin((phi1 - phi2) / 2);
    const Extended t = std::sin((lambda1 - lambda2) / 2);
    const Extended a = s * s;
    const Extended b = t * t;
    const Extended h = a + (std::cos(phi1) * std::cos(phi2)) * b;
    const Extended l = CheckedSqrt(h);
    const Extended c = 4 * std::atan(CheckedDiv(l, CheckedSqrt(1 - l * l) + 1));
    // Minutes of arc, kilometres, metres.
    return CheckFinite(((((c * 180) * 60) / Pi) * KmPerNauticalMile) * 1000);
}

Extended GreatCircleCourse(Extended FromLatitude, Extended FromLongitude, Extended ToLatitude,
                           Extended ToLongitude) {
    const Extended phi1 = Radians(FromLatitude);
    const Extended lambda1 = Radians(FromLongitude);
    const Extended phi2 = Radians(ToLatitude);
    const Extended lambda2 = Radians(ToLongitude);

    const Extended d = CheckedArcCos(
        ClampRounding(std::sin(phi1) * std::sin(phi2) +
                          (std::cos(phi1) * std::cos(phi2)) * std::cos(lambda1 - lambda2),
                      1));
    Extended raw;
    if (d == 0) {
        raw = TwoPi;
    } else if (phi1 == -HalfPi) { // own position at the south pole
        raw = TwoPi;
    } else if (phi1 == HalfPi) { // own position at the north pole
        raw = Pi;
    } else {
        const Extended divisor = std::cos(phi1) * std::sin(d);
        const Extended x = ClampRounding(
            CheckedDiv(std::sin(phi2) - std::sin(phi1) * std::cos(d), divisor), divisor);
        // With east-negative longitudes a negative sine means the target lies east.
        raw = std::sin(lambda2 - lambda1) >= 0 ? TwoPi - CheckedArcCos(x) : CheckedArcCos(x);
    }
    Extended course = (raw * 180) / Pi - CourseOffset;
    if (course < 0) course += 360;
    return course;
}

TCourseAndDistance GreatCircleCourseAndDistance(Extended FromLatitude, Extended FromLongitude,
                                                Extended ToLatitude, Extended ToLongitude) {
    const Extended phi1 = Radians(FromLatitude);
    const Extended lambda1 = Radians(FromLongitude);
    const TLatitude& target = TargetLatitude(ToLatitude);
    const Extended phi2 = target.Radians;
    const Extended lambda2 = Radians(ToLongitude);
    const Extended sinPhi1 = std::sin(phi1);
    const Extended cosPhi1 = std::cos(phi1);
    const Extended sinPhi2 = target.Sin;
    const Extended cosPhi2 = target.Cos;

    // As GreatCircleCourse.
    const Extended d = CheckedArcCos(
        ClampRounding(sinPhi1 * sinPhi2 + (cosPhi1 * cosPhi2) * std::cos(lambda1 - lambda2), 1));
    Extended raw;
    if (d == 0) {
        raw = TwoPi;
    } else if (phi1 == -HalfPi) {
        raw = TwoPi;
    } else if (phi1 == HalfPi) {
        raw = Pi;
    } else {
        const Extended divisor = cosPhi1 * std::sin(d);
        const Extended x =
            ClampRounding(CheckedDiv(sinPhi2 - sinPhi1 * std::cos(d), divisor), divisor);
        raw = std::sin(lambda2 - lambda1) >= 0 ? TwoPi - CheckedArcCos(x) : CheckedArcCos(x);
    }
    Extended course = (raw * 180) / Pi - CourseOffset;
    if (course < 0) course += 360;

    // As GreatCircleDistance.
    const Extended s = std::sin((phi1 - phi2) / 2);
    const Extended t = std::sin((lambda1 - lambda2) / 2);
    const Extended a = s * s;
    const Extended b = t * t;
    const Extended h = a + (cosPhi1 * cosPhi2) * b;
    const Extended l = CheckedSqrt(h);
    const Extended c = 4 * std::atan(CheckedDiv(l, CheckedSqrt(1 - l * l) + 1));
    return {course, CheckFinite(((((c * 180) * 60) / Pi) * KmPerNauticalMile) * 1000)};
}

std::string FormatDMS(Extended Degrees) {
    const Extended v = std::fabs(CheckFinite(Degrees));
    const std::int64_t d = Trunc64(v);
    const Extended f = v - static_cast<Extended>(d);
    const std::int64_t m = Trunc64(f * 60);
    // Seconds are rounded (ties to even) but never carried into the minutes.
    const double s = RoundToUnits((f - static_cast<Extended>(m) / 60) * 3600);
    return FormatZeroPadded(static_cast<double>(d), 2) + "\xB0 " +
           FormatZeroPadded(static_cast<double>(m), 2) + "' " + FormatZeroPadded(s, 2) + "''";
}

} // namespace tavolir
