// Degrees, minutes and seconds as the user types them: the bullseye point.
#pragma once

#include <cstdint>
#include <string>

namespace tavolir {

struct TDms {
    std::int32_t Degrees = 0;
    std::int32_t Minutes = 0;
    std::int32_t Seconds = 0;
};

// "D:M:S" with each part an integer; throws std::invalid_argument.
TDms ParseDms(const std::string& text);

// Throws std::invalid_argument "WHAT must be LOW to HIGH, not VALUE" when the
// value is outside the range.
void CheckRange(const char* what, std::int32_t value, std::int32_t low, std::int32_t high);

// The bullseye input's ranges (North 40-47, East 30-44, minutes and seconds
// 0-59); throw std::invalid_argument with a message for the user.
void CheckBullseyeNorth(const TDms& north);
void CheckBullseyeEast(const TDms& east);

} // namespace tavolir
