#include "ground/canvas.hpp"
#include "lcd/device/lcdg15.hpp"
#include "lcd/device/logitech_g15.hpp"
#include "lcd/device/virtual_lcd.hpp"
#include "support/engine_fixture.hpp"
#include "support/fake_ui_thread.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tavolir::test {
namespace {

using TFail = TVirtualLcd::TFailStep;

TEST(LcdG15, EachFailedStepNamesItsLine) {
    const std::pair<TFail, int> cases[] = {{TFail::Init, 229},          {TFail::Connect, 251},
                                           {TFail::ConnectHandle, 252}, {TFail::Enumerate, 256},
                                           {TFail::Open, 264},          {TFail::OpenHandle, 265}};
    for (auto [step, line] : cases) {
        TVirtualLcd lcd;
        lcd.SetFailStep(step);
        try {
            TLcdG15 connection(lcd);
            connection.Connect("Tavolir", -1, -1, false);
            ADD_FAILURE() << "no failure for line " << line;
        } catch (const EAssertionFailed& e) {
            EXPECT_EQ(e.Line(), line);
            EXPECT_EQ(e.Unit(), "lcdg15");
            EXPECT_NE(std::string(e.what()).find("Assertion fehlges"), std::string::npos);
        }
    }
}

TEST(LcdG15, OnlyExactlyWhiteIsUnlitAndOnlyTheTopLeftIsSent) {
    TVirtualLcd lcd;
    TLcdG15 connection(lcd);
    connection.Connect("Tavolir", -1, -1, false);
    TCanvas canvas(TestFont());
    canvas.SetPixel(0, 0, 0xFEFEFE);
    canvas.SetPixel(159, 42, 0xFF0000);
    canvas.SetPixel(160, 0, clBlack);
    canvas.SetPixel(0, 43, clBlack);
    canvas.SetPixel(5, 5, clWhite);
    connection.FSourceCanvas = &canvas;
    connection.UploadCanvas();
    const TLcdFrame& frame = lcd.LastFrame();
    EXPECT_EQ(frame[0], 128);
    EXPECT_EQ(frame[42 * 160 + 159], 128);
    int lit = 0;
    for (auto p : frame)
        lit += p != 0;
    EXPECT_EQ(lit, 2);
    connection.UploadBlank();
    for (auto p : lcd.LastFrame())
        ASSERT_EQ(p, 0);
    EXPECT_EQ(lcd.LastPriority(), 0x80000080u);
}

TEST(LcdG15, CallbacksWithoutContextOrHandlerDoNothing) {
    EXPECT_EQ(TLcdG15::SoftButtonsCallback(0, 1, nullptr), 0);
    EXPECT_EQ(TLcdG15::ConfigureCallback(0, nullptr), 0);
    TVirtualLcd lcd;
    TLcdG15 connection(lcd);
    connection.Connect("x", -1, -1, true);
    EXPECT_TRUE(lcd.HasConfigureCallback());
    lcd.SetSoftButtons(3); // no handler yet
    lcd.RequestConfigure();
    std::uint32_t seen = 99;
    connection.SetOnSoftButtons([&](std::uint32_t b) { seen = b; });
    lcd.SetSoftButtons(0);
    EXPECT_EQ(seen, 0u);
}

class G15Test : public ::testing::Test {
  protected:
    void SetUp() override {
        G15.ScreenCanvas = &Canvas;
        G15.OnAppletKey = [this](TG15&, std::int32_t code) {
            Events.push_back("key " + std::to_string(code));
        };
        G15.OnAppletKey_A = [this](TG15&) { Events.push_back("A"); };
        G15.OnAppletKey_B = [this](TG15&) { Events.push_back("B"); };
        G15.OnAppletKey_C = [this](TG15&) { Events.push_back("C"); };
        G15.OnAppletKey_D = [this](TG15&) { Events.push_back("D"); };
        G15.OnMediaPrevious = [this](TG15&) { Events.push_back("Previous"); };
        G15.OnMediaNext = [this](TG15&) { Events.push_back("Next"); };
        G15.OnMediaPlayPause = [this](TG15&) { Events.push_back("PlayPause"); };
        ASSERT_TRUE(G15.Connect());
    }
    TFakeUiThread Ui;
    TVirtualLcd Lcd;
    TKeyLatch Keys;
    TCanvas Canvas{TestFont()};
    TG15 G15{Ui, Lcd, Keys};
    std::vector<std::string> Events;
};

TEST_F(G15Test, SoftKeysDispatchTheStateThatStoodFor10Ms) {
    struct TCase {
        std::uint32_t Mask;
        std::vector<std::string> Expected;
    };
    const TCase cases[] = {{1, {"key 1", "A"}}, {2, {"key 2", "B"}}, {4, {"key 4", "C"}},
                           {8, {"key 8", "D"}}, {3, {"key 3"}},      {0, {"key 0"}}};
    for (const auto& c : cases) {
        Events.clear();
        Lcd.SetSoftButtons(c.Mask);
        Ui.Advance(9);
        EXPECT_TRUE(Events.empty());
        Ui.Advance(1);
        EXPECT_EQ(Events, c.Expected) << "mask " << c.Mask;
    }
    // Press and release within 10 ms: only the release is dispatched.
    Events.clear();
    Lcd.SetSoftButtons(1);
    Ui.Advance(5);
    Lcd.SetSoftButtons(0);
    Ui.Advance(50);
    EXPECT_EQ(Events, std::vector<std::string>{"key 0"});
}

TEST_F(G15Test, SoftKeysFromAnotherThreadArriveOnTheUiThread) {
    std::thread library([this] { Lcd.SetSoftButtons(4); });
    library.join();
    EXPECT_TRUE(Events.empty());
    Ui.Advance(10);
    EXPECT_EQ(Events, (std::vector<std::string>{"key 4", "C"}));
}

TEST_F(G15Test, MediaKeysArePolledInOrderAndUsedUpWithoutHandler) {
    Keys.Press(VK_MEDIA_STOP); // no handler: used up silently
    Keys.Press(VK_MEDIA_NEXT_TRACK);
    Keys.Press(VK_MEDIA_NEXT_TRACK); // twice within one poll: one event
    Keys.Press(VK_MEDIA_PREV_TRACK);
    Keys.Press(VK_MEDIA_PLAY_PAUSE);
    Ui.Advance(10);
    EXPECT_EQ(Events, (std::vector<std::string>{"Previous", "Next", "PlayPause"}));
    EXPECT_FALSE(Keys.WasPressedSinceLastQuery(VK_MEDIA_STOP));
}

TEST_F(G15Test, AnIdleMediaPollSleepsUntilAKeyIsLatched) {
    Ui.Advance(20);
    EXPECT_EQ(Ui.ArmedTimers(), 0u); // nothing waits: nothing wakes the thread
    std::thread source([this] { Keys.Press(VK_MEDIA_NEXT_TRACK); });
    source.join();
    Ui.Advance(9);
    EXPECT_TRUE(Events.empty());
    Ui.Advance(1); // the 10 ms step, as before
    EXPECT_EQ(Events, std::vector<std::string>{"Next"});
    // Keys latched while the poll runs are read in the poll's order.
    Keys.Press(VK_MEDIA_PLAY_PAUSE);
    Keys.Press(VK_MEDIA_PREV_TRACK);
    Ui.Advance(10);
    EXPECT_EQ(Events, (std::vector<std::string>{"Next", "Previous", "PlayPause"}));
    Ui.Advance(10);
    EXPECT_EQ(Ui.ArmedTimers(), 0u);
}

TEST(G15, AKeyStateWithoutSignalsIsPolledEvery10Ms) {
    struct TPolledKeys : IKeyState {
        int Queries = 0;
        bool WasPressedSinceLastQuery(std::uint32_t) override { return ++Queries, false; }
    };
    TFakeUiThread ui;
    TVirtualLcd lcd;
    TPolledKeys keys;
    TCanvas canvas(TestFont());
    TG15 g15(ui, lcd, keys);
    g15.ScreenCanvas = &canvas;
    ASSERT_TRUE(g15.Connect());
    ui.Advance(100);
    EXPECT_EQ(keys.Queries, 40);
    EXPECT_EQ(ui.ArmedTimers(), 1u);
}

TEST_F(G15Test, ConnectSetsTheCanvasAndUploadsBlankThenCanvas) {
    EXPECT_EQ(Lcd.FrameCount(), 2u);
    EXPECT_EQ(Canvas.FontName, "icq");
    EXPECT_EQ(Canvas.FontSize, 6);
    G15.UpdateLcd();
    EXPECT_EQ(Lcd.FrameCount(), 3u);
}

TEST(G15, NoCanvasOrFailedConnectSendsNothing) {
    TFakeUiThread ui;
    TVirtualLcd lcd;
    TKeyLatch keys;
    TG15 g15(ui, lcd, keys);
    std::string message;
    g15.ShowMessage = [&](const std::string& m) { message = m; };
    EXPECT_FALSE(g15.Connect());
    EXPECT_EQ(message, "You must first assign a TImage to the G15's ScreenCanvas property.");
    EXPECT_TRUE(lcd.Calls().empty());
    g15.UpdateLcd();
    TCanvas canvas(TestFont());
    g15.ScreenCanvas = &canvas;
    lcd.SetFailStep(TVirtualLcd::TFailStep::Enumerate);
    EXPECT_FALSE(g15.Connect());
    g15.UpdateLcd();
    EXPECT_EQ(lcd.FrameCount(), 0u);
}

TEST(G15, AConnectionThatFailsPartWayLivesOnForTheLibrarysCallbacks) {
    // From the connect step on the library holds the connection's address; a
    // later failed check must not free it (a use after free under ASan).
    for (TFail step : {TFail::ConnectHandle, TFail::Enumerate, TFail::Open, TFail::OpenHandle}) {
        TFakeUiThread ui;
        TVirtualLcd lcd;
        TKeyLatch keys;
        TCanvas canvas(TestFont());
        auto g15 = std::make_unique<TG15>(ui, lcd, keys);
        g15->ScreenCanvas = &canvas;
        g15->configurable = true;
        int keysSeen = 0;
        g15->OnAppletKey = [&](TG15&, std::int32_t) { ++keysSeen; };
        lcd.SetFailStep(step);
        EXPECT_FALSE(g15->Connect());
        // The library reports as it may (a use after free under ASan if the
        // connection was freed).
        lcd.SetSoftButtons(1);
        lcd.RequestConfigure();
        ui.Advance(20);
        std::shared_ptr<TLcdG15> connection = g15->Connection();
        ASSERT_NE(connection, nullptr) << "step " << static_cast<int>(step);
        EXPECT_EQ(connection->DeviceHandle(), LgLcdInvalidDevice);
        EXPECT_EQ(keysSeen, 0); // no key timer without a connection
        EXPECT_EQ(lcd.FrameCount(), 0u);
        // The component goes; the connection its owner kept still answers.
        g15.reset();
        lcd.SetSoftButtons(2);
        lcd.RequestConfigure();
        ui.Advance(20);
    }
}

TEST(G15, ClearScreenWhitensTheLcdAreaAndDrawsTheOutlineOutside) {
    TFakeUiThread ui;
    TVirtualLcd lcd;
    TKeyLatch keys;
    TG15 g15(ui, lcd, keys);
    TCanvas canvas(TestFont());
    for (int y = 0; y < canvas.Height(); ++y)
        for (int x = 0; x < canvas.Width(); ++x)
            canvas.SetPixel(x, y, clBlack);
    canvas.BrushColor = clBlack;
    g15.ScreenCanvas = &canvas;
    g15.ClearScreen();
    for (int y = 0; y < 43; ++y)
        for (int x = 0; x < 163; ++x)
            ASSERT_EQ(canvas.Pixel(x, y), clWhite) << x << "," << y;
    EXPECT_EQ(canvas.Pixel(163, 10), clBlack);
    EXPECT_EQ(canvas.Pixel(10, 43), clBlack);
}

} // namespace
} // namespace tavolir::test
