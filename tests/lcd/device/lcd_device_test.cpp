#include "ground/canvas.hpp"
#include "lcd/device/lcdg15.hpp"
#include "lcd/device/logitech_g15.hpp"
#include "lcd/device/virtual_lcd.hpp"
#include "support/engine_fixture.hpp"
#include "support/fake_ui_thread.hpp"
#include "support/frame_sink.hpp"

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <utility>

namespace tavolir::test {
namespace {

using TFail = TVirtualLcd::TFailStep;

// The expected numbers are compared with the line carried by the exception, so they are part of
// the tested behaviour: an init failure has to report 229, a failed open 264 and a bad handle
// after it 265.
TEST(LcdG15, EachFailedStepNamesItsLine) {
    const std::pair<TFail, int> cases[] = {{TFail::Init, 229},          {TFail::Connect, 251},
                                           {TFail::ConnectHandle, 252}, {TFail::Enumerate, 256},
                                           {TFail::Open, 264},          {TFail::OpenHandle, 265}};
    for (auto [step, line] : cases) {
        // A fresh LCD per case keeps one case's failing step and call state out of the next.
        TVirtualLcd lcd;
        lcd.SetFailStep(step);
        try {
            TLcdG15 connection(lcd);
            connection.Connect("Tavolir", -1, -1, false);
            // Reached only if Connect returns normally; without it a step that no longer fails
            // would pass unnoticed.
            ADD_FAILURE() << "no failure for line " << line;
        } catch (const EAssertionFailed& e) {
            EXPECT_EQ(e.Line(), line);
            EXPECT_EQ(e.Unit(), "lcdg15");
            EXPECT_NE(std::string(e.what()).find("Assertion fehlges"), std::string::npos);
        }
    }
}

// A frame is 160 by 43 pixels, stored row by row, so (159, 42) is index 42 * 160 + 159 = 6879, the
// last one. The near-white 0xFEFEFE has to be lit while clWhite is not, which rules out a
// brightness threshold.
TEST(LcdG15, OnlyExactlyWhiteIsUnlitAndOnlyTheTopLeftIsSent) {
    TVirtualLcd lcd;
    TLcdG15 connection(lcd);
    connection.Connect("Tavolir", -1, -1, false);
    TCanvas canvas(TestFont());
    canvas.SetPixel(0, 0, 0xFEFEFE);
    canvas.SetPixel(159, 42, 0xFF0000);
    // One column and one row past the frame. If the copy ran over the row's end, (160, 0) would
    // show up as index 160, the start of the second row, and the count of lit pixels below would
    // exceed 2.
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
    // The source canvas is still assigned and still has dark pixels, so a blank upload must not
    // read it.
    connection.UploadBlank();
    for (auto p : lcd.LastFrame())
        ASSERT_EQ(p, 0);
    EXPECT_EQ(lcd.LastPriority(), 0x80000080u);
}

// Each upload converts and sends only the areas drawn on since the last one:
// after any drawing, in two colours and then in full colour, after a blank
// frame, and after more drawings than the canvas keeps track of, the frame the
// library holds is the whole conversion of the canvas.
TEST(LcdG15, UploadsAfterAnyDrawingSendTheWholeCanvas) {
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        std::mt19937 random(seed);
        auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        TVirtualLcd lcd;
        TLcdG15 connection(lcd);
        connection.Connect("Tavolir", -1, -1, false);
        TCanvas canvas(TestFont());
        connection.FSourceCanvas = &canvas;
        for (int step = 0; step < 600; ++step) {
            if (step == 400) canvas.SetPixel(pick(160), pick(43), 0x808080); // full colour for good
            canvas.BrushColor = pick(2) ? clWhite : clBlack;
            canvas.FontColor = canvas.PenColor = pick(2) ? clBlack : clWhite;
            const int x = pick(200) - 20, y = pick(70) - 15;
            switch (pick(7)) {
            case 0:
                canvas.TextOut(x, y, "1,234");
                break;
            case 1:
                canvas.DrawField({x, y, 29, true}, pick(2) ? "45" : "W|g");
                break;
            case 2:
                canvas.SetPixel(x, y, clBlack);
                // Now and then more drawings than the canvas keeps track of.
                for (int more = pick(12) == 0 ? 40 : 0; more > 0; --more)
                    canvas.SetPixel(pick(170), pick(50), pick(2) ? clBlack : clWhite);
                break;
            case 3:
                canvas.MoveTo(x, y);
                canvas.LineTo(pick(200) - 20, pick(70) - 15);
                break;
            case 4:
                canvas.InvertRect(x, y, x + pick(40), y + pick(20));
                break;
            case 5:
                canvas.Rectangle(x, y, x + pick(40), y + pick(20));
                break;
            default:
                if (pick(4) == 0) connection.UploadCanvas(); // twice at one version
                if (pick(3) == 0) connection.Frame(canvas);  // converted, not sent
                if (pick(8) == 0) {
                    connection.UploadBlank();
                    ASSERT_EQ(lcd.LastFrame(), TLcdFrame{});
                }
                break;
            }
            if (pick(3) != 0) continue; // a few drawings between uploads
            connection.UploadCanvas();
            TLgLcdBitmap160x43x1 whole;
            CanvasToLcdBitmap(canvas, whole);
            ASSERT_EQ(lcd.LastFrame(), whole.Pixels) << "seed " << seed << " step " << step;
        }
    }
}

// Which uploads a library is told carry only some changed rows: never the
// first, nor the one after a blank frame or a failed upload.
TEST(LcdG15, RowsAreSentOnlyAfterTheSameBitmapReachedTheDevice) {
    struct TRowsLcd : TVirtualLcd {
        std::vector<std::string> Sent;
        bool Fail = false;
        std::int32_t UpdateBitmap(std::int32_t device, const TLgLcdBitmap160x43x1& bitmap,
                                  std::uint32_t priority) override {
            Sent.push_back("whole");
            return Fail ? 1 : TVirtualLcd::UpdateBitmap(device, bitmap, priority);
        }
        std::int32_t UpdateBitmapRows(std::int32_t device, const TLgLcdBitmap160x43x1& bitmap,
                                      std::uint32_t priority, int first, int last) override {
            Sent.push_back(std::to_string(first) + "-" + std::to_string(last));
            return Fail ? 1 : TVirtualLcd::UpdateBitmapRows(device, bitmap, priority, first, last);
        }
    } lcd;
    TLcdG15 connection(lcd);
    connection.Connect("Tavolir", -1, -1, false);
    TCanvas canvas(TestFont());
    connection.FSourceCanvas = &canvas;
    connection.UploadCanvas();
    canvas.SetPixel(3, 20, clBlack);
    connection.UploadCanvas();
    connection.UploadCanvas();
    connection.UploadBlank();
    connection.UploadCanvas();
    canvas.SetPixel(3, 30, clBlack);
    lcd.Fail = true;
    connection.UploadCanvas();
    lcd.Fail = false;
    connection.UploadCanvas();
    // Nothing changed: no rows. A failed upload is sent whole next time.
    EXPECT_EQ(lcd.Sent, (std::vector<std::string>{"whole", "20-21", "43-0", "whole", "whole",
                                                  "30-31", "whole"}));
}

// The library may call back at a moment when there is no context or no handler yet. Both cases
// have to return quietly, and a handler set after Connect still has to receive later reports.
TEST(LcdG15, CallbacksWithoutContextOrHandlerDoNothing) {
    EXPECT_EQ(TLcdG15::SoftButtonsCallback(0, 1, nullptr), 0);
    EXPECT_EQ(TLcdG15::ConfigureCallback(0, nullptr), 0);
    TVirtualLcd lcd;
    TLcdG15 connection(lcd);
    connection.Connect("x", -1, -1, true);
    EXPECT_TRUE(lcd.HasConfigureCallback());
    lcd.SetSoftButtons(3); // no handler yet
    lcd.RequestConfigure();
    // 99 is a mask that is never reported here. Starting from 0 would hide a handler that was not
    // called, since 0 is also the expected value.
    std::uint32_t seen = 99;
    connection.SetOnSoftButtons([&](std::uint32_t b) { seen = b; });
    lcd.SetSoftButtons(0);
    EXPECT_EQ(seen, 0u);
}

// Records handler calls as text in one list, so a test checks both which handlers ran and in what
// order. Ui, Lcd, Keys and Canvas are declared before G15 because it is built on them and has to
// be destroyed first.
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
        // Connect comes last because it needs the canvas. A fatal failure in SetUp keeps the test
        // body from running on an unconnected device.
        ASSERT_TRUE(G15.Connect());
    }
    TFakeUiThread Ui;
    TVirtualLcd Lcd;
    TKeyLatch Keys;
    TCanvas Canvas{TestFont()};
    TG15 G15{Ui, Lcd, Keys};
    std::vector<std::string> Events;
};

