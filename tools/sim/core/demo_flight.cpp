/*
 * Computes a flight that shuttles between two airfields as a function of time alone, and writes a
 * moment of it as key=value text. The constructor settles what both directions share: the two
 * ends, the arc between them and how long the cruise must last to fill the distance. At folds the
 * time into a leg and works out speed and distance first, since position and heading follow from
 * them. Altitude, engines, modes and failures run on timetables of their own within the leg.
 * Nothing is stored between calls, so samples can be asked for in any order.
 */
#include "demo_flight.hpp"

#include "navigation/tables.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace tavolir {

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr double Radians = Pi / 180;
// The earth of Tavolir's navigation: one minute of arc is 1.8520042802 km, so
// the distance shown on the LCD runs down at the ground speed sent.
constexpr double EarthRadius = 1852.0042802 * 60 / Radians;

// The profile of one leg, in seconds from its start.
constexpr double HoldSeconds = 10;       // engines running up on the runway
constexpr double RollSeconds = 30;       // take-off roll
constexpr double RollAcceleration = 2.5; // m/s², lifting off at 75 m/s
constexpr double AccelerateSeconds = 60; // to cruise speed while climbing
constexpr double CruiseSpeed = 230;      // true airspeed, m/s
constexpr double DescentSeconds = 300;   // descent and approach
constexpr double TouchdownSpeed = 80;
constexpr double RolloutSeconds = 20;
constexpr double TurnaroundSeconds = 30; // parked, refuelled and repaired
constexpr double CruiseAltitude = 6000;
constexpr double ClimbRate = 25;
constexpr double LiftoffTime = HoldSeconds + RollSeconds;
constexpr double LiftoffSpeed = RollAcceleration * RollSeconds;
// 10 + 30 + 60 = 100 s. Cruise speed is reached here but the climb goes on: from sea level, 6000 m
// at 25 m/s lasts until 40 + 240 = 280 s.
constexpr double CruiseStart = LiftoffTime + AccelerateSeconds;

// Failures within each leg: hydraulics and radar fail in the climb and the
// radar comes back in the cruise, which the leg is long enough to reach.
constexpr int HydraulicsFlag = 3;
constexpr int RadarFlag = 5;
constexpr double HydraulicsFails = 200;
constexpr double RadarFails = 260;
constexpr double RadarRecovers = 500;
// 500 + 20 - 100 = 420 s, which puts the start of the descent at least 20 s after the radar's
// recovery.
constexpr double MinCruiseSeconds = RadarRecovers + 20 - CruiseStart;

constexpr double FullInternal = 3000; // kg
constexpr double FullExternal = 800;

struct TPhase {
    double Start;
    double Speed; // at Start
    double Acceleration;
    double Distance; // at Start
};

// fmod keeps the sign of value, so a negative result is moved up by one modulus: -90 and 360 give
// 270.
double Mod(double value, double modulus) {
    double result = std::fmod(value, modulus);
    return result < 0 ? result + modulus : result;
}

// Initial great-circle course from one point to another, radians from north.
double Course(double lat1, double lon1, double lat2, double lon2) {
    double phi1 = lat1 * Radians, phi2 = lat2 * Radians, dLambda = (lon2 - lon1) * Radians;
    double y = std::sin(dLambda) * std::cos(phi2);
    double x =
        std::cos(phi1) * std::sin(phi2) - std::sin(phi1) * std::cos(phi2) * std::cos(dLambda);
    return Mod(std::atan2(y, x), 2 * Pi);
}

double Arc(double lat1, double lon1, double lat2, double lon2) {
    double phi1 = lat1 * Radians, phi2 = lat2 * Radians;
    double sinHalfPhi = std::sin((phi2 - phi1) / 2);
    double sinHalfLambda = std::sin((lon2 - lon1) * Radians / 2);
    double a =
        sinHalfPhi * sinHalfPhi + std::cos(phi1) * std::cos(phi2) * sinHalfLambda * sinHalfLambda;
    return 2 * std::atan2(std::sqrt(a), std::sqrt(1 - a));
}

