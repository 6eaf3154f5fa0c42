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

std::optional<int> ParseWhole(std::string_view text) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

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
        std::size_t close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            throw std::invalid_argument("expected [IPv6 address]:PORT");
        address = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        std::size_t colon = text.rfind(':');
        if (colon == std::string_view::npos || text.find(':') != colon)
            throw std::invalid_argument("expected ADDRESS:PORT (for example 0.0.0.0:7080) or off");
        address = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (address.empty()) throw std::invalid_argument("the address is missing");
    auto number = ParseWhole(port);
    if (!number || *number < 1 || *number > 65535 || port.front() == '+')
        throw std::invalid_argument("the port must be a number from 1 to 65535");
    web.Address = std::string(address);
    web.Port = static_cast<std::uint16_t>(*number);
    return web;
}

std::string FormatWebSetting(const TWebSetting& web) {
    if (!web.Enabled) return "off";
    bool v6 = web.Address.find(':') != std::string::npos;
    return (v6 ? "[" + web.Address + "]" : web.Address) + ":" + std::to_string(web.Port);
}

TAppletSettings ParseSettings(std::string_view text) {
    TAppletSettings settings;
    std::string section;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = Trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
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
                    auto number = ParseWhole(value);
                    if (number && *number >= ranges[part][0] && *number <= ranges[part][1])
                        into[part] = *number;
                };
                take("North", settings.North, NorthRanges);
                take("East", settings.East, EastRanges);
            }
        } else if (EqualNoCase(section, "BrowserView") && EqualNoCase(key, "Address")) {
            try {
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
    return text;
}

TAppletCommandLine ParseAppletCommandLine(const std::vector<std::string>& args) {
    TAppletCommandLine result;
    std::size_t i = !args.empty() && args[0] == "-zumtax" ? 1 : 0;
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string value;
        if (arg == "--web") {
            if (i + 1 >= args.size()) {
                result.Error = "--web needs ADDRESS:PORT or off";
                return result;
            }
            value = args[++i];
        } else if (arg.rfind("--web=", 0) == 0) {
            value = arg.substr(6);
        } else {
            continue; // as ever, other parameters are not examined
        }
        try {
            result.Web = ParseWebSetting(value);
        } catch (const std::invalid_argument& e) {
            result.Error = "--web " + value + ": " + e.what();
            return result;
        }
    }
    return result;
}

} // namespace tavolir
