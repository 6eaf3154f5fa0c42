// The built-in demo flight of tavolir-sim: two airfields of the table, flown out
// and back again and again, as the simulator's export script would report it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tavolir {

// One moment of the flight in the export units: metres, m/s, kg, radians for
// bank and heading, degrees for the position (longitude east positive), seconds.
struct TDemoValues {
    double AltitudeMsl = 0;
    double AltitudeAgl = 0;
    double Mach = 0;
    double VerticalSpeed = 0;
    double Ias = 0;
    double Tas = 0;
    double FuelInternal = 0;
    double FuelExternal = 0;
    double RpmLeft = 0;
    double RpmRight = 0;
    double Bank = 0;
    double Latitude = 0;
    double Longitude = 0;
    double Heading = 0;
    std::string Mode;
    std::string SubMode;
    std::string Autopilot; // as the simulator names the modes: "OFF", "BARO_HOLD" ...
    int Waypoint = 0;      // counted from 0, as sent
    double WaypointX = 0;
    double WaypointY = 0;
    double WaypointZ = 0;
    double Weapons = 0;
    int StartTime = 0;               // seconds of the day at which the mission started
    double ElapsedTime = 0;          // seconds since then
    std::array<bool, 17> Failures{}; // in the order of the flag keys, master warning first
};

class TDemoFlight {
  public:
    static constexpr int DefaultFrom = 0;      // Anapa
    static constexpr int DefaultTo = 19;       // Sochi
    static constexpr int MissionStart = 36000; // 10:00:00

    // Rows of the airfield table. Throws std::invalid_argument for rows out of
    // range or airfields too close together for the flight's phases.
    explicit TDemoFlight(int from = DefaultFrom, int to = DefaultTo);

    // The flight at a time since its start; legs alternate direction.
    TDemoValues At(double seconds) const;
    // The text of sample number index (from 0) sent at rate samples per second.
    std::string Sample(std::uint64_t index, double rate) const;
    // One leg from standing at the first airfield to parked at the second.
    double LegSeconds() const { return FLegSeconds; }

    static std::string Format(const TDemoValues& values);

  private:
    struct TEnd {
        double Latitude;
        double Longitude; // east positive
        double Level;
    };
    TEnd FFrom;
    TEnd FTo;
    double FArc = 0;      // angular distance, radians
    double FDistance = 0; // metres
    double FCruiseSeconds = 0;
    double FLegSeconds = 0;
};

} // namespace tavolir