// The point at a fraction of the great circle between two points.
void Along(double lat1, double lon1, double lat2, double lon2, double arc, double fraction,
           double& lat, double& lon) {
    // Weights of the two end points, taken as unit vectors: 1 and 0 at fraction 0, 0 and 1 at
    // fraction 1. Both divide by sin(arc), so the arc must be neither 0 nor pi.
    double a = std::sin((1 - fraction) * arc) / std::sin(arc);
    double b = std::sin(fraction * arc) / std::sin(arc);
    double phi1 = lat1 * Radians, lambda1 = lon1 * Radians;
    double phi2 = lat2 * Radians, lambda2 = lon2 * Radians;
    double x = a * std::cos(phi1) * std::cos(lambda1) + b * std::cos(phi2) * std::cos(lambda2);
    double y = a * std::cos(phi1) * std::sin(lambda1) + b * std::cos(phi2) * std::sin(lambda2);
    double z = a * std::sin(phi1) + b * std::sin(phi2);
    lat = std::atan2(z, std::sqrt(x * x + y * y)) / Radians;
    lon = std::atan2(y, x) / Radians;
}

// International standard atmosphere below 11 km: density ratio and speed of sound.
double DensityRatio(double altitude) {
    return std::pow(1 - 2.25577e-5 * altitude, 4.2559);
}
double SpeedOfSound(double altitude) {
    return 340.294 * std::sqrt((288.15 - 0.0065 * altitude) / 288.15);
}

void Put(std::string& text, const char* key, double value, int decimals) {
    char buffer[64];
    // + 0.0 turns a negative zero into "0".
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value + 0.0,
                                std::chars_format::fixed, decimals);
    text += key;
    text.append(buffer, result.ptr);
    text += ';';
}

void Put(std::string& text, const char* key, const std::string& value) {
    text += key;
    text += value;
    text += ';';
}

} // namespace

TDemoFlight::TDemoFlight(int from, int to) {
    // Checked before the table is read, since the rows serve as indices. Equal rows would give an
    // arc of 0, by which Along cannot divide.
    if (from < 0 || from >= AirFieldCount || to < 0 || to >= AirFieldCount || from == to)
        throw std::invalid_argument("demo flight: two different airfield rows from 0 to 20 needed");
    auto end = [](const TAirField& field) {
        // The table holds longitudes negated; the simulator sends them east positive.
        return TEnd{static_cast<double>(field.Latitude), -static_cast<double>(field.Longitude),
                    static_cast<double>(field.Level)};
    };
    FFrom = end(AirFields[from]);
    FTo = end(AirFields[to]);
    FArc = Arc(FFrom.Latitude, FFrom.Longitude, FTo.Latitude, FTo.Longitude);
    FDistance = FArc * EarthRadius;
    // Ground covered outside the cruise, each term being mean speed times time: 1125 m of roll,
    // 9150 m of acceleration, 46500 m of descent and 800 m of rollout, 57575 m in all.
    double fixedDistance = RollAcceleration * RollSeconds * RollSeconds / 2 +
                           (LiftoffSpeed + CruiseSpeed) / 2 * AccelerateSeconds +
                           (CruiseSpeed + TouchdownSpeed) / 2 * DescentSeconds +
                           TouchdownSpeed / 2 * RolloutSeconds;
    FCruiseSeconds = (FDistance - fixedDistance) / CruiseSpeed;
    // The cruise needs at least 420 s, so fields less than about 154 km apart are refused. This
    // also catches the negative result for fields nearer than the fixed distance.
    if (FCruiseSeconds < MinCruiseSeconds)
        throw std::invalid_argument("demo flight: the airfields are too close together");
    FLegSeconds =
        CruiseStart + FCruiseSeconds + DescentSeconds + RolloutSeconds + TurnaroundSeconds;
}