// The general handler gets the whole mask and runs first; a letter handler follows only when
// exactly that one button is down. Mask 1 gives "key 1" then "A", mask 3 gives just "key 3", and
// the release, mask 0, gives "key 0".
TEST_F(G15Test, SoftKeysDispatchTheStateThatStoodFor10Ms) {
    struct TCase {
        std::uint32_t Mask;
        std::vector<std::string> Expected;
    };
    const TCase cases[] = {{1, {"key 1", "A"}}, {2, {"key 2", "B"}}, {4, {"key 4", "C"}},
                           {8, {"key 8", "D"}}, {3, {"key 3"}},      {0, {"key 0"}}};
    // Each mask differs from the one before it, so every round is a real change of state. The last
    // one is 0, which leaves all buttons up for the short press below.
    for (const auto& c : cases) {
        Events.clear();
        Lcd.SetSoftButtons(c.Mask);
        // 9 ms and then 1 ms pin the delay from both sides: nothing early, everything at 10 ms.
        Ui.Advance(9);
        EXPECT_TRUE(Events.empty());
        Ui.Advance(1);
        EXPECT_EQ(Events, c.Expected) << "mask " << c.Mask;
    }
    // Press and release within 10 ms: only the release is dispatched.
    Events.clear();
    // The press has stood for only 5 ms when the release replaces it, so neither "key 1" nor "A"
    // may appear even after a long wait.
    Lcd.SetSoftButtons(1);
    Ui.Advance(5);
    Lcd.SetSoftButtons(0);
    Ui.Advance(50);
    EXPECT_EQ(Events, std::vector<std::string>{"key 0"});
}

