// What the Windows applet remembers between runs (the bullseye inputs and where
// the browser view listens) and what its command line may say. Plain text in
// and out: the file itself is read and written by settings_file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavolir {

// Where the browser view listens, or that it is off.
struct TWebSetting {
    bool Enabled = true;
    std::string Address = "127.0.0.1";
    std::uint16_t Port = 7080;
    bool operator==(const TWebSetting&) const = default;
};

// "off", "ADDRESS:PORT" or "[IPv6]:PORT". The address is checked when the
// view opens it; here only its form. Throws std::invalid_argument with the reason.
TWebSetting ParseWebSetting(std::string_view text);
std::string FormatWebSetting(const TWebSetting& web);

struct TAppletSettings {
    // Degrees, minutes and seconds of the bullseye, as the window's spin edits hold them.
    std::array<int, 3> North{45, 0, 0};
    std::array<int, 3> East{37, 0, 0};
    TWebSetting Web;
    bool operator==(const TAppletSettings&) const = default;
};

// The ranges of the spin edits: a stored value outside them is not used.
inline constexpr std::array<std::array<int, 2>, 3> NorthRanges{{{40, 47}, {0, 59}, {0, 59}}};
inline constexpr std::array<std::array<int, 2>, 3> EastRanges{{{30, 44}, {0, 59}, {0, 59}}};

// INI text. Whatever is missing, unreadable or out of range keeps its default:
// a damaged file never stops the applet.
TAppletSettings ParseSettings(std::string_view text);
std::string FormatSettings(const TAppletSettings& settings);

// The command line: "-zumtax" first (extras, as the engine reads it), then
// "--web ADDRESS:PORT" or "--web off". Error is empty when all was understood.
struct TAppletCommandLine {
    std::optional<TWebSetting> Web;
    std::string Error;
};
TAppletCommandLine ParseAppletCommandLine(const std::vector<std::string>& args);

} // namespace tavolir