TDemoValues TDemoFlight::At(double seconds) const {
    seconds = std::max(seconds, 0.0);
    // With a leg of 1504 s, second 1600 is t = 96 of leg 1, which is odd and so flown from FTo to
    // FFrom. FArc and FDistance hold in both directions.
    double legNumber = std::floor(seconds / FLegSeconds);
    double t = seconds - legNumber * FLegSeconds;
    bool outbound = std::fmod(legNumber, 2) == 0;
    const TEnd& from = outbound ? FFrom : FTo;
    const TEnd& to = outbound ? FTo : FFrom;

    double descentStart = CruiseStart + FCruiseSeconds;
    double touchdown = descentStart + DescentSeconds;
    double parked = touchdown + RolloutSeconds;
    double climbEnd = LiftoffTime + (CruiseAltitude - from.Level) / ClimbRate;

    // Speed: constant acceleration within each phase; distance is its integral.
    const double cruiseDeceleration = (TouchdownSpeed - CruiseSpeed) / DescentSeconds;
    const std::array<TPhase, 6> phases = {{
        {0, 0, 0, 0},
        {HoldSeconds, 0, RollAcceleration, 0},
        {LiftoffTime, LiftoffSpeed, (CruiseSpeed - LiftoffSpeed) / AccelerateSeconds, 0},
        {CruiseStart, CruiseSpeed, 0, 0},
        {descentStart, CruiseSpeed, cruiseDeceleration, 0},
        {touchdown, TouchdownSpeed, -TouchdownSpeed / RolloutSeconds, 0},
    }};
    double speed = 0, distance = FDistance;
    double phaseDistance = 0;
    // Each phase adds its own time u, capped at its end, and hands its distance on. For t = 70 the
    // roll gives 75 m/s and 1125 m, then 30 s of the next phase give 152.5 m/s and 4537.5 m; the
    // cruise would have u = -30, so the loop ends with these values.
    for (std::size_t i = 0; i < phases.size(); ++i) {
        double end = i + 1 < phases.size() ? phases[i + 1].Start : parked;
        double u = std::min(t, end) - phases[i].Start;
        if (u < 0) break;
        speed = phases[i].Speed + phases[i].Acceleration * u;
        distance = phaseDistance + phases[i].Speed * u + phases[i].Acceleration * u * u / 2;
        phaseDistance = distance;
    }
    if (t >= parked) speed = 0, distance = FDistance;
    double fraction = std::clamp(distance / FDistance, 0.0, 1.0);

    TDemoValues v;
    Along(from.Latitude, from.Longitude, to.Latitude, to.Longitude, FArc, fraction, v.Latitude,
          v.Longitude);
    // The track's direction here (at the far end, that of the last stretch).
    double ahead = std::min(fraction, 0.999);
    // Two points a thousandth of the arc apart give the course. As ahead stops at 0.999, the
    // second is at most the destination itself, so the two never coincide, which would leave no
    // direction.
    double lat1, lon1, lat2, lon2;
    Along(from.Latitude, from.Longitude, to.Latitude, to.Longitude, FArc, ahead, lat1, lon1);
    Along(from.Latitude, from.Longitude, to.Latitude, to.Longitude, FArc, ahead + 0.001, lat2,
          lon2);
    v.Heading = Course(lat1, lon1, lat2, lon2);

    // Altitude: climbing from lift-off, descending to touch down; the lower wins.
    double climb = t < LiftoffTime
                       ? from.Level
                       : std::min(CruiseAltitude, from.Level + ClimbRate * (t - LiftoffTime));
    double descentRate = (CruiseAltitude - to.Level) / DescentSeconds;
    double descent = t < descentStart ? CruiseAltitude
                     : t < touchdown  ? to.Level + descentRate * (touchdown - t)
                                      : to.Level;
    bool airborne = t >= LiftoffTime && t < touchdown;
    v.AltitudeMsl = std::min(climb, descent);
    // In level flight both lines stand at 6000 m, neither test holds and the vertical speed stays
    // at its default of 0.
    if (airborne && climb < descent && t < climbEnd) v.VerticalSpeed = ClimbRate;
    if (airborne && descent < climb) v.VerticalSpeed = -descentRate;
    // The ground is taken as a straight slope between the field levels. Towards a higher field it
    // rises during the take-off roll while the altitude is still from.Level, hence the lower bound
    // of 0.
    double ground = from.Level + (to.Level - from.Level) * fraction;
    v.AltitudeAgl = std::max(0.0, v.AltitudeMsl - ground);

    v.Tas = speed;
    // 230 m/s at 6000 m, where the density ratio is about 0.54, shows as about 169 m/s; Mach there
    // is about 0.73.
    v.Ias = speed * std::sqrt(DensityRatio(v.AltitudeMsl));
    v.Mach = speed / SpeedOfSound(v.AltitudeMsl);
    v.Bank = airborne ? 0.03 * std::sin(2 * Pi * t / 23) : 0;

    // Engines and fuel burn by phase; the drop tank empties first.
    struct TPower {
        // A row applies from the Until of the row above up to its own, so the rows must stand in
        // rising order.
        double Until;
        double Rpm;
        double Burn; // kg/s
    };
    const std::array<TPower, 5> power = {{
        {HoldSeconds, 62, 0.25},
        {climbEnd, 100, 2.2},
        {descentStart, 86, 0.75},
        {touchdown, 72, 0.35},
        {FLegSeconds, 63, 0.25},
    }};
    // Adds up whole rows, then the part of the current one. For t = 300 from a field at sea level:
    // 10 * 0.25 + 270 * 2.2 + 20 * 0.75 = 611.5 kg, leaving 188.5 kg external. As t restarts with
    // each leg, the tanks are full again then.
    double burned = 0, since = 0;
    v.RpmLeft = power.back().Rpm;
    for (const TPower& p : power) {
        burned += p.Burn * std::max(0.0, std::min(t, p.Until) - since);
        since = p.Until;
        if (t < p.Until) {
            v.RpmLeft = p.Rpm;
            break;
        }
    }
    v.RpmRight = v.RpmLeft - 0.4;
    v.FuelExternal = std::max(0.0, FullExternal - burned);
    v.FuelInternal = FullInternal - std::max(0.0, burned - FullExternal);

    v.Mode = "NAV";
    v.SubMode = t < CruiseStart ? "TAKEOFF" : t < descentStart ? "ROUTE" : "LANDING";
    // The first test that holds decides, so the limits must rise: 100, 280 and 340 s from a field
    // at sea level, with the descent at 520 s or later.
    v.Autopilot = t < LiftoffTime + 60 ? "OFF"
                  : t < climbEnd       ? "HORIZON_HOLD"
                  : t < climbEnd + 60  ? "BARO_HOLD"
                  : t < descentStart   ? "FOLLOW_ROUTE"
                                       : "OFF";
    v.Waypoint = t < LiftoffTime ? 0 : 1;
    // The destination in the map's flat metres around 45° N, 37° E.
    v.WaypointX = (to.Latitude - 45) * Radians * EarthRadius;
    // East-west distances shrink with latitude. One factor, cos 45°, serves the whole map, so a
    // degree is about 78.6 km here against 111.1 km northwards.
    v.WaypointZ = (to.Longitude - 37) * Radians * EarthRadius * std::cos(45 * Radians);
    v.WaypointY = to.Level;
    v.Weapons = 4;
    v.StartTime = MissionStart;
    v.ElapsedTime = seconds;

    v.Failures[HydraulicsFlag] = t >= HydraulicsFails;
    v.Failures[RadarFlag] = t >= RadarFails && t < RadarRecovers;
    // Derived from the two flags above, so it must come after them. It stays on after the radar's
    // recovery, because the hydraulics stay failed until the leg ends.
    v.Failures[0] = v.Failures[HydraulicsFlag] || v.Failures[RadarFlag]; // master warning
    return v;
}

