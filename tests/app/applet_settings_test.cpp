// The Windows applet's remembered settings and command line, as text.
#include "app/windows/applet_settings.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tavolir {
namespace {

// Each case changes only the browser view; the angles stay set, with the limits 0 and 59 among
// them. The last view is switched off yet has an address and port, which must survive as well.
TEST(AppletSettings, WrittenSettingsReadBackAsTheyWere) {
    TAppletSettings changed;
    changed.North = {47, 59, 1};
    changed.East = {30, 0, 59};
    for (TWebSetting web :
         {TWebSetting{}, TWebSetting{true, "0.0.0.0", 8080}, TWebSetting{true, "::1", 7080},
          TWebSetting{false, "127.0.0.1", 7080}}) {
        changed.Web = web;
        EXPECT_EQ(ParseSettings(FormatSettings(changed)), changed) << FormatSettings(changed);
    }
    EXPECT_EQ(ParseSettings(FormatSettings(TAppletSettings{})), TAppletSettings{});
}

TEST(AppletSettings, DamagedFileKeepsTheDefaultsOfWhatItCannotGive) {
    const TAppletSettings defaults;
    // Builds an expected result from the defaults, so each case names only the fields that the
    // damaged text still gives.
    auto with = [&](auto change) {
        TAppletSettings s = defaults;
        change(s);
        return s;
    };
    // Sets both angles and the view, so the cut-off case shows which values were read before the
    // cut and which fell back.
    const std::string whole = FormatSettings(with([](TAppletSettings& s) {
        s.North = {46, 30, 15};
        s.East = {40, 1, 2};
        s.Web = TWebSetting{true, "0.0.0.0", 7081};
    }));
    struct TCase {
        const char* What;
        std::string Text;
        TAppletSettings Expected;
    };
    // Each bad value costs only itself. In the out-of-range case 48 and 29 degrees, -1 and 60
    // minutes, "12x" seconds and an address without a host are all refused, yet the 5 after them
    // is kept as East[2]. The binary text is given its length of 9 because it begins with a zero
    // byte, which would otherwise end it.
    const TCase cases[] = {
        {"empty", "", defaults},
        {"binary", std::string("\x00\xff\x13[\x01=\x02\n\x7f", 9), defaults},
        {"cut off after the north seconds", whole.substr(0, whole.find("EastDegrees")),
         with([](TAppletSettings& s) {
             s.North = {46, 30, 15};
         })},
        {"out of range and not numbers",
         "[Bullseye]\nNorthDegrees=48\nNorthMinutes=-1\nNorthSeconds=12x\nEastDegrees=29\n"
         "EastMinutes=60\nEastSeconds=5\n[BrowserView]\nAddress=7080\n",
         with([](TAppletSettings& s) { s.East[2] = 5; })},
        {"keys outside their section", "NorthDegrees=46\n[Other]\nAddress=off\n", defaults},
        {"any letter case, spaces, CR LF, comments",
         "; note\r\n[bullseye]\r\n  northdegrees = 41 \r\n# more\r\n[BROWSERVIEW]\r\naddress = "
         "OFF\r\n",
         with([](TAppletSettings& s) {
             s.North[0] = 41;
             // "OFF" clears only Enabled; the address and port keep their defaults.
             s.Web.Enabled = false;
         })},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseSettings(c.Text), c.Expected) << c.What;
}

TEST(AppletSettings, BrowserViewAddresses) {
    struct TGood {
        const char* Text;
        TWebSetting Expected;
    };
    // Brackets belong to the text, not to the stored address: "[::1]:65535" is kept as "::1" and
    // gets its brackets back when written.
    for (const TGood& c :
         {TGood{"0.0.0.0:7080", {true, "0.0.0.0", 7080}},
          TGood{"127.0.0.1:1", {true, "127.0.0.1", 1}}, TGood{"[::1]:65535", {true, "::1", 65535}},
          TGood{"Off", {false, "127.0.0.1", 7080}}}) {
        EXPECT_EQ(ParseWebSetting(c.Text), c.Expected) << c.Text;
        // Only an enabled view is compared with its text, because "Off" is read in any letter case
        // and its spelling is not stored.
        if (c.Expected.Enabled) {
            EXPECT_EQ(FormatWebSetting(c.Expected), c.Text);
        }
    }
    // A port is plain digits from 1 to 65535, so 0, 65536, "+80" and "80x" all fail. "::1:80"
    // fails because without brackets the port cannot be told from the address.
    for (const char* bad :
         {"", "7080", "localhost", ":7080", "1.2.3.4:", "1.2.3.4:0", "1.2.3.4:65536", "1.2.3.4:+80",
          "1.2.3.4:80x", "::1:80", "[::1]80", "[::1]:"})
        EXPECT_THROW(ParseWebSetting(bad), std::invalid_argument) << bad;
}

TEST(AppletSettings, CommandLine) {
    using TArgs = std::vector<std::string>;
    struct TCase {
        TArgs Args;
        bool Extras;
        std::optional<TWebSetting> Web;
        std::optional<std::uint16_t> Port;
        std::vector<std::string> Errors;
        bool Help = false;
    };
    const TWebSetting off{false, "127.0.0.1", 7080};
    const TWebSetting phone{true, "0.0.0.0", 7080};
    const std::string webForm = "expected ADDRESS:PORT (for example 0.0.0.0:7080) or off";
    const std::string portRange = "the port must be a number from 1 to 65535";
    const TCase cases[] = {
        {{}, false, std::nullopt, std::nullopt, {}},
        {{"-zumtax"}, true, std::nullopt, std::nullopt, {}},
        {{"-zumtax", "--web", "off"}, true, off, std::nullopt, {}},
        {{"--web", "0.0.0.0:7080"}, false, phone, std::nullopt, {}},
        {{"--web=0.0.0.0:7080", "--port=7071"}, false, phone, 7071, {}},
        // -zumtax anywhere, not only first.
        {{"--web", "off", "-zumtax"}, true, off, std::nullopt, {}},
        {{"--port", "7071", "-zumtax", "--help"}, true, std::nullopt, 7071, {}, true},
        // A missing value does not swallow the next option.
        {{"--web", "-zumtax"},
         true,
         std::nullopt,
         std::nullopt,
         {"--web needs ADDRESS:PORT or off"}},
        {{"-zumtax", "--port"},
         true,
         std::nullopt,
         std::nullopt,
         {"--port needs a number from 1 to 65535"}},
        // Bad values and unknown words are named; the rest still counts.
        {{"--web", "7080", "--port", "7072"},
         false,
         std::nullopt,
         7072,
         {"--web 7080: " + webForm}},
        {{"--port", "99999"}, false, std::nullopt, std::nullopt, {"--port 99999: " + portRange}},
        {{"--port", "0"}, false, std::nullopt, std::nullopt, {"--port 0: " + portRange}},
        {{"--port=+80"}, false, std::nullopt, std::nullopt, {"--port +80: " + portRange}},
        {{"x", "--web", "off"}, false, off, std::nullopt, {"unexpected argument x (see --help)"}},
        {{"--verbose", "-ZUMTAX"},
         false,
         std::nullopt,
         std::nullopt,
         {"unknown option --verbose (see --help)",
          "unknown option -ZUMTAX (the extras are -zumtax, in small letters)"}},
    };
    for (const auto& c : cases) {
        auto line = ParseAppletCommandLine(c.Args);
        std::string shown;
        for (const auto& a : c.Args)
            shown += a + " ";
        EXPECT_EQ(line.Extras, c.Extras) << shown;
        EXPECT_EQ(line.Help, c.Help) << shown;
        EXPECT_EQ(line.Web, c.Web) << shown;
        EXPECT_EQ(line.Port, c.Port) << shown;
        EXPECT_EQ(line.Errors, c.Errors) << shown;
    }
}

TEST(AppletSettings, ExportInstallOnTheCommandLine) {
    struct TCase {
        std::vector<std::string> Args;
        std::optional<TExportCommand> Export;
        std::size_t Errors = 0;
    };
    const TCase cases[] = {
        {{"--install-export"}, TExportCommand{true, std::nullopt}},
        {{"--install-export", "D:\\Games\\Saved Games\\DCS"},
         TExportCommand{true, "D:\\Games\\Saved Games\\DCS"}},
        {{"--uninstall-export=E:\\SG", "-zumtax"}, TExportCommand{false, "E:\\SG"}},
        {{"--uninstall-export", "-zumtax"}, TExportCommand{false, std::nullopt}},
        {{"--install-export", "--uninstall-export"}, TExportCommand{true, std::nullopt}, 1},
    };
    for (const auto& c : cases) {
        auto line = ParseAppletCommandLine(c.Args);
        EXPECT_EQ(line.Export, c.Export) << c.Args[0];
        EXPECT_EQ(line.Errors.size(), c.Errors) << c.Args[0];
    }
}

TEST(AppletSettings, TelemetryPortIsRememberedWithinItsRange) {
    TAppletSettings changed;
    changed.Port = 7071;
    EXPECT_EQ(ParseSettings(FormatSettings(changed)), changed) << FormatSettings(changed);
    for (const char* bad : {"0", "65536", "-1", "70x", ""})
        EXPECT_EQ(ParseSettings(std::string("[Telemetry]\nPort=") + bad + "\n").Port, 7070) << bad;
    EXPECT_EQ(ParseSettings("[telemetry]\r\n port = 65535 \r\n").Port, 65535);
}

} // namespace
} // namespace tavolir