// The report is finished once the thread is joined, yet no handler may have run: handlers belong
// to the UI thread and run when its clock moves on.
TEST_F(G15Test, SoftKeysFromAnotherThreadArriveOnTheUiThread) {
    std::thread library([this] { Lcd.SetSoftButtons(4); });
    library.join();
    EXPECT_TRUE(Events.empty());
    Ui.Advance(10);
    EXPECT_EQ(Events, (std::vector<std::string>{"key 4", "C"}));
}

TEST_F(G15Test, MediaKeysArePolledInOrderAndUsedUpWithoutHandler) {
    Keys.Press(VkMediaStop); // no handler: used up silently
    Keys.Press(VkMediaNextTrack);
    Keys.Press(VkMediaNextTrack); // twice within one poll: one event
    Keys.Press(VkMediaPrevTrack);
    Keys.Press(VkMediaPlayPause);
    Ui.Advance(10);
    EXPECT_EQ(Events, (std::vector<std::string>{"Previous", "Next", "PlayPause"}));
    EXPECT_FALSE(Keys.WasPressedSinceLastQuery(VkMediaStop));
}

TEST_F(G15Test, AnIdleMediaPollSleepsUntilAKeyIsLatched) {
    Ui.Advance(20);
    EXPECT_EQ(Ui.ArmedTimers(), 0u); // nothing waits: nothing wakes the thread
    std::thread source([this] { Keys.Press(VkMediaNextTrack); });
    source.join();
    Ui.Advance(9);
    EXPECT_TRUE(Events.empty());
    Ui.Advance(1); // the 10 ms step, as before
    EXPECT_EQ(Events, std::vector<std::string>{"Next"});
    // Keys latched while the poll runs are read in the poll's order.
    Keys.Press(VkMediaPlayPause);
    Keys.Press(VkMediaPrevTrack);
    Ui.Advance(10);
    EXPECT_EQ(Events, (std::vector<std::string>{"Next", "Previous", "PlayPause"}));
    Ui.Advance(10);
    EXPECT_EQ(Ui.ArmedTimers(), 0u);
}

