// Only telemetry changes the display: a stranger's connection that closes, a
// read without the marker and a fuel value that cannot be formatted leave what
// the simulator's samples and the user's keys made.
#include "lcd/pages/primitives.hpp"
#include "support/engine_fixture.hpp"

namespace tavolir::test {
namespace {

// What the user sees and set: the display state a reset would wipe.
struct TShown {
    std::int32_t Page, Target, Fuel, Airfield;
    bool ShowTime;
    bool operator==(const TShown&) const = default;
};

TShown ShownBy(const TTavolir& e) {
    return {e.CurrentPage, e.NavTarget, e.FuelMode, e.SelectedAirfield, e.ShowTime};
}

TEST(Connections, OnlyTheDisconnectOfTheConnectionOnDisplayResets) {
    // Connections 1 and 2 are accepted; "senders" deliver samples in that order
    // (the last one's sample is on display); then "closing" disconnects.
    struct TCase {
        const char* Name;
        std::vector<TTavolir::TConnectionId> Senders;
        TTavolir::TConnectionId Closing;
        bool Silence; // the watchdog reset the display in between
        bool Resets;
    };
    const TCase cases[] = {
        {"a connection that never sent", {1}, 2, false, false},
        {"the connection on display", {1}, 1, false, true},
        {"a sender whose sample is no longer shown", {2, 1}, 2, false, false},
        {"the last sender", {1, 2}, 2, false, true},
        {"the sender, after the watchdog reset", {1}, 1, true, false},
        {"before any sample", {}, 1, false, false},
    };
    for (const auto& c : cases) {
        TFreshEngine fresh;
        TTavolir& engine = fresh.Engine;
        engine.FormCreate({}, nullptr);
        engine.TCPServerAccept();
        engine.TCPServerAccept();
        for (auto sender : c.Senders)
            engine.TCPServerClientRead(sender, Sample());
        if (c.Silence) fresh.Ui.Advance(7000);
        // The user picks an airfield target, airfield 0, total fuel, time of day.
        engine.G15MediaStop();
        engine.G15MediaNext();
        engine.G15AppletKey_D();
        const TShown before = ShownBy(engine);
        const std::size_t frames = fresh.Lcd.FrameCount();
        engine.TCPServerClientDisconnect(c.Closing);
        if (c.Resets) {
            EXPECT_EQ(ShownBy(engine), (TShown{1, 2, 1, -1, false})) << c.Name;
            EXPECT_EQ(fresh.Lcd.FrameCount(), frames + 1) << c.Name;
        } else {
            EXPECT_EQ(ShownBy(engine), before) << c.Name;
            EXPECT_EQ(fresh.Lcd.FrameCount(), frames) << c.Name;
        }
    }
}

TEST_F(EngineTest, WhenTheLastConnectionClosesKeysSendTheirPagesAgain) {
    Start();
    // A port scan: connect and close, no sample.
    Engine.TCPServerAccept();
    EXPECT_TRUE(Engine.ClientConnected);
    Engine.TCPServerClientDisconnect(1);
    EXPECT_FALSE(Engine.ClientConnected);
    const std::size_t before = Uploads();
    Engine.G15AppletKey_A(); // no sample will come to send it
    EXPECT_EQ(Uploads(), before + 1);
}

TEST_F(EngineTest, AReadWithoutTheMarkerIsNoSample) {
    StartConnected();
    Read(Sample({{"flen=", "1"}, {"asl=", "1234"}}));
    EXPECT_EQ(Engine.CurrentPage, 3);
    Engine.G15AppletKey_A(); // back to the flight page
    const TDaten daten = Engine.Daten;
    const std::size_t frames = Lcd.FrameCount();
    Ui.Advance(3000);
    // Garbage, and the second half of a sample split across two reads.
    for (const char* text : {"\x01", "GET / HTTP/1.0\r\n\r\n", "fcan=0;flen=0;asl=1;"}) {
        Read(text);
        EXPECT_EQ(Engine.Daten, daten) << text;
        EXPECT_EQ(Engine.FailureCount, 1) << text;
        EXPECT_EQ(Lcd.FrameCount(), frames) << text;
    }
    // The same failure again is no rise: the page stays as the user set it.
    Read(Sample({{"flen=", "1"}, {"asl=", "1234"}}));
    EXPECT_EQ(Engine.CurrentPage, 1);
    // Reads without the marker do not keep the display alive: six seconds
    // after the last sample the watchdog resets it.
    Ui.Advance(3000);
    Read("tki=1;");
    Ui.Advance(2999);
    EXPECT_TRUE(Engine.TimerExportKontrolle->Enabled());
    Ui.Advance(1);
    EXPECT_FALSE(Engine.TimerExportKontrolle->Enabled()) << "reset six seconds after the sample";
    EXPECT_EQ(Engine.FailureCount, 0);
}

TEST_F(EngineTest, TheFuelLabelShowsEvenWhenItsValueCannotBeFormatted) {
    StartConnected();
    // A bingo fuel beyond what rounds to 64 bits: the value's formatting fails
    // and ends the sample's drawing, after the label.
    Engine.FuelMode = 4;
    Engine.Daten.BingoFuel = 1e30L;
    const std::size_t frames = Lcd.FrameCount();
    Read(Sample());
    EXPECT_EQ(Lcd.FrameCount(), frames) << "the sample's drawing failed: nothing is sent";
    TCanvas expected(TestFont());
    DrawField(expected, 78, 21, "BF", 17, false);
    for (int y = 21; y < 32; ++y)
        for (int x = 78; x < 95; ++x)
            ASSERT_EQ(Engine.DisplayImage.Pixel(x, y), expected.Pixel(x, y)) << x << "," << y;
}

} // namespace
} // namespace tavolir::test
