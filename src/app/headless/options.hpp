// The headless program's command line.
#pragma once

#include "navigation/dms.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavolir {

struct TOptions {
    // The engine's argument list: the first argument as given ("-zumtax"
    // exactly turns on the extras).
    std::vector<std::string> EngineArgs;
    bool Extras = false;
    std::uint16_t Port = 7070;
    std::string Bind = "0.0.0.0";
    // Open telemetry connections at most; a newcomer closes the longest silent.
    std::size_t MaxClients = 64;
    // --lcd texts, in order; never empty after parsing.
    std::vector<std::string> Lcds;
    std::optional<TDms> BullseyeNorth;
    std::optional<TDms> BullseyeEast;
    std::string FontPath;
    std::string KeysFrom;
    // --media-keys text; never empty after parsing: evdev with a g15daemon
    // output, else terminal.
    std::string MediaKeys;
};

// Parses and checks the command line. Returns the options, or the exit status
// after printing help, the version or the error (0 or 2).
struct TParsedOptions {
    std::optional<TOptions> Options;
    int ExitStatus = 0;
};
TParsedOptions ParseOptions(int argc, char** argv);

} // namespace tavolir
