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

// Both ends in radians, with the sines and cosines of their latitudes.
struct TEnds {
    Extended Phi1, Lambda1, Phi2, Lambda2;
    Extended SinPhi1, CosPhi1, SinPhi2, CosPhi2;
};

TEnds Ends(Extended FromLatitude, Extended FromLongitude, Extended ToLatitude, Extended ToLongitude,
           TLatitudeMemo& memo) {
    TEnds e;
    e.Phi1 = Radians(FromLatitude);
    e.Lambda1 = Radians(FromLongitude);
    const TLatitudeMemo::TLatitude& target = memo.Of(ToLatitude);
    e.Phi2 = target.Radians;
    e.Lambda2 = Radians(ToLongitude);
    e.SinPhi1 = std::sin(e.Phi1);
    e.CosPhi1 = std::cos(e.Phi1);
    e.SinPhi2 = target.Sin;
    e.CosPhi2 = target.Cos;
    return e;
}

Extended DistanceBetween(const TEnds& e) {
    // Haversine; the central angle as 4 atan(l / (sqrt(1 - l^2) + 1)) = 2 asin l.
    const Extended s = std::sin((e.Phi1 - e.Phi2) / 2);
    const Extended t = std::sin((e.Lambda1 - e.Lambda2) / 2);
    const Extended a = s * s;
    const Extended b = t * t;
    const Extended h = a + (e.CosPhi1 * e.CosPhi2) * b;
    const Extended l = CheckedSqrt(h);
    const Extended c = 4 * std::atan(CheckedDiv(l, CheckedSqrt(1 - l * l) + 1));
    // Minutes of arc, kilometres, metres.
    return CheckFinite(((((c * 180) * 60) / Pi) * KmPerNauticalMile) * 1000);
}

Extended CourseBetween(const TEnds& e) {
    const Extended d = CheckedArcCos(ClampRounding(
        e.SinPhi1 * e.SinPhi2 + (e.CosPhi1 * e.CosPhi2) * std::cos(e.Lambda1 - e.Lambda2), 1));
    Extended raw;
    if (d == 0) {
        raw = TwoPi;
    } else if (e.Phi1 == -HalfPi) { // own position at the south pole
        raw = TwoPi;
    } else if (e.Phi1 == HalfPi) { // own position at the north pole
        raw = Pi;
    } else {
        const Extended divisor = e.CosPhi1 * std::sin(d);
        const Extended x =
            ClampRounding(CheckedDiv(e.SinPhi2 - e.SinPhi1 * std::cos(d), divisor), divisor);
        // With east-negative longitudes a negative sine means the target lies east.
        raw =
            SineIsNotNegative(e.Lambda2 - e.Lambda1) ? TwoPi - CheckedArcCos(x) : CheckedArcCos(x);
    }
    Extended course = (raw * 180) / Pi - CourseOffset;
    if (course < 0) course += 360;
    return course;
}

} // namespace

bool SineIsNotNegative(Extended x) {
    // Between the tiniest values (which a sine computed in double precision
    // would see as a zero of either sign) and 3, short of pi, where the sine
    // turns, the sine has x's sign. Longitudes a course is asked for lie there.
    const Extended magnitude = std::fabs(x);
    if (magnitude >= 0x1p-900L && magnitude <= 3) return x > 0;
    return std::sin(x) >= 0;
}

const TLatitudeMemo::TLatitude& TLatitudeMemo::Of(Extended Degrees) {
    if (!FKnown || !(Degrees == FDegrees) || std::signbit(Degrees) != std::signbit(FDegrees)) {
        const Extended radians = Radians(Degrees);
        FLatitude = {radians, std::sin(radians), std::cos(radians)};
        FDegrees = Degrees;
        FKnown = true;
    }
    return FLatitude;
}

Extended GreatCircleDistance(Extended FromLatitude, Extended FromLongitude, Extended ToLatitude,
                             Extended ToLongitude) {
    TLatitudeMemo target;
    return DistanceBetween(Ends(FromLatitude, FromLongitude, ToLatitude, ToLongitude, target));
}

Extended GreatCircleCourse(Extended FromLatitude, Extended FromLongitude, Extended ToLatitude,
                           Extended ToLongitude) {
    TLatitudeMemo target;
    return CourseBetween(Ends(FromLatitude, FromLongitude, ToLatitude, ToLongitude, target));
}

TCourseAndDistance GreatCircleCourseAndDistance(Extended FromLatitude, Extended FromLongitude,
                                                Extended ToLatitude, Extended ToLongitude,
                                                TLatitudeMemo& Target) {
    const TEnds ends = Ends(FromLatitude, FromLongitude, ToLatitude, ToLongitude, Target);
    const Extended course = CourseBetween(ends);
    return {course, DistanceBetween(ends)};
}

TCourseAndDistance GreatCircleCourseAndDistance(Extended FromLatitude, Extended FromLongitude,
                                                Extended ToLatitude, Extended ToLongitude) {
    TLatitudeMemo target;
    return GreatCircleCourseAndDistance(FromLatitude, FromLongitude, ToLatitude, ToLongitude,
                                        target);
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
