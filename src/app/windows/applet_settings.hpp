// What the Windows applet remembers between runs (the bullseye inputs, where
// the browser view listens, the telemetry port) and what its command line may say. Plain text in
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

inline constexpr std::uint16_t DefaultTelemetryPort = 7070;

// A port number from 1 to 65535, as written (no sign, nothing after it).
std::optional<std::uint16_t> ParsePort(std::string_view text);

struct TAppletSettings {
    // Degrees, minutes and seconds of the bullseye, as the window's spin edits hold them.
    std::array<int, 3> North{45, 0, 0};
    std::array<int, 3> East{37, 0, 0};
    TWebSetting Web;
    // Where the simulator's export script sends to.
    std::uint16_t Port = DefaultTelemetryPort;
    bool operator==(const TAppletSettings&) const = default;
};

// The ranges of the spin edits: a stored value outside them is not used.
inline constexpr std::array<std::array<int, 2>, 3> NorthRanges{{{40, 47}, {0, 59}, {0, 59}}};
inline constexpr std::array<std::array<int, 2>, 3> EastRanges{{{30, 44}, {0, 59}, {0, 59}}};

// INI text. Whatever is missing, unreadable or out of range keeps its default:
// a damaged file never stops the applet.
TAppletSettings ParseSettings(std::string_view text);
std::string FormatSettings(const TAppletSettings& settings);

// The command line, in any order: "-zumtax" (the navigation extras),
// "--web ADDRESS:PORT" or "--web off", "--port N", "--help",
// "--install-export [FOLDER]", "--uninstall-export [FOLDER]". Anything else, or
// a value that cannot be used, is named in Errors (what was given and what is
// allowed) and otherwise left out: the rest still counts.
// --install-export [FOLDER] or --uninstall-export [FOLDER]: the applet does
// that and ends.
struct TExportCommand {
    bool Install = true;
    std::optional<std::string> Folder;
    bool operator==(const TExportCommand&) const = default;
};

struct TAppletCommandLine {
    bool Extras = false;
    std::optional<TExportCommand> Export;
    bool Help = false;
    std::optional<TWebSetting> Web;
    std::optional<std::uint16_t> Port;
    std::vector<std::string> Errors;
};
TAppletCommandLine ParseAppletCommandLine(const std::vector<std::string>& args);

// What --help shows, for the program of that name (tavolir.exe, tavolir64.exe).
std::string AppletHelpText(const std::string& program);

} // namespace tavolir
