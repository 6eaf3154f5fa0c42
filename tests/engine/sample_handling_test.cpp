/*
 * Drives the engine through its event handlers on a simulated clock and a virtual LCD, and checks
 * the state and the number of frames sent. A read parses the sample into one shared record,
 * compares the failure count with the previous one, possibly switches page, then draws and
 * uploads; it also arms a watchdog. Errors end that path at different depths: a parse error leaves
 * the count alone, a draw error skips the upload, and an upload error reaches the caller. Six
 * silent seconds, or the disconnect of the connection on display, put page and modes back to their
 * start values.
 */
#include "support/engine_fixture.hpp"
#include "support/frame_sink.hpp"

#include <stdexcept>

namespace tavolir::test {
namespace {

// Lit pixels where the bottom line's "VVI" label goes (19 x 11 at 0, 32).
int LitInVviLabel(const std::string& frameText) {
    // The frame is row-major with 160 pixels to a row, so (x, y) is at y * 160 + x; a nonzero
    // entry counts as lit.
    auto frame = FrameFromText(frameText);
    int lit = 0;
    for (int y = 32; y < 43; ++y)
        for (int x = 0; x < 19; ++x)
            lit += frame[y * 160 + x] != 0;
    return lit;
}

TEST_F(EngineTest, StartUpConnectsDrawsTheTemplateAndLeavesTheWatchdogOff) {
    Start();
    EXPECT_EQ(Lcd.Calls(), (std::vector<std::string>{"Init", "ConnectA", "Enumerate", "Open"}));
    EXPECT_EQ(Lcd.AppName(), "Tavolir");
    EXPECT_TRUE(Lcd.Persistent());
    EXPECT_TRUE(Lcd.Autostartable());
    EXPECT_FALSE(Lcd.HasConfigureCallback());
    EXPECT_EQ(Lcd.LastPriority(), 0x80000080u);
    EXPECT_EQ(Lcd.LastFormat(), 1u);
    // Blank, the untouched canvas, then the flight template.
    EXPECT_EQ(Lcd.FrameCount(), 3u);
    EXPECT_TRUE(Messages.empty());
    EXPECT_FALSE(Engine.TimerExportKontrolle->Enabled());
    EXPECT_EQ(Engine.CurrentPage, 1);
    EXPECT_EQ(Engine.NavTarget, 2);
    EXPECT_EQ(Engine.SelectedAirfield, -1);
    EXPECT_EQ(Engine.FuelMode, 1);
    EXPECT_FALSE(Engine.ShowTime);
    EXPECT_FALSE(Engine.ExtrasEnabled);
    EXPECT_EQ(Engine.UnitSpeed, "km/h");
    // Ten times the six seconds that reset a connected engine. Uploads() stays 0 although the LCD
    // already holds three frames, so it leaves out those of start-up.
    Ui.Advance(60000);
    EXPECT_EQ(Uploads(), 0u) << "without samples the watchdog never runs";
}

TEST_F(EngineTest, ExtrasOnlyFromAnExactFirstArgument) {
    // The rows cover a match, a difference in case, the right text in second place, and no
    // arguments at all. Each gets a fresh engine because a reset does not clear ExtrasEnabled.
    for (auto [args, expected] : std::vector<std::pair<std::vector<std::string>, bool>>{
             {{"-zumtax"}, true}, {{"-ZUMTAX"}, false}, {{"x", "-zumtax"}, false}, {{}, false}}) {
        TFreshEngine fresh;
        TTavolir& engine = fresh.Engine;
        engine.FormCreate(args, nullptr);
        EXPECT_EQ(engine.ExtrasEnabled, expected);
    }
}

TEST_F(EngineTest, FailedConnectionShowsTheMessageAndRunsOnWithoutLcd) {
    Lcd.SetFailStep(TVirtualLcd::TFailStep::Open);
    Start();
    EXPECT_EQ(Messages, std::vector<std::string>{ConnectErrorMessage});
    EXPECT_EQ(Lcd.FrameCount(), 0u);
    Read(Sample());
    EXPECT_EQ(Lcd.FrameCount(), 0u);
    // Five ticks left means the read armed the watchdog even though there is no LCD to draw on.
    EXPECT_EQ(Engine.WatchdogTicks, 5);
}

TEST_F(EngineTest, ListenerErrorEndsStartUpThere) {
    // The callback's exception leaves FormCreate before the page is set (still 0, not 1) and
    // before the first frame is sent.
    EXPECT_THROW(Engine.FormCreate({}, [] { throw std::runtime_error("port taken"); }),
                 std::runtime_error);
    EXPECT_EQ(Engine.CurrentPage, 0);
    EXPECT_EQ(Lcd.FrameCount(), 0u);
}

TEST_F(EngineTest, EachReadUploadsOnceAndTheSixthSilentTickResets) {
    StartConnected();
    // Both values differ from the start state, so the checks after the reset can tell that it
    // happened.
    Engine.ShowTime = true;
    Engine.FuelMode = 3;
    Read(Sample());
    EXPECT_EQ(Uploads(), 1u);
    EXPECT_TRUE(Engine.TimerExportKontrolle->Enabled());
    Ui.Advance(3500);
    Read(Sample()); // re-arms: a fresh period and five ticks
    // The first five ticks, at 1000 to 5000 ms, bring the count from 5 to 0; the sixth falls at
    // 6000. Had the second read not re-armed the timer, the reset would have come 2500 ms after
    // it.
    Ui.Advance(5999);
    EXPECT_EQ(Engine.WatchdogTicks, 0);
    EXPECT_EQ(Uploads(), 2u);
    Ui.Advance(1);
    EXPECT_EQ(Uploads(), 3u);
    EXPECT_FALSE(Engine.TimerExportKontrolle->Enabled());
    EXPECT_FALSE(Engine.ClientConnected);
    EXPECT_EQ(Engine.FuelMode, 1);
    EXPECT_FALSE(Engine.ShowTime);
    // Silence keeps the time-of-day bottom line of before the reset: no "VVI" label.
    EXPECT_EQ(LitInVviLabel(Frame()), 0);
}

TEST_F(EngineTest, DisconnectDrawsTheVerticalSpeedTemplateAndResets) {
    StartConnected();
    // Unlike silence, a disconnect clears this before it draws, which is why the label is expected
    // in the last frame.
    Engine.ShowTime = true;
    Engine.CurrentPage = 3;
    Read(Sample({{"flen=", "1"}}));
    std::size_t before = Uploads();
    Engine.TCPServerClientDisconnect(1);
    EXPECT_EQ(Uploads(), before + 1);
    EXPECT_GT(LitInVviLabel(Frame()), 10);
    EXPECT_EQ(Engine.CurrentPage, 1);
    EXPECT_EQ(Engine.FailureCount, 0);
    EXPECT_FALSE(Engine.Daten.Failures[1]);
    EXPECT_FALSE(Engine.TimerExportKontrolle->Enabled());
}

TEST_F(EngineTest, RisingFailureCountSwitchesToTheFailurePage) {
    StartConnected();
    struct TStep {
        std::map<std::string, std::string> flags;
        bool pressA; // the user goes back to the flight page first
        int page;
    };
    // The steps build on each other, since each count is compared with the one before. What
    // matters is a rise in the number, not which flags are set: 2 -> 1 stays put, and the same
    // pair of flags switches again afterwards.
    const TStep steps[] = {
        {{{"flen=", "1"}}, false, 3},                 // 0 -> 1
        {{{"flen=", "1"}}, true, 1},                  // 1 -> 1: stays where the user is
        {{{"flen=", "1"}, {"fcan=", "1"}}, false, 3}, // 1 -> 2
        {{{"fcan=", "1"}}, true, 1},                  // 2 -> 1
        {{{"flen=", "1"}, {"fcan=", "1"}}, false, 3}, // 1 -> 2 again
        {{{"mawa=", "1"}}, true, 1},                  // flag 0 is not counted
    };
    for (const auto& step : steps) {
        // Without the key the page would still be 3 from the step before, and a switch could not
        // be told from no switch.
        if (step.pressA) Engine.G15AppletKey_A();
        Read(Sample(step.flags));
        EXPECT_EQ(Engine.CurrentPage, step.page);
    }
    EXPECT_EQ(Engine.FailureCount, 0);
}

TEST_F(EngineTest, FailurePageIsSentTwicePerSampleAndTheAirfieldPageOnce) {
    StartConnected();
    Read(Sample({{"fhyd=", "1"}}));
    EXPECT_EQ(Uploads(), 2u);
    Engine.G15AppletKey_B(); // draws and sends the airfield page
    std::string airfield = Frame();
    // Taken after the key, which sends a frame itself. The count then stays at 1, so the read does
    // not switch page and just sends the existing airfield image again.
    std::size_t before = Uploads();
    Read(Sample({{"fhyd=", "1"}}));
    EXPECT_EQ(Uploads(), before + 1);
    EXPECT_EQ(Frame(), airfield);
}

TEST_F(EngineTest, ParseErrorSkipsEverythingButTheWatchdog) {
    Start();
    // The text also carries a failure flag, so a count still at 0 shows that the failed parse
    // ended the handling before the flags were counted.
    Read(Sample({{"flen=", "1"}, {"tstart=", "1e30"}}));
    EXPECT_EQ(Uploads(), 0u);
    EXPECT_EQ(Engine.FailureCount, 0);
    EXPECT_EQ(Engine.CurrentPage, 1);
    EXPECT_TRUE(Engine.TimerExportKontrolle->Enabled());
    Read(Sample());
    EXPECT_EQ(Uploads(), 1u) << "the next sample is handled normally";
}

TEST_F(EngineTest, DrawErrorSkipsTheUploadButKeepsTheFailureCount) {
    Start();
    Read(Sample({{"hdg=", "1e300"}, {"flen=", "1"}}));
    // The page switched first, so the failure page was drawn and sent by itself.
    EXPECT_EQ(Engine.FailureCount, 1);
    // Back on the flight page with the count already 1, the same sample causes no switch, so its
    // heading reaches the flight page's drawing and fails there. The read itself does not throw.
    Engine.G15AppletKey_A();
    std::size_t before = Uploads();
    Read(Sample({{"hdg=", "1e300"}, {"flen=", "1"}}));
    EXPECT_EQ(Uploads(), before);
}

TEST_F(EngineTest, BingoOverflowStopsTheFlightPageAfterTheReadings) {
    Start();
    // Bingo fuel needs a distance, hence a selected target. The flow is (600 - 580) * 60 = 1200,
    // and dividing by an airspeed of 1e-20 pushes the need far beyond 64 bits.
    Engine.G15MediaStop(); // airfield target
    Engine.G15MediaNext(); // the first airfield
    Read(Sample({{"tki=", "600"}, {"hdg=", "10"}}));
    Read(Sample({{"tki=", "590"}, {"hdg=", "10"}}));
    const TCanvas before = Engine.DisplayImage;
    // A flow of 1200 per minute at almost no airspeed: the bingo fuel overflows.
    Read(Sample({{"tki=", "580"}, {"tas=", "1e-20"}, {"hdg=", "123"}}));
    EXPECT_EQ(Uploads(), 2u) << "a draw error skips the upload";
    // Bounds are inclusive. Comparing two areas shows where drawing stopped: the heading is new,
    // the fuel field is old.
    auto changed = [&](int x0, int x1, int y0, int y1) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                if (Engine.DisplayImage.Pixel(x, y) != before.Pixel(x, y)) return true;
        return false;
    };
    EXPECT_TRUE(changed(22, 51, 0, 9)) << "the heading is drawn before the bingo fuel";
    EXPECT_FALSE(changed(100, 159, 21, 31)) << "the fuel field keeps the previous sample";
}

TEST_F(EngineTest, FlowTheFuelFieldCannotShowIsForgotten) {
    struct TCase {
        int FuelMode;
        const char* Third; // internal fuel of the third sample, after 3000 twice
        double Flow;       // stored after it
    };
    // The flow is the oldest of three totals minus the newest, times 60: (3000 - 2800) * 60 =
    // 12000, (3000 - 3010) * 60 = -600, (3000 - 2900) * 60 = 6000. External fuel is 0 throughout,
    // so the internal value is the total.
    const TCase cases[] = {
        {3, "2800", 0},     // 12000 per minute: more than 9999
        {3, "3010", 0},     // refuelling: negative
        {3, "2900", 6000},  // shown as it is
        {1, "2800", 12000}, // other modes keep it
    };
    for (const auto& c : cases) {
        TFreshEngine fresh;
        TTavolir& engine = fresh.Engine;
        engine.FormCreate({}, nullptr);
        engine.FuelMode = c.FuelMode;
        engine.TCPServerClientRead(1, Sample({{"tki=", "3000"}, {"tke=", "0"}}));
        engine.TCPServerClientRead(1, Sample({{"tki=", "3000"}, {"tke=", "0"}}));
        engine.TCPServerClientRead(1, Sample({{"tki=", c.Third}, {"tke=", "0"}}));
        EXPECT_EQ(static_cast<double>(engine.Daten.FuelPerMinute), c.Flow)
            << "mode " << c.FuelMode << ", " << c.Third;
    }
}

TEST_F(EngineTest, UploadErrorIsNotSwallowed) {
    // False during start-up so that its frames pass; the sink starts to throw just before the
    // read.
    bool broken = false;
    TFrameSinkFunction sink([&](const TLcdFrame&) {
        if (broken) throw std::runtime_error("device gone");
    });
    Engine.G15->AddFrameSink(sink);
    Start();
    broken = true;
    EXPECT_THROW(Read(Sample()), std::runtime_error);
}

TEST_F(EngineTest, TwoClientsFeedOneRecordAndTheDisplayedOnesDisconnectResets) {
    StartConnected();
    Engine.TCPServerAccept();
    Read(Sample({{"asl=", "100"}}), 1);
    Read(Sample({{"asl=", "200"}}), 2);
    EXPECT_EQ(static_cast<double>(Engine.Daten.AltitudeMsl), 200.0);
    // Connection 2 sent the latest sample, so it is the one on display and its disconnect resets,
    // although connection 1 is still open.
    Engine.TCPServerClientDisconnect(2);
    EXPECT_FALSE(Engine.ClientConnected);
    Read(Sample(), 1);
    EXPECT_FALSE(Engine.ClientConnected) << "only a new accept marks a client again";
}

TEST_F(EngineTest, ClientErrorIsSilenced) {
    Start();
    int code = 10054;
    // The handler takes the code by reference and sets it to zero; nothing is drawn or sent.
    Engine.TCPServerClientError(code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Uploads(), 0u);
}

TEST_F(EngineTest, ResetKeepsUnitsExtrasAndFuelValues) {
    Start({"-zumtax"});
    Engine.Imperial = true;
    Engine.Daten.FuelPerMinute = 12;
    Engine.Daten.BingoFuel = 300;
    // Flag 0 is outside the failure count, and the reset leaves it set, while it clears the
    // counted flags.
    Engine.Daten.Failures[0] = true;
    Engine.SelectedBullseye = 3;
    Engine.ResetDisplayState();
    EXPECT_TRUE(Engine.Imperial);
    EXPECT_TRUE(Engine.ExtrasEnabled);
    EXPECT_EQ(static_cast<double>(Engine.Daten.FuelPerMinute), 12.0);
    EXPECT_EQ(static_cast<double>(Engine.Daten.BingoFuel), 300.0);
    EXPECT_TRUE(Engine.Daten.Failures[0]);
    EXPECT_EQ(Engine.SelectedBullseye, 0);
}

TEST_F(EngineTest, EventsAfterCloseTouchNothing) {
    Start();
    Engine.FormCloseQuery();
    // Counted after the close, so a frame sent by closing itself would not matter. The events
    // below include a direct call of the timer handler and a soft button, which needs the clock to
    // advance before it could be noticed.
    std::size_t frames = Lcd.FrameCount();
    Engine.TCPServerAccept();
    Read(Sample({{"flen=", "1"}}));
    Engine.TCPServerClientDisconnect(1);
    Engine.TimerExportKontrolleTimer();
    Engine.G15AppletKey_C();
    Engine.G15MediaNext();
    Lcd.SetSoftButtons(1); // the device stays open and may still report
    Ui.Advance(100);
    EXPECT_EQ(Lcd.FrameCount(), frames);
}

} // namespace
} // namespace tavolir::test
