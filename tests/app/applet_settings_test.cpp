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
        // Empty when no usable --web was given, which differs from a view switched off.
        std::optional<TWebSetting> Web;
        bool Error;
    };
    const TWebSetting off{false, "127.0.0.1", 7080};
    const TWebSetting phone{true, "0.0.0.0", 7080};
    // A --web that lacks its value or has a bad one sets Error and leaves Web empty, so a mistake
    // is not taken for "off".
    const TCase cases[] = {
        {{}, std::nullopt, false},
        {{"-zumtax"}, std::nullopt, false},
        {{"-zumtax", "--web", "off"}, off, false},
        {{"--web", "0.0.0.0:7080"}, phone, false},
        {{"--web=0.0.0.0:7080"}, phone, false},
        // Other parameters are not examined, as before the browser view.
        {{"x", "-zumtax", "--web", "off"}, off, false},
        {{"-zumtax", "--web"}, std::nullopt, true},
        {{"--web", "7080"}, std::nullopt, true},
    };
    for (const auto& c : cases) {
        auto line = ParseAppletCommandLine(c.Args);
        std::string shown;
        for (const auto& a : c.Args)
            shown += a + " ";
        EXPECT_EQ(line.Web, c.Web) << shown;
        EXPECT_EQ(!line.Error.empty(), c.Error) << shown << ": " << line.Error;
    }
    EXPECT_EQ(ParseAppletCommandLine({"--web", "7080"}).Error,
              "--web 7080: expected ADDRESS:PORT (for example 0.0.0.0:7080) or off");
}

} // namespace
} // namespace tavolir
