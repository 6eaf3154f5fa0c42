// Great-circle distance and course on a spherical earth, and coordinate text.
#pragma once

#include "ground/numbers.hpp"

#include <string>

namespace tavolir {

// Kilometres per nautical mile, km/h per knot and km per minute of arc.
inline constexpr Extended KmPerNauticalMile = 1.8520042802L;
inline constexpr Extended MetresPerFoot = 0.3048L;
inline constexpr Extended Pi = 3.1415926535897932385L;

// Positions in degrees, latitude north-positive, longitude negated (east negative).
Extended GreatCircleDistance(Extended FromLatitude, Extended FromLongitude, Extended ToLatitude,
                             Extended ToLongitude); // metres
Extended GreatCircleCourse(Extended FromLatitude, Extended FromLongitude, Extended ToLatitude,
                           Extended ToLongitude); // degrees, 0 up to 360
// Both of the above at once, each bit for bit as the function alone gives it
// (the sines and cosines of both latitudes are computed once); raises what
// either would raise.
struct TCourseAndDistance {
    Extended Course;   // degrees, 0 up to 360
    Extended Distance; // metres
};
TCourseAndDistance GreatCircleCourseAndDistance(Extended FromLatitude, Extended FromLongitude,
                                                Extended ToLatitude, Extended ToLongitude);

// A latitude in radians with its sine and cosine, kept by whoever asks for many
// courses to one target: the target changes seldom, the aircraft's position
// with every sample. Found again only for the very same latitude (bit for bit:
// the sign of a zero counts).
class TLatitudeMemo {
  public:
    struct TLatitude {
        Extended Radians = 0;
        Extended Sin = 0;
        Extended Cos = 0;
    };
    const TLatitude& Of(Extended Degrees);

  private:
    Extended FDegrees = 0;
    TLatitude FLatitude;
    bool FKnown = false;
};
// The same, with the target's latitude taken from (and kept in) Target.
TCourseAndDistance GreatCircleCourseAndDistance(Extended FromLatitude, Extended FromLongitude,
                                                Extended ToLatitude, Extended ToLongitude,
                                                TLatitudeMemo& Target);
// std::sin(x) >= 0, for a course that needs only the sine's sign: where every
// sine there is (the C library's, x87's) is surely positive or negative, x's
// own sign tells it and no sine is computed.
bool SineIsNotNegative(Extended x);

// |Degrees| as "DD° MM' SS''" (degree sign 0xB0).
std::string FormatDMS(Extended Degrees);

} // namespace tavolir