// This key state offers the query and no signal for a new press. The timer therefore must never go
// to sleep, or presses would be missed.
TEST(G15, AKeyStateWithoutSignalsIsPolledEvery10Ms) {
    struct TPolledKeys : IKeyState {
        int Queries = 0;
        // Counts the query, then answers false through the comma operator.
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
    // 100 ms at one poll per 10 ms makes 10 polls, and each asks for the four media keys: 10 * 4 =
    // 40.
    EXPECT_EQ(keys.Queries, 40);
    EXPECT_EQ(ui.ArmedTimers(), 1u);
}

// The two frames come from Connect in SetUp. UpdateLcd adds a third although the canvas has not
// changed, so equal frames are not skipped.
TEST_F(G15Test, ConnectSetsTheCanvasAndUploadsBlankThenCanvas) {
    EXPECT_EQ(Lcd.FrameCount(), 2u);
    EXPECT_EQ(Canvas.FontName, "icq");
    EXPECT_EQ(Canvas.FontSize, 6);
    G15.UpdateLcd();
    EXPECT_EQ(Lcd.FrameCount(), 3u);
}

// Without a canvas, Connect gives up before its first library call and tells the user. With a
// canvas but no device it fails later, and UpdateLcd still has to send nothing.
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

// The steps start at ConnectHandle because an earlier failure leaves the library without the
// connection's address.
TEST(G15, AConnectionThatFailsPartWayLivesOnForTheLibrarysCallbacks) {
    // From the connect step on the library holds the connection's address; a
    // later failed check must not free it (a use after free under ASan).
    for (TFail step : {TFail::ConnectHandle, TFail::Enumerate, TFail::Open, TFail::OpenHandle}) {
        TFakeUiThread ui;
        TVirtualLcd lcd;
        TKeyLatch keys;
        TCanvas canvas(TestFont());
        // Held by pointer so that the component can be destroyed while the LCD and the UI thread
        // live on.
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
        // This shared copy keeps the connection alive past the reset below, when the library still
        // calls into it.
        std::shared_ptr<TLcdG15> connection = g15->Connection();
        ASSERT_NE(connection, nullptr) << "step " << static_cast<int>(step);
        EXPECT_EQ(connection->DeviceHandle(), LgLcdInvalidDevice);
        EXPECT_EQ(keysSeen, 0); // no key timer without a connection
        EXPECT_EQ(lcd.FrameCount(), 0u);
        // The component goes; the connection its owner kept still answers.
        g15.reset();
        // The connection now outlives its component, so neither the callbacks nor the work they
        // leave for the UI thread may reach back into it.
        lcd.SetSoftButtons(2);
        lcd.RequestConfigure();
        ui.Advance(20);
    }
}

// The whitened area is columns 0 to 162 and rows 0 to 42, three columns wider than the LCD itself.
// Column 163 and row 43 have to be black.
TEST(G15, ClearScreenWhitensTheLcdAreaAndDrawsTheOutlineOutside) {
    TFakeUiThread ui;
    TVirtualLcd lcd;
    TKeyLatch keys;
    TG15 g15(ui, lcd, keys);
    TCanvas canvas(TestFont());
    for (int y = 0; y < canvas.Height(); ++y)
        for (int x = 0; x < canvas.Width(); ++x)
            canvas.SetPixel(x, y, clBlack);
    // A black brush left by the caller must not leak into the clearing, which has to come out
    // white.
    canvas.BrushColor = clBlack;
    g15.ScreenCanvas = &canvas;
    g15.ClearScreen();
    for (int y = 0; y < 43; ++y)
        for (int x = 0; x < 163; ++x)
            ASSERT_EQ(canvas.Pixel(x, y), clWhite) << x << "," << y;
    EXPECT_EQ(canvas.Pixel(163, 10), clBlack);
    EXPECT_EQ(canvas.Pixel(10, 43), clBlack);
}

// A keyboard LCD that can be unplugged and whose keyboard software can stop:
// every successful open is kept, so a test can call back through a connection
// that is gone, as a library might.
class TFlakyLcd : public ILcdLibrary {
  public:
    // Present lets every step succeed. Unplugged still accepts the connect but fails from
    // Enumerate on. SoftwareStopped already fails the connect, so an attempt ends one step sooner.
    enum class TState { Present, Unplugged, SoftwareStopped };
    TState State = TState::Present;

    std::int32_t Init() override { return Call("Init"), 0; }
    std::int32_t ConnectA(TLgLcdConnectContext& context) override {
        Call("ConnectA");
        if (State == TState::SoftwareStopped) return 1722;
        // Numbers start at 1 and grow with each connect. Enumerate accepts only the newest, so a
        // connection made before a fault cannot be used again.
        context.Connection = ++FConnections;
        return 0;
    }
    std::int32_t Enumerate(std::int32_t connection, std::int32_t, TLgLcdDeviceDesc&) override {
        Call("Enumerate");
        return State == TState::Present && connection == FConnections ? 0 : 259;
    }
    std::int32_t Open(TLgLcdOpenContext& context) override {
        Call("Open");
        if (State != TState::Present) return LgLcdErrorDeviceNotConnected;
        // The handle follows from the connection number, 101 for the first and 102 for the second,
        // so each reconnect yields a new one and UpdateBitmap can tell an old handle from the
        // current one.
        context.Device = FDevice = 100 + context.Connection;
        // Tests call Press from other threads, so the list of opens is locked. Calls and Frames
        // have no lock and belong to the thread that drives the engine.
        std::lock_guard lock(FLock);
        FOpens.push_back({context.SoftButtonsCallback, context.SoftButtonsContext});
        return 0;
    }
    std::int32_t UpdateBitmap(std::int32_t device, const TLgLcdBitmap160x43x1& bitmap,
                              std::uint32_t) override {
        // A handle of an earlier connection is dead even once the LCD is back.
        if (State != TState::Present || device != FDevice) return LgLcdErrorDeviceNotConnected;
        Frames.push_back(bitmap.Pixels);
        return 0;
    }
    // Reports a mask through the open of the given age (0 the latest).
    void Press(std::uint32_t mask, std::size_t age = 0) {
        // The callback is copied under the lock and called after its release, so that it may lead
        // to another Open without a deadlock.
        std::pair<TLgLcdSoftButtonsCallback, void*> open;
        {
            std::lock_guard lock(FLock);
            // Age 1 needs at least two successful opens. With two, age 0 picks index 1 and age 1
            // picks index 0.
            ASSERT_LT(age, FOpens.size());
            open = FOpens[FOpens.size() - 1 - age];
        }
        open.first(FDevice, mask, open.second);
    }
    // Only the four connection steps are logged, not UpdateBitmap, so counting "Init" counts the
    // attempts.
    std::size_t Count(const std::string& call) const {
        return static_cast<std::size_t>(std::count(Calls.begin(), Calls.end(), call));
    }

    std::vector<std::string> Calls;
    std::vector<TLcdFrame> Frames;

  private:
    void Call(std::string name) { Calls.push_back(std::move(name)); }
    std::int32_t FConnections = 0;
    std::int32_t FDevice = LgLcdInvalidDevice;
    std::mutex FLock;
    std::vector<std::pair<TLgLcdSoftButtonsCallback, void*>> FOpens;
};

// The engine on the flaky LCD: samples arrive, the LCD goes and comes back.
class LcdReturnTest : public ::testing::Test {
  protected:
    using TState = TFlakyLcd::TState;
    void SetUp() override {
        Engine.G15->OnLcdStateChanged = [this](TG15& g15) {
            Changes.push_back(g15.LcdConnected() ? "back" : "gone");
        };
        Engine.G15->AddFrameSink(ShownSink);
    }
    // A sample a second, as the simulator sends them; the watchdog stays fed.
    void Fly(int seconds) {
        for (int i = 0; i < seconds; ++i) {
            Engine.TCPServerClientRead(1, Sample({{"hdg=", std::to_string(Heading++ % 360)}}));
            Ui.Advance(1000);
        }
    }
    // The LCD shows what the engine shows now, within 2 s on the fake clock.
    void ExpectBackWithin2s() {
        Ui.Advance(2000);
        ASSERT_FALSE(Lcd.Frames.empty());
        EXPECT_TRUE(Engine.G15->LcdConnected());
        EXPECT_EQ(FrameToText(Lcd.Frames.back()), FrameToText(Shown));
    }

    TFakeUiThread Ui;
    TFlakyLcd Lcd;
    TKeyLatch Keys;
    std::vector<std::string> Messages;
    TTavolir Engine{TServices{Ui, Lcd, Keys, TestFont(),
                              [this](const std::string& m) { Messages.push_back(m); }}};
    std::vector<std::string> Changes;
    TLcdFrame Shown{};
    TFrameSinkFunction ShownSink{[this](const TLcdFrame& frame) { Shown = frame; }};
    int Heading = 10;
};

TEST(LcdReturn, EachFaultIsOvercomeWithinTwoSecondsWithoutAMessagePerRetry) {
    struct TCase {
        const char* Name;
        TFlakyLcd::TState Fault;
        bool AtStart;
        const char* AttemptEnd; // the last call of a failing attempt
    };
    const TCase cases[] = {
        {"replug", TFlakyLcd::TState::Unplugged, false, "Enumerate"},
        {"software restart", TFlakyLcd::TState::SoftwareStopped, false, "ConnectA"},
        {"late keyboard", TFlakyLcd::TState::Unplugged, true, "Enumerate"},
        {"late software", TFlakyLcd::TState::SoftwareStopped, true, "ConnectA"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeUiThread ui;
        TFlakyLcd lcd;
        TKeyLatch keys;
        std::vector<std::string> messages, changes;
        TTavolir engine{TServices{ui, lcd, keys, TestFont(),
                                  [&](const std::string& m) { messages.push_back(m); }}};
        TLcdFrame shown{};
        TFrameSinkFunction sink([&](const TLcdFrame& frame) { shown = frame; });
        engine.G15->AddFrameSink(sink);
        engine.G15->OnLcdStateChanged = [&](TG15& g15) {
            changes.push_back(g15.LcdConnected() ? "back" : "gone");
        };
        if (c.AtStart) lcd.State = c.Fault;
        engine.FormCreate({}, nullptr);
        int heading = 0;
        auto fly = [&](int seconds) {
            for (int i = 0; i < seconds; ++i) {
                engine.TCPServerClientRead(1, Sample({{"hdg=", std::to_string(heading += 7)}}));
                ui.Advance(1000);
            }
        };
        fly(2);
        lcd.State = c.Fault;
        fly(1);
        EXPECT_FALSE(engine.G15->LcdConnected());
        const std::size_t framesWhileGone = lcd.Frames.size();
        const std::size_t attemptsBefore = lcd.Count("Init");
        fly(5);
        // About once a second, each attempt in the connection's order, stopping
        // at the failed step; nothing reaches the LCD and nobody is told.
        EXPECT_NEAR(static_cast<double>(lcd.Count("Init") - attemptsBefore), 5, 1);
        EXPECT_EQ(lcd.Calls.back(), c.AttemptEnd);
        EXPECT_EQ(lcd.Frames.size(), framesWhileGone);
        const TLcdFrame beforeBack = shown;
        lcd.State = TFlakyLcd::TState::Present;
        engine.TCPServerClientRead(1, Sample({{"hdg=", "123"}}));
        ui.Advance(2000);
        ASSERT_TRUE(engine.G15->LcdConnected());
        ASSERT_GT(lcd.Frames.size(), framesWhileGone);
        EXPECT_EQ(FrameToText(lcd.Frames.back()), FrameToText(shown));
        EXPECT_NE(shown, beforeBack); // the latest sample's frame, not an old one
        // One start-up message at most, none for the faults later.
        EXPECT_EQ(messages.size(), c.AtStart ? 1u : 0u);
        if (c.AtStart)
            EXPECT_EQ(changes, std::vector<std::string>{"back"});
        else
            EXPECT_EQ(changes, (std::vector<std::string>{"back", "gone", "back"}));
        // Connected again: no more attempts.
        const std::size_t attempts = lcd.Count("Init");
        fly(3);
        EXPECT_EQ(lcd.Count("Init"), attempts);
    }
}

// The first connection is replaced after the replug, so a report through it (age 1, mask 4) has to
// be dropped, while the same path through the new one delivers mask 2.
TEST_F(LcdReturnTest, SoftKeysOfAConnectionThatIsGoneDoNothing) {
    std::vector<std::int32_t> keys;
    Engine.G15->OnAppletKey = [&](TG15&, std::int32_t code) { keys.push_back(code); };
    Engine.FormCreate({}, nullptr);
    Fly(1);
    Lcd.State = TState::Unplugged;
    Fly(1);
    Lcd.State = TState::Present;
    ExpectBackWithin2s();
    // The old connection still reports, from a thread of the library's.
    std::thread old([this] { Lcd.Press(4, 1); });
    old.join();
    Ui.Advance(20);
    EXPECT_TRUE(keys.empty());
    Lcd.Press(2);
    Ui.Advance(20);
    EXPECT_EQ(keys, (std::vector<std::int32_t>{2}));
    // After close both connections' reports find nothing (ASan: no freed memory).
    Engine.FormCloseQuery();
    Lcd.Press(1, 1);
    Lcd.Press(1);
    Ui.Advance(20);
    EXPECT_EQ(keys.size(), 1u);
}

TEST_F(LcdReturnTest, FramesAndSoftKeysWithoutAnLcd) {
    Lcd.State = TState::Unplugged;
    std::vector<std::string> keys;
    Engine.G15->OnAppletKey_B = [&](TG15&) { keys.push_back("B"); };
    Engine.FormCreate({}, nullptr);
    EXPECT_FALSE(Engine.G15->LcdConnected());
    // Every frame the engine draws is raised, LCD or not.
    Fly(1);
    TLgLcdBitmap160x43x1 drawn;
    // Converts the engine's picture independently of the frame event, so the two results can be
    // compared pixel by pixel.
    CanvasToLcdBitmap(Engine.DisplayImage, drawn);
    EXPECT_EQ(Shown, drawn.Pixels);
    // Guards against two equal but blank frames passing the comparison above.
    EXPECT_GT(std::count(Shown.begin(), Shown.end(), LgLcdPixelOn), 100);
    // Soft keys from elsewhere take the library's path: 10 ms on the UI thread.
    std::thread browser([this] { Engine.G15->PressSoftButtons(2); });
    browser.join();
    Ui.Advance(9);
    EXPECT_TRUE(keys.empty());
    Ui.Advance(1);
    EXPECT_EQ(keys, std::vector<std::string>{"B"});
    EXPECT_TRUE(Lcd.Frames.empty());
}

TEST(G15, FrameSinksGetEveryUploadAndEveryFrameShownWithoutAnLcd) {
    TFakeUiThread ui;
    TVirtualLcd lcd;
    TKeyLatch keys;
    TCanvas canvas(TestFont());
    TG15 g15(ui, lcd, keys);
    g15.ScreenCanvas = &canvas;
    std::vector<TLcdFrame> frames, others;
    TFrameSinkFunction sink([&](const TLcdFrame& frame) { frames.push_back(frame); });
    TFrameSinkFunction other([&](const TLcdFrame& frame) { others.push_back(frame); });
    g15.AddFrameSink(sink);
    g15.AddFrameSink(other);
    g15.UpdateLcd(); // before Connect: shown all the same
    ASSERT_TRUE(g15.Connect());
    ASSERT_EQ(frames.size(), 3u) << "the connection's blank and canvas uploads";
    EXPECT_EQ(lcd.FrameCount(), 2u);
    EXPECT_EQ(frames[1], TLcdFrame{});
    canvas.SetPixel(3, 2, 0xFEFEFE);
    canvas.SetPixel(170, 2, clBlack);
    g15.UpdateLcd();
    g15.RemoveFrameSink(other);
    g15.UpdateLcd(); // asked again, shown again
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(others.size(), 4u) << "a removed sink hears nothing more";
    EXPECT_EQ(frames[3], lcd.LastFrame());
    EXPECT_EQ(frames[4], lcd.LastFrame());
    EXPECT_EQ(frames[3][2 * 160 + 3], LgLcdPixelOn);
    EXPECT_EQ(std::count(frames[3].begin(), frames[3].end(), LgLcdPixelOn), 1);
}

} // namespace
} // namespace tavolir::test
