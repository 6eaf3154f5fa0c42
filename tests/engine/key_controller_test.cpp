/*
 * Calls the key handlers directly on an engine wired to a virtual LCD and checks the page, the
 * selections, the modes and the number of frames sent. The first test is table driven: it puts
 * page, client flag and selection into a known state, calls a handler through its member pointer
 * and compares the frame count before and after. The others follow sequences of presses from a
 * newly started engine, so there an expectation builds on the presses before it.
 */
#include "support/engine_fixture.hpp"

namespace tavolir::test {
namespace {

using TKey = void (TTavolir::*)();

// Page and Client are set before the call; Uploads and PageAfter are what must hold after it.
// Uploads counts the frames of this one call: key C on page 1 adds two without a client but one
// with a client.
struct TKeyCase {
    const char* Name;
    TKey Key;
    int Page;
    bool Client;
    int Uploads;
    int PageAfter;
};

// Every key on every page, with and without a connected client.
const TKeyCase KeyCases[] = {
    {"A", &TTavolir::G15AppletKey_A, 1, false, 1, 1},
    {"A", &TTavolir::G15AppletKey_A, 1, true, 0, 1},
    {"A", &TTavolir::G15AppletKey_A, 2, false, 1, 1},
    {"A", &TTavolir::G15AppletKey_A, 2, true, 0, 1},
    {"A", &TTavolir::G15AppletKey_A, 3, false, 1, 1},
    {"A", &TTavolir::G15AppletKey_A, 3, true, 0, 1},
    {"B", &TTavolir::G15AppletKey_B, 1, false, 1, 2},
    {"B", &TTavolir::G15AppletKey_B, 1, true, 1, 2},
    {"B", &TTavolir::G15AppletKey_B, 2, true, 1, 2},
    {"B", &TTavolir::G15AppletKey_B, 3, true, 1, 2},
    {"C", &TTavolir::G15AppletKey_C, 1, false, 2, 3},
    {"C", &TTavolir::G15AppletKey_C, 1, true, 1, 3},
    {"C", &TTavolir::G15AppletKey_C, 2, false, 2, 3},
    {"C", &TTavolir::G15AppletKey_C, 3, true, 1, 3},
    {"D", &TTavolir::G15AppletKey_D, 1, false, 0, 1},
    {"D", &TTavolir::G15AppletKey_D, 2, false, 0, 2},
    {"D", &TTavolir::G15AppletKey_D, 3, false, 0, 3},
    {"Next", &TTavolir::G15MediaNext, 1, false, 0, 1},
    {"Next", &TTavolir::G15MediaNext, 2, true, 1, 2},
    {"Next", &TTavolir::G15MediaNext, 3, false, 0, 3},
    {"Previous", &TTavolir::G15MediaPrevious, 1, false, 0, 1},
    {"Previous", &TTavolir::G15MediaPrevious, 2, true, 1, 2},
    {"Previous", &TTavolir::G15MediaPrevious, 3, false, 0, 3},
    {"PlayPause", &TTavolir::G15MediaPlayPause, 1, false, 0, 1},
    {"PlayPause", &TTavolir::G15MediaPlayPause, 2, true, 1, 2},
    {"PlayPause", &TTavolir::G15MediaPlayPause, 3, false, 0, 3},
    {"Stop", &TTavolir::G15MediaStop, 1, false, 0, 1},
    {"Stop", &TTavolir::G15MediaStop, 2, true, 1, 2},
    {"Stop", &TTavolir::G15MediaStop, 3, false, 0, 3},
};

TEST_F(EngineTest, KeysChangePagesAndSendByTheSendingRule) {
    Start();
    for (const auto& c : KeyCases) {
        Engine.CurrentPage = c.Page;
        Engine.ClientConnected = c.Client;
        // Set again for each row because the media keys move the selection on page 2. It must be
        // above -1 there, since Previous sends nothing at -1 and its row expects one frame.
        Engine.SelectedAirfield = 5;
        // The LCD's counter runs on through the whole table, so just the difference belongs to
        // this key.
        std::size_t before = Lcd.FrameCount();
        (Engine.*c.Key)();
        EXPECT_EQ(Lcd.FrameCount() - before, static_cast<std::size_t>(c.Uploads))
            << c.Name << " on page " << c.Page << (c.Client ? " with" : " without") << " client";
        EXPECT_EQ(Engine.CurrentPage, c.PageAfter) << c.Name << " on page " << c.Page;
    }
}

TEST_F(EngineTest, KeyAOnTheFlightPageTogglesUnitsElsewhereOnlyReturns) {
    Start();
    Engine.G15AppletKey_A();
    EXPECT_TRUE(Engine.Imperial);
    EXPECT_EQ(Engine.UnitSpeed, "kts");
    Engine.G15AppletKey_A();
    EXPECT_FALSE(Engine.Imperial);
    EXPECT_EQ(Engine.UnitMass, "kg");
    // From page 2 the key goes back to page 1 and leaves the units metric; a second press would
    // then toggle them.
    Engine.CurrentPage = 2;
    Engine.G15AppletKey_A();
    EXPECT_FALSE(Engine.Imperial);
}

TEST_F(EngineTest, FlightPageKeysOnlyChangeState) {
    Start();
    Engine.G15AppletKey_D();
    EXPECT_TRUE(Engine.ShowTime);
    // Play/Pause cycles the fuel modes and clears flow and bingo each time.
    for (int expected : {2, 3, 4, 1}) {
        // Refilled with non-zero values on each turn, so the zeros below prove that this very
        // press cleared them. The mode starts at 1, which gives 2, 3, 4 and then 1 again.
        Engine.Daten.FuelPerMinute = 7;
        Engine.Daten.BingoFuel = 9;
        Engine.G15MediaPlayPause();
        EXPECT_EQ(Engine.FuelMode, expected);
        EXPECT_EQ(static_cast<double>(Engine.Daten.FuelPerMinute), 0.0);
        EXPECT_EQ(static_cast<double>(Engine.Daten.BingoFuel), 0.0);
    }
    // The target starts at 2, the bullseye, so the first press selects 1, the airfield, and the
    // second returns to 2.
    Engine.G15MediaStop();
    EXPECT_EQ(Engine.NavTarget, 1);
    Engine.G15MediaStop();
    EXPECT_EQ(Engine.NavTarget, 2);
}

TEST_F(EngineTest, NextAndPreviousWalkTheSelectionWithinItsRange) {
    Start();
    // Bullseye target without extras: only point 0.
    Engine.G15MediaNext();
    EXPECT_EQ(Engine.SelectedBullseye, 0);

    // The airfield selection starts at -1. Reaching 20 takes 21 presses, and the four left over
    // show that Next stops there instead of wrapping.
    Engine.NavTarget = 1;
    for (int i = 0; i < 25; ++i)
        Engine.G15MediaNext();
    EXPECT_EQ(Engine.SelectedAirfield, 20);
    for (int i = 0; i < 25; ++i)
        Engine.G15MediaPrevious();
    EXPECT_EQ(Engine.SelectedAirfield, 0) << "the flight page never goes back to none";

    Engine.CurrentPage = 2;
    Engine.G15MediaPrevious();
    EXPECT_EQ(Engine.SelectedAirfield, -1);
    // Taken after the step to -1, because a Previous that moves the selection on this page sends a
    // frame.
    std::size_t before = Lcd.FrameCount();
    Engine.G15MediaPrevious();
    EXPECT_EQ(Lcd.FrameCount(), before) << "at -1 Previous does nothing";
    Engine.G15MediaPlayPause();
    EXPECT_EQ(Engine.SelectedAirfield, 20);
    Engine.G15MediaStop();
    EXPECT_EQ(Engine.SelectedAirfield, 0);
}

TEST_F(EngineTest, ExtrasOfferTheBullseyePoints) {
    Start({"-zumtax"});
    // One press more than needed, and then some: from 0, six steps wrapping over five points would
    // end at 1, while stopping at the end gives 4.
    for (int i = 0; i < 6; ++i)
        Engine.G15MediaNext();
    EXPECT_EQ(Engine.SelectedBullseye, 4);
    for (int i = 0; i < 6; ++i)
        Engine.G15MediaPrevious();
    EXPECT_EQ(Engine.SelectedBullseye, 0);
}

} // namespace
} // namespace tavolir::test
