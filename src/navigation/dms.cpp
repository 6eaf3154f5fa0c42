/*
 * Reads a typed coordinate into three integers and checks it against the bullseye's limits,
 * reporting each problem as an exception. Parsing judges the form only, so "99:99:99" passes
 * ParseDms and is refused only by the range checks, which the caller must run afterwards.
 */
#include "navigation/dms.hpp"

#include <charconv>
#include <stdexcept>

namespace tavolir {

// Both limits are themselves allowed.
void CheckRange(const char* what, std::int32_t value, std::int32_t low, std::int32_t high) {
    if (value < low || value > high)
        throw std::invalid_argument(std::string(what) + " must be " + std::to_string(low) + " to " +
                                    std::to_string(high) + ", not " + std::to_string(value));
}

TDms ParseDms(const std::string& text) {
    TDms dms;
    std::int32_t* parts[] = {&dms.Degrees, &dms.Minutes, &dms.Seconds};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 3; ++i) {
        // from_chars accepts a minus sign but no plus sign or leading blank, and reports a number
        // too large for 32 bits as an error.
        auto [next, error] = std::from_chars(p, end, *parts[i]);
        if (error != std::errc() || next == p)
            throw std::invalid_argument("'" + text + "' is not D:M:S (three whole numbers)");
        p = next;
        if (i < 2) {
            if (p == end || *p != ':')
                throw std::invalid_argument("'" + text + "' is not D:M:S (three whole numbers)");
            ++p;
        }
    }
    // Refuses anything after the seconds, such as "45:0:0x".
    if (p != end) throw std::invalid_argument("'" + text + "' is not D:M:S (three whole numbers)");
    return dms;
}

// The first bad part throws, so the user hears of one problem at a time.
void CheckBullseyeNorth(const TDms& north) {
    CheckRange("the bullseye's north degrees", north.Degrees, 40, 47);
    CheckRange("the bullseye's north minutes", north.Minutes, 0, 59);
    CheckRange("the bullseye's north seconds", north.Seconds, 0, 59);
}

void CheckBullseyeEast(const TDms& east) {
    CheckRange("the bullseye's east degrees", east.Degrees, 30, 44);
    CheckRange("the bullseye's east minutes", east.Minutes, 0, 59);
    CheckRange("the bullseye's east seconds", east.Seconds, 0, 59);
}

} // namespace tavolir