// The time is worked out from the index, not summed up, so no rounding error builds up: index 100
// at 20 per second is 5 s. The rate must not be 0.
std::string TDemoFlight::Sample(std::uint64_t index, double rate) const {
    return Format(At(static_cast<double>(index) / rate));
}

std::string TDemoFlight::Format(const TDemoValues& v) {
    // The position in this list is the index into Failures, so HydraulicsFlag 3 must meet "fhyd="
    // and RadarFlag 5 "frad=".
    static constexpr std::array<const char*, 17> flagKeys = {
        "mawa=", "flen=", "fren=", "fhyd=", "facs=", "frad=", "feos=", "fmlw=", "frws=",
        "fecm=", "fgea=", "fmfd=", "fhud=", "fhel=", "fftd=", "fauf=", "fcan="};
    std::string text = "src=export.lua;";
    text.reserve(512);
    Put(text, "asl=", v.AltitudeMsl, 1);
    Put(text, "agl=", v.AltitudeAgl, 1);
    Put(text, "mbr=", v.Mach, 3);
    Put(text, "vvi=", v.VerticalSpeed, 2);
    Put(text, "ias=", v.Ias, 2);
    Put(text, "tas=", v.Tas, 2);
    Put(text, "tki=", v.FuelInternal, 1);
    Put(text, "tke=", v.FuelExternal, 1);
    Put(text, "rpl=", v.RpmLeft, 1);
    Put(text, "rpr=", v.RpmRight, 1);
    Put(text, "bea=", v.Bank, 4);
    Put(text, "lat=", v.Latitude, 6);
    Put(text, "lon=", v.Longitude, 6);
    Put(text, "hdg=", v.Heading, 4);
    Put(text, "mod=", v.Mode);
    Put(text, "sub=", v.SubMode);
    // "acs=" must come before "facs=", in which it would otherwise be found.
    Put(text, "acs=", v.Autopilot);
    Put(text, "wpt=", v.Waypoint, 0);
    Put(text, "wpx=", v.WaypointX, 1);
    Put(text, "wpy=", v.WaypointY, 1);
    Put(text, "wpz=", v.WaypointZ, 1);
    Put(text, "wpn=", v.Weapons, 0);
    Put(text, "tstart=", v.StartTime, 0);
    Put(text, "tsec=", v.ElapsedTime, 2);
    for (std::size_t i = 0; i < flagKeys.size(); ++i)
        Put(text, flagKeys[i], v.Failures[i] ? "1" : "0");
    return text;
}

} // namespace tavolir
