/*
 * Turns the applet's INI text and its command line into settings, and settings back into INI text,
 * without touching a file itself. ParseWebSetting and ParsePort check an address or port the same
 * way whether it was stored or given as an option. A refusal differs by caller: ParseSettings
 * stays silent and keeps the value it has, while ParseAppletCommandLine adds a sentence to Errors
 * and goes on. FormatSettings writes section and key names that ParseSettings must recognise, so
 * the two change together.
 */
#include "app/windows/applet_settings.hpp"

#include <charconv>
#include <stdexcept>

namespace tavolir {

namespace {

std::string_view Trim(std::string_view text) {
    const char* space = " \t\r\n";
    std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    std::size_t last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

// Succeeds when the whole text is one number: from_chars stops at the first character it cannot
// use, so "12x" leaves end short of the text's end and is refused. A number too large for int
// shows up as an error in ec. A leading minus is accepted, so callers check the range.
std::optional<int> ParseWhole(std::string_view text) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// Folds A to Z alone, so the result does not depend on the locale and other bytes must match
// exactly.
bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The second half of the INI keys, after "North" or "East": part 1 gives NorthMinutes. Reading and
// writing both use it, with the same index as the value arrays and the ranges.
constexpr const char* PartNames[3] = {"Degrees", "Minutes", "Seconds"};

} // namespace

TWebSetting ParseWebSetting(std::string_view text) {
    text = Trim(text);
    TWebSetting web;
    if (EqualNoCase(text, "off")) {
        web.Enabled = false;
        return web;
    }
    std::string_view address;
    std::string_view port;
    if (!text.empty() && text.front() == '[') {
        // For "[::1]:7080" the bracket closes at 4 and the colon is at 5, so the address is "::1"
        // and the port "7080". Testing close + 1 against the size first keeps text[close + 1]
        // inside the text.
        std::size_t close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            throw std::invalid_argument("expected [IPv6 address]:PORT");
        address = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        // The first and the last colon must be the same one: "::1:7080" without brackets has
        // several, and where its address ends would be ambiguous.
        std::size_t colon = text.rfind(':');
        if (colon == std::string_view::npos || text.find(':') != colon)
            throw std::invalid_argument("expected ADDRESS:PORT (for example 0.0.0.0:7080) or off");
        address = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (address.empty()) throw std::invalid_argument("the address is missing");
    auto number = ParsePort(port);
    if (!number) throw std::invalid_argument("the port must be a number from 1 to 65535");
    web.Address = std::string(address);
    web.Port = *number;
    return web;
}

std::optional<std::uint16_t> ParsePort(std::string_view text) {
    // Five characters are enough for 65535. "00080" still passes as 80, "000080" does not, and
    // "65536" gets as far as the range check below.
    if (text.empty() || text.front() == '+' || text.size() > 5) return std::nullopt;
    auto number = ParseWhole(text);
    if (!number || *number < 1 || *number > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(*number);
}

// A colon in the address marks IPv6, which gets its brackets back so that ParseWebSetting can find
// the port: "::1" and 7080 become "[::1]:7080".
std::string FormatWebSetting(const TWebSetting& web) {
    if (!web.Enabled) return "off";
    bool v6 = web.Address.find(':') != std::string::npos;
    return (v6 ? "[" + web.Address + "]" : web.Address) + ":" + std::to_string(web.Port);
}

// When a key appears twice the later usable value wins; an unusable one leaves what was there.
// Unknown sections and keys are passed over.
TAppletSettings ParseSettings(std::string_view text) {
    TAppletSettings settings;
    std::string section;
    while (!text.empty()) {
        // Without a newline end is npos: substr takes the whole rest and text becomes empty, which
        // ends the loop after this last line. Trim also removes the carriage return that
        // FormatSettings writes.
        std::size_t end = text.find('\n');
        std::string_view line = Trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            // A header without its closing bracket clears the section, so the keys under it are
            // not credited to the section before.
            section = line.back() == ']' ? std::string(line.substr(1, line.size() - 2)) : "";
            continue;
        }
        std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        std::string_view key = Trim(line.substr(0, equals));
        std::string_view value = Trim(line.substr(equals + 1));
        if (EqualNoCase(section, "Bullseye")) {
            for (int part = 0; part < 3; ++part) {
                auto take = [&](const char* side, std::array<int, 3>& into,
                                const std::array<std::array<int, 2>, 3>& ranges) {
                    if (!EqualNoCase(key, std::string(side) + PartNames[part])) return;
                    // With the range 40 to 47 for north degrees, 48 or "4x" changes nothing, and
                    // 45 stays unless an earlier line set another value.
                    auto number = ParseWhole(value);
                    if (number && *number >= ranges[part][0] && *number <= ranges[part][1])
                        into[part] = *number;
                };
                take("North", settings.North, NorthRanges);
                take("East", settings.East, EastRanges);
            }
        } else if (EqualNoCase(section, "Telemetry") && EqualNoCase(key, "Port")) {
            if (auto port = ParsePort(value)) settings.Port = *port;
        } else if (EqualNoCase(section, "BrowserView") && EqualNoCase(key, "Address")) {
            try {
                // ParseWebSetting throws before the assignment, so settings.Web is replaced whole
                // or not at all.
                settings.Web = ParseWebSetting(value);
            } catch (const std::invalid_argument&) {
                // The default stays.
            }
        }
    }
    return settings;
}

std::string FormatSettings(const TAppletSettings& settings) {
    std::string text = "; Tavolir's settings, written by Tavolir whenever they change.\r\n"
                       "[Bullseye]\r\n";
    for (int part = 0; part < 3; ++part)
        text += std::string("North") + PartNames[part] + "=" +
                std::to_string(settings.North[part]) + "\r\n";
    for (int part = 0; part < 3; ++part)
        text += std::string("East") + PartNames[part] + "=" + std::to_string(settings.East[part]) +
                "\r\n";
    text += "\r\n[BrowserView]\r\n"
            "; ADDRESS:PORT, for example 127.0.0.1:7080 (this computer only) or 0.0.0.0:7080\r\n"
            "; (phones and tablets on the local network too), or off.\r\n"
            "Address=" +
            FormatWebSetting(settings.Web) + "\r\n";
    text += "\r\n[Telemetry]\r\n"
            "; The TCP port the simulator's export script sends to (1 to 65535).\r\n"
            "Port=" +
            std::to_string(settings.Port) + "\r\n";
    return text;
}

// A program name among args would be reported as an unexpected argument. When --web or --port is
// repeated, the last usable value stands.
TAppletCommandLine ParseAppletCommandLine(const std::vector<std::string>& args) {
    TAppletCommandLine result;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // "--name value" or "--name=value"; nullopt when the value is missing.
        auto value = [&](const char* name) -> std::optional<std::string> {
            // Taking the next argument moves i past it, so this is called once per option. arg
            // still names the option afterwards, because it was bound before i moved.
            const std::string prefix = std::string(name) + "=";
            if (arg.rfind(prefix, 0) == 0) return arg.substr(prefix.size());
            // An option after it is no value (no address or port begins with '-').
            if (i + 1 < args.size() && args[i + 1].rfind("-", 0) != 0) return args[++i];
            return std::nullopt;
        };
        auto is = [&](const char* name) {
            return arg == name || arg.rfind(std::string(name) + "=", 0) == 0;
        };
        if (arg == "-zumtax") {
            result.Extras = true;
        } else if (arg == "--help" || arg == "-h" || arg == "/?" || arg == "-?") {
            result.Help = true;
        } else if (is("--web")) {
            auto text = value("--web");
            if (!text) {
                result.Errors.push_back("--web needs ADDRESS:PORT or off");
                continue;
            }
            try {
                result.Web = ParseWebSetting(*text);
            } catch (const std::invalid_argument& e) {
                result.Errors.push_back("--web " + *text + ": " + e.what());
            }
        } else if (is("--port")) {
            auto text = value("--port");
            if (!text) {
                result.Errors.push_back("--port needs a number from 1 to 65535");
            } else if (auto port = ParsePort(*text)) {
                result.Port = *port;
            } else {
                result.Errors.push_back("--port " + *text +
                                        ": the port must be a number from 1 to 65535");
            }
        } else if (is("--install-export") || is("--uninstall-export")) {
            TExportCommand command;
            command.Install = is("--install-export");
            // A missing folder is no error here: Folder stays unset. The value is taken even for a
            // second export option, so that its folder is not also reported as an unexpected
            // argument.
            command.Folder = value(command.Install ? "--install-export" : "--uninstall-export");
            if (result.Export)
                result.Errors.push_back(arg + ": one of --install-export and --uninstall-export, "
                                              "once");
            else
                result.Export = command;
        } else if (EqualNoCase(arg, "-zumtax")) {
            result.Errors.push_back("unknown option " + arg +
                                    " (the extras are -zumtax, in "
                                    "small letters)");
        } else if (!arg.empty() && (arg.front() == '-' || arg.front() == '/')) {
            result.Errors.push_back("unknown option " + arg + " (see --help)");
        } else {
            result.Errors.push_back("unexpected argument " + arg + " (see --help)");
        }
    }
    return result;
}

// The defaults named in this text repeat those of TWebSetting and DefaultTelemetryPort by hand and
// have to be changed with them.
std::string AppletHelpText(const std::string& program) {
    return "Usage: " + program +
           " [-zumtax] [--web ADDRESS:PORT | --web off] [--port N]\n"
           "       " +
           program +
           " --install-export [FOLDER] | --uninstall-export [FOLDER]\n"
           "\n"
           "Shows the simulator's telemetry on the keyboard's LCD and in your browser.\n"
           "\n"
           "-zumtax\tthe navigation extras: direction letters on the flight page and "
           "bullseye points 1 to 4 besides your own\n"
           "--web ADDRESS:PORT\twhere the browser view listens: 127.0.0.1:7080 (this PC "
           "only, the default) or 0.0.0.0:7080 (phones and tablets on your network too)\n"
           "--web off\tno browser view\n"
           "--port N\tthe TCP port the simulator's export script sends to (1 to 65535, "
           "default 7070)\n"
           "--install-export [FOLDER]\tinstall the simulator's export script (export\\ "
           "beside this program) into the simulator's folder in Saved Games (DCS or "
           "DCS.openbeta; name it when there are both) or into FOLDER, then end\n"
           "--uninstall-export [FOLDER]\ttake it out again: its line in Export.lua, the "
           "script and the settings file unless you changed it\n"
           "--help\tthis text\n"
           "\n"
           "--web and --port are remembered for the next starts, with the bullseye, in "
           "%APPDATA%\\Tavolir\\settings.ini. Options may come in any order.\n";
}

} // namespace tavolir
