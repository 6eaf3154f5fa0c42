// What the Windows applet's window and tray tip say.
#include "app/windows/applet_status.hpp"

#include <gtest/gtest.h>

namespace tavolir {
namespace {

TEST(AppletStatus, TheWindowHasEveryLineTheTipTheShortOnesWithinItsLimit) {
    TAppletStatus status;
    EXPECT_EQ(status.TrayTip(), "Tavolir");
    EXPECT_FALSE(status.NeedsAttention());
    status.Set(TStatusSubject::Web, "the display is at http://127.0.0.1:7080/",
               "display at http://127.0.0.1:7080/");
    status.Set(TStatusSubject::Telemetry, WaitingWords(7070), WaitingWords(7070));
    EXPECT_FALSE(status.NeedsAttention());
    EXPECT_EQ(status.WindowText(),
              "waiting for the simulator on port 7070\r\nthe display is at http://127.0.0.1:7080/");
    EXPECT_EQ(status.TrayTip(), "Tavolir\nwaiting for the simulator on port 7070\n"
                                "display at http://127.0.0.1:7080/");

    // The longest case: every subject with a problem, the longest address.
    const std::string address = "http://[fd12:3456:789a:1:2:3:4:5]:65535/";
    status.Set(TStatusSubject::Options, "unknown option --verbose (see --help)",
               "see the window: unknown option", true);
    status.Set(TStatusSubject::Telemetry, PortInUseWords(65535), PortInUseTip(65535), true);
    status.Set(TStatusSubject::Lcd,
               "No keyboard LCD found: the display is in your browser at " + address,
               "no keyboard LCD found", true);
    status.Set(TStatusSubject::Web, "the display is at " + address, "display at " + address);
    EXPECT_TRUE(status.NeedsAttention());
    const std::string tip = status.TrayTip();
    EXPECT_LE(tip.size(), TAppletStatus::TipLimit) << tip;
    // Whole lines only, problems first; the window keeps everything.
    EXPECT_EQ(tip, "Tavolir\nsee the window: unknown option\nport 65535 in use: no telemetry\n"
                   "no keyboard LCD found");
    EXPECT_NE(status.WindowText().find(PortInUseWords(65535)), std::string::npos);
    EXPECT_NE(status.WindowText().find("the display is at " + address), std::string::npos);

    status.Set(TStatusSubject::Options, "");
    status.Set(TStatusSubject::Lcd, "");
    status.Set(TStatusSubject::Telemetry, WaitingWords(65535), WaitingWords(65535));
    EXPECT_FALSE(status.NeedsAttention());
}

TEST(AppletStatus, ThePortWordsNameThePortAndWhatToDo) {
    EXPECT_EQ(PortInUseWords(7070),
              "port 7070 is in use by another program: Tavolir receives no telemetry until it is "
              "free; close the other program or start Tavolir with --port N");
    EXPECT_NE(CannotListenWords(7071, 10013).find("port 7071"), std::string::npos);
    EXPECT_NE(CannotListenWords(7071, 10013).find("10013"), std::string::npos);
}

} // namespace
} // namespace tavolir
