// The display's rules case by case, one table per rule: what each key does on
// each page, every failure cell, every sector boundary of the direction letters,
// when the bingo warning shows, and the number edges of the flight page.
#include "lcd/pages/primitives.hpp"
#include "navigation/geodesy.hpp"
#include "support/engine_fixture.hpp"

#include <cmath>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tavolir::test {
namespace {

using TKey = void (TTavolir::*)();

bool Lit(const TLcdFrame& frame, int x, int y) {
    return frame[static_cast<std::size_t>(y * LcdWidth + x)] != 0;
}

// Whether the frame shows Text as the page's DrawField(X, Y, Text, Width) would.
::testing::AssertionResult ShowsField(const TLcdFrame& frame, int X, int Y, const std::string& Text,
                                      int Width, bool RightAlign) {
    TCanvas canvas(TestFont());
    DrawField(canvas, X, Y, Text, Width, RightAlign);
    TLgLcdBitmap160x43x1 expected;
    CanvasToLcdBitmap(canvas, expected);
    for (int y = std::max(Y, 0); y < std::min(Y + 11, LcdHeight); ++y)
        for (int x = X; x < std::min(X + Width, LcdWidth); ++x)
            if (frame[y * LcdWidth + x] != expected.Pixels[y * LcdWidth + x])
                return ::testing::AssertionFailure()
                       << "\"" << Text << "\" differs at " << x << "," << y << "\n"
                       << FrameToText(frame);
    return ::testing::AssertionSuccess();
}

// The display state a key may change, and what it shows.
struct TDisplay {
    std::int32_t Page, Target, Fuel, Airfield, Bullseye;
    bool ShowTime, Imperial;
    Extended FuelPerMinute, Bingo;
    bool operator==(const TDisplay&) const = default;
};

TDisplay DisplayOf(const TTavolir& e) {
    return {e.CurrentPage,      e.NavTarget,           e.FuelMode,
            e.SelectedAirfield, e.SelectedBullseye,    e.ShowTime,
            e.Imperial,         e.Daten.FuelPerMinute, e.Daten.BingoFuel};
}

TEST_F(EngineTest, KeysOffTheFlightPageLeaveTheFlightStateAlone) {
    Start({"-zumtax"});
    struct TCase {
        const char* Name;
        TKey Key;
        int Page;
    };
    const TCase cases[] = {
        {"Next", &TTavolir::G15MediaNext, 3},
        {"Previous", &TTavolir::G15MediaPrevious, 3},
        {"PlayPause", &TTavolir::G15MediaPlayPause, 3},
        {"Stop", &TTavolir::G15MediaStop, 3},
        {"D", &TTavolir::G15AppletKey_D, 3},
        {"D", &TTavolir::G15AppletKey_D, 2},
    };
    for (const auto& c : cases) {
        // A state every media key would change on the flight page.
        Engine.CurrentPage = c.Page;
        Engine.NavTarget = 2;
        Engine.SelectedBullseye = 2;
        Engine.SelectedAirfield = 5;
        Engine.FuelMode = 2;
        Engine.ShowTime = false;
        Engine.Daten.FuelPerMinute = 12;
        Engine.Daten.BingoFuel = 300;
        const TDisplay before = DisplayOf(Engine);
        const std::size_t frames = Lcd.FrameCount();
        (Engine.*c.Key)();
        EXPECT_EQ(DisplayOf(Engine), before) << c.Name << " on page " << c.Page;
        EXPECT_EQ(Lcd.FrameCount(), frames) << c.Name << " on page " << c.Page;
    }
    // On the flight page D switches the bottom line.
    Engine.CurrentPage = 1;
    Engine.G15AppletKey_D();
    EXPECT_TRUE(Engine.ShowTime);
}

TEST_F(EngineTest, FuelFlowFollowsEverySampleOnEveryPage) {
    Start();
    for (int page : {1, 2, 3}) {
        Engine.FuelHistory = {};
        Engine.CurrentPage = page;
        Engine.TCPServerAccept();
        // A different burn on each page: 10 kg per sample on page 1, 20 on 2, 30 on 3.
        for (int sample = 0; sample < 3; ++sample)
            Read(Sample({{"tki=", std::to_string(3000 - sample * 10 * page)}, {"tke=", "0"}}));
        EXPECT_EQ(static_cast<double>(Engine.Daten.FuelPerMinute), 1200.0 * page)
            << "page " << page;
        EXPECT_EQ(Engine.CurrentPage, page);
    }
}

TEST_F(EngineTest, EachFailureFlagInvertsItsOwnCellOnly) {
    Start();
    // Key of the flag and the top-left corner of its cell's interior, which no
    // label reaches; row by row as the grid shows them.
    struct TCell {
        const char* Key;
        int X, Y;
    };
    const TCell cells[] = {
        {"flen=", 1, 1},   {"fren=", 41, 1},  {"fhyd=", 81, 1},  {"facs=", 121, 1},
        {"frad=", 1, 11},  {"frws=", 41, 11}, {"fmlw=", 81, 11}, {"fmfd=", 121, 11},
        {"feos=", 1, 21},  {"fhel=", 41, 21}, {"fecm=", 81, 21}, {"fhud=", 121, 21},
        {"fauf=", 1, 31},  {"fcan=", 41, 31}, {"fgea=", 81, 31}, {"fftd=", 121, 31},
        {"mawa=", -1, -1}, // not on the page
    };
    for (const TCell& flagged : cells) {
        Engine.ResetDisplayState();
        Engine.CurrentPage = 3;
        Read(Sample({{flagged.Key, "1"}}));
        const TLcdFrame& frame = Lcd.LastFrame();
        for (const TCell& cell : cells) {
            if (cell.X < 0) continue;
            // The bottom-right interior corner too: the whole cell is inverted.
            const int right = cell.X == 121 ? 158 : cell.X + 38;
            EXPECT_EQ(Lit(frame, cell.X, cell.Y), &cell == &flagged)
                << flagged.Key << ": cell of " << cell.Key;
            EXPECT_EQ(Lit(frame, right, cell.Y + 8), &cell == &flagged)
                << flagged.Key << ": cell of " << cell.Key;
        }
    }
}

// Own position 1 km from the user's bullseye point (45 N, 37 E) such that the
// course to it reads Course degrees (0 and 360 a little inside, as 0.2 and 359.8).
std::string SampleWithCourse(int Course) {
    const Extended targetLatitude = 45, targetLongitude = 37;
    const Extended wanted = Course == 360 ? 359.8L : Course == 0 ? 0.2L : Course;
    const Extended bearing = (wanted + 2) * Pi / 180; // the course is 2 degrees short
    const Extended km = 1, kmPerDegree = 60 * KmPerNauticalMile;
    const Extended latitude = targetLatitude - std::cos(bearing) * km / kmPerDegree;
    const Extended longitude =
        targetLongitude - std::sin(bearing) * km / (kmPerDegree * std::cos(45 * Pi / 180));
    const Extended course =
        GreatCircleCourse(latitude, -longitude, targetLatitude, -targetLongitude);
    EXPECT_NEAR(static_cast<double>(course), static_cast<double>(wanted), 0.05) << Course;
    char lat[40], lon[40];
    std::snprintf(lat, sizeof lat, "%.12Lf", latitude);
    std::snprintf(lon, sizeof lon, "%.12Lf", longitude);
    return Sample({{"lat=", lat}, {"lon=", lon}});
}

TEST_F(EngineTest, DirectionLettersAtEverySectorBoundary) {
    StartConnected({"-zumtax"});
    // Course shown and the sector of its reciprocal, at both ends of each sector.
    const std::pair<int, const char*> rows[] = {
        {0, "S"},    {10, "S"},   {11, "SW"},  {79, "SW"}, {80, "W"},   {100, "W"},  {101, "NW"},
        {169, "NW"}, {170, "N"},  {180, "N"},  {190, "N"}, {191, "NE"}, {259, "NE"}, {260, "E"},
        {280, "E"},  {281, "SE"}, {349, "SE"}, {350, "S"}, {360, "S"},
    };
    for (const auto& [course, letters] : rows) {
        Read(SampleWithCourse(course));
        char courseText[8];
        std::snprintf(courseText, sizeof courseText, "%03d\xB0", course);
        EXPECT_TRUE(ShowsField(Lcd.LastFrame(), 100, 10, courseText, 15, true)) << course;
        EXPECT_TRUE(
            ShowsField(Lcd.LastFrame(), 140, -1, std::string("[") + letters + "]", 20, true))
            << "course " << course;
    }
}

class BingoTest : public EngineTest {
  protected:
    // Three samples at 45.2 N 36.1 E burning 10 kg each, the last with Last kg:
    // the same fuel flow, so the same bingo fuel for Anapa, whatever Last is.
    void Fly(int Last, const char* Agl = "500") {
        Engine.FuelHistory = {};
        for (int fuel : {Last + 20, Last + 10, Last})
            Read(Sample({{"tki=", std::to_string(fuel)},
                         {"tke=", "0"},
                         {"lat=", "45.2"},
                         {"lon=", "36.1"},
                         {"agl=", Agl}}));
    }
    // The top right of the inverted area, above the value's glyphs.
    bool Warning() const { return Lit(Lcd.LastFrame(), 139, 21); }
};

TEST_F(BingoTest, WarningOnlyInTotalFuelModeAboveGroundWithAnAirfieldAndTooLittleFuel) {
    StartConnected();
    Engine.NavTarget = 1;
    Engine.SelectedAirfield = 0;
    Fly(580);
    const Extended bingo = Engine.Daten.BingoFuel;
    ASSERT_GT(bingo, 600);
    const int bingoKg = static_cast<int>(bingo);

    struct TCase {
        const char* Name;
        int FuelMode, Airfield, NavTarget, LastFuel;
        const char* Agl;
        bool Warning;
    };
    const TCase cases[] = {
        {"total fuel below bingo", 1, 0, 1, 580, "500", true},
        {"bullseye target, airfield still selected", 1, 0, 2, 580, "500", true},
        {"just above the ground", 1, 0, 1, 580, "3.01", true},
        {"external fuel", 2, 0, 1, 580, "500", false},
        {"fuel per minute", 3, 0, 1, 580, "500", false},
        {"bingo fuel", 4, 0, 1, 580, "500", false},
        {"3 m above ground", 1, 0, 1, 580, "3", false},
        {"on the ground", 1, 0, 1, 580, "0", false},
        {"no airfield", 1, -1, 1, 580, "500", false},
        {"bingo equal to the total", 1, 0, 1, bingoKg, "500", false},
        {"bingo below the total", 1, 0, 1, bingoKg + 50, "500", false},
    };
    for (const auto& c : cases) {
        Engine.CurrentPage = 1;
        Engine.FuelMode = c.FuelMode;
        Engine.NavTarget = c.NavTarget;
        Engine.SelectedAirfield = c.Airfield;
        if (c.NavTarget == 2) { // the bingo fuel computed for the airfield is kept
            Engine.NavTarget = 1;
            Fly(c.LastFuel, c.Agl);
            Engine.NavTarget = 2;
        }
        Fly(c.LastFuel, c.Agl);
        if (c.Airfield >= 0 && c.NavTarget == 1) {
            ASSERT_EQ(Engine.Daten.BingoFuel, bingo) << c.Name;
        }
        EXPECT_EQ(Warning(), c.Warning) << c.Name << "\n" << Frame();
    }
}

TEST_F(EngineTest, NumberEdgesOfTheFlightPage) {
    StartConnected();
    // Fuel per minute from three samples; shown in mode 3, and stored back as
    // 0 when above 9,999 or negative.
    Engine.FuelMode = 3;
    const std::tuple<int, double, const char*> flows[] = {
        {83, 9960, "9,960 kg"}, {84, 0, "0 kg"}, {-1, 0, "0 kg"}, {0, 0, "0 kg"}};
    for (const auto& [perSample, stored, text] : flows) {
        Engine.FuelHistory = {};
        for (int i = 0; i < 3; ++i)
            Read(Sample({{"tki=", std::to_string(5000 - i * perSample)}, {"tke=", "0"}}));
        EXPECT_EQ(static_cast<double>(Engine.Daten.FuelPerMinute), stored) << perSample;
        EXPECT_TRUE(ShowsField(Lcd.LastFrame(), 100, 21, text, 60, false)) << perSample;
    }

    // Distance to the bullseye point along its meridian: one decimal below
    // 1,000 (after rounding to tenths), whole numbers with separators from there.
    const std::pair<double, const char*> distances[] = {
        {999.94, "999.9"},  {999.96, "1,000"}, {1000.52, "1,001"}, {1001.52, "1,002"},
        {1234.44, "1,234"}, {12.34, "12.3"},   {0.04, "0.0"}};
    for (const auto& [km, text] : distances) {
        const double latitude = 45 - km / (60 * 1.8520042802);
        char lat[40];
        std::snprintf(lat, sizeof lat, "%.12f", latitude);
        Read(Sample({{"lat=", lat}, {"lon=", "37"}}));
        EXPECT_TRUE(ShowsField(Lcd.LastFrame(), 121, 10, text, 26, true)) << km;
    }

    // The heading rounds to 360, never to 000, and from 0 up to 000.
    const std::pair<double, const char*> headings[] = {
        {359.6, "360"}, {359.4, "359"}, {0.4, "000"}, {0, "000"}};
    for (const auto& [degrees, text] : headings) {
        char hdg[40];
        std::snprintf(hdg, sizeof hdg, "%.15f", degrees * M_PI / 180);
        Read(Sample({{"hdg=", hdg}}));
        EXPECT_TRUE(ShowsField(Lcd.LastFrame(), 22, -1, text, 29, true)) << degrees;
    }
}

TEST_F(EngineTest, AirfieldLevelInFeetWhenImperial) {
    Start();
    // Anapa lies at 45 m.
    for (auto [imperial, text] : {std::pair{false, "45 m"}, std::pair{true, "148 ft"}}) {
        Engine.CurrentPage = 1;
        if (Engine.Imperial != imperial) Engine.G15AppletKey_A();
        Engine.G15AppletKey_B();
        Engine.G15MediaStop(); // the first airfield
        EXPECT_TRUE(ShowsField(Lcd.LastFrame(), 121, 32, text, 40, false)) << text;
    }
}

TEST_F(EngineTest, EventsAfterCloseLeaveTheStateAsItWas) {
    StartConnected({"-zumtax"});
    Read(Sample({{"tki=", "3000"}}));
    Engine.FormCloseQuery();
    const TDaten daten = Engine.Daten;
    const TDisplay display = DisplayOf(Engine);
    const bool connected = Engine.ClientConnected;
    const std::int32_t failures = Engine.FailureCount, ticks = Engine.WatchdogTicks;
    const auto history = Engine.FuelHistory;
    const std::size_t frames = Lcd.FrameCount();

    Engine.TCPServerAccept();
    Read(Sample({{"flen=", "1"}, {"tki=", "100"}, {"hdg=", "2"}}));
    Engine.TimerExportKontrolleTimer();
    for (TKey key :
         {&TTavolir::G15AppletKey_A, &TTavolir::G15AppletKey_B, &TTavolir::G15AppletKey_C,
          &TTavolir::G15AppletKey_D, &TTavolir::G15MediaNext, &TTavolir::G15MediaPrevious,
          &TTavolir::G15MediaPlayPause, &TTavolir::G15MediaStop})
        (Engine.*key)();
    Lcd.SetSoftButtons(2);
    Keys.Press(VkMediaStop);
    Ui.Advance(7000);
    Engine.TCPServerClientDisconnect(1);

    EXPECT_EQ(Engine.Daten, daten);
    EXPECT_EQ(DisplayOf(Engine), display);
    EXPECT_EQ(Engine.ClientConnected, connected);
    EXPECT_EQ(Engine.FailureCount, failures);
    EXPECT_EQ(Engine.WatchdogTicks, ticks);
    EXPECT_EQ(Engine.FuelHistory, history);
    EXPECT_EQ(Lcd.FrameCount(), frames);
}

// Pages that skip a redraw while the canvas still holds them must leave the
// same frames and canvas state as drawing them again: a twin engine whose
// canvas is touched (one pixel rewritten as it was, outside the LCD's area)
// before every event always draws, and both must agree after every event.
TEST(PageRedraws, SkippedRedrawsLeaveWhatDrawingAgainWould) {
    TFreshEngine kept, drawn;
    using TEvent = std::function<void(TTavolir&)>;
    const auto read = [](std::string text) {
        return [text](TTavolir& e) { e.TCPServerClientRead(1, text); };
    };
    const std::vector<std::pair<const char*, TEvent>> script = {
        {"accept", [](TTavolir& e) { e.TCPServerAccept(); }},
        {"sample", read(Sample())},
        {"B", &TTavolir::G15AppletKey_B},
        {"B again", &TTavolir::G15AppletKey_B},
        {"sample on page 2", read(Sample({{"hdg=", "2"}}))},
        {"stop (first airfield)", &TTavolir::G15MediaStop},
        {"B", &TTavolir::G15AppletKey_B},
        {"next", &TTavolir::G15MediaNext},
        {"B", &TTavolir::G15AppletKey_B},
        {"A (imperial)", &TTavolir::G15AppletKey_A},
        {"B", &TTavolir::G15AppletKey_B},
        {"B", &TTavolir::G15AppletKey_B},
        {"C", &TTavolir::G15AppletKey_C},
        {"failure", read(Sample({{"flen=", "1"}}))},
        {"C", &TTavolir::G15AppletKey_C},
        {"B", &TTavolir::G15AppletKey_B},
        {"C", &TTavolir::G15AppletKey_C},
        {"disconnect", [](TTavolir& e) { e.TCPServerClientDisconnect(1); }},
        {"B", &TTavolir::G15AppletKey_B},
        {"B", &TTavolir::G15AppletKey_B},
        {"close", &TTavolir::FormCloseQuery},
        {"B", &TTavolir::G15AppletKey_B},
    };
    kept.Engine.FormCreate({}, nullptr);
    drawn.Engine.FormCreate({}, nullptr);
    for (const auto& [name, event] : script) {
        TCanvas& touched = drawn.Engine.DisplayImage;
        const int x = touched.Width() - 1, y = touched.Height() - 1;
        touched.SetPixel(x, y, touched.Pixel(x, y));
        event(kept.Engine);
        event(drawn.Engine);
        const TCanvas& a = kept.Engine.DisplayImage;
        const TCanvas& b = drawn.Engine.DisplayImage;
        ASSERT_EQ(kept.Lcd.FrameCount(), drawn.Lcd.FrameCount()) << name;
        ASSERT_EQ(FrameToText(kept.Lcd.LastFrame()), FrameToText(drawn.Lcd.LastFrame())) << name;
        ASSERT_EQ(a.Pixels(), b.Pixels()) << name;
        EXPECT_EQ(std::pair(a.PenX(), a.PenY()), std::pair(b.PenX(), b.PenY())) << name;
        EXPECT_EQ(a.BrushColor, b.BrushColor) << name;
        EXPECT_EQ(a.FontColor, b.FontColor) << name;
        EXPECT_EQ(a.PenColor, b.PenColor) << name;
        EXPECT_EQ(a.FontName, b.FontName) << name;
        EXPECT_EQ(a.FontSize, b.FontSize) << name;
    }
}

} // namespace
} // namespace tavolir::test
