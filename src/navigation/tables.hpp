// The built-in navigation targets: airfields of the map and bullseye points.
#pragma once

#include "ground/numbers.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavolir {

struct TAirField {
    std::string_view Name;
    Extended Latitude;  // north positive
    Extended Longitude; // negated: east is negative
    std::string_view Runway;
    std::string_view Ils;
    std::int32_t Level; // metres
    std::string_view Icao;
};

struct TBullseye {
    std::string Name;
    Extended Latitude;
    Extended Longitude; // negated: east is negative
};

inline constexpr int AirFieldCount = 21;
inline constexpr int BullseyeCount = 5;

extern const std::array<TAirField, AirFieldCount> AirFields;

// The start values of the bullseye table; row 0 is the user's and is writable
// in the engine state's copy.
std::array<TBullseye, BullseyeCount> InitialBullseyes();

Extended DMSToDegrees(std::int32_t Degrees, std::int32_t Minutes, std::int32_t Seconds);

} // namespace tavolir
