// The telemetry record: one sample of the export stream in display units.
#pragma once

#include "ground/numbers.hpp"

#include <array>
#include <cstdint>
#include <string>

namespace tavolir {

struct TDaten {
    Extended AltitudeMsl = 0;
    Extended AltitudeAgl = 0;
    Extended Mbr = 0;
    Extended VerticalSpeed = 0;
    Extended Ias = 0;
    Extended Tas = 0;
    Extended FuelInternal = 0;
    Extended FuelExternal = 0;
    Extended RpmLeft = 0;
    Extended RpmRight = 0;
    Extended Bea = 0;
    Extended Latitude = 0;
    Extended Longitude = 0; // negated: east is negative
    Extended Heading = 0;
    std::string Mode;
    std::string SubMode;
    std::string AutopilotMode;
    std::int32_t Waypoint = 0;
    Extended WaypointX = 0;
    Extended WaypointY = 0;
    Extended WaypointZ = 0;
    Extended Wpn = 0;
    std::int32_t StartTime = 0;
    std::int32_t ElapsedTime = 0;
    std::string TimeOfDay;
    Extended FuelPerMinute = 0;
    Extended BingoFuel = 0;
    std::array<bool, 17> Failures{};

    bool operator==(const TDaten&) const = default;
};

// The five unit label texts; empty until SetUnitLabels first runs.
struct TUnitLabels {
    std::string UnitSpeed;
    std::string UnitVertSpeed;
    std::string UnitDistance;
    std::string UnitAltitude;
    std::string UnitMass;
};

void SetUnitLabels(TUnitLabels& labels, bool Imperial);

} // namespace tavolir
