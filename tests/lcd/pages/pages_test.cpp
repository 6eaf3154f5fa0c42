// The three pages as pictures: goldens as text art, and the pixel facts that
// hold whatever the font.
#include "frame_output.hpp"
#include "lcd/pages/primitives.hpp"
#include "render_frame.hpp"
#include "support/engine_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace tavolir::test {
namespace {

std::string GoldenPath(const std::string& name) {
    return std::string(TAVOLIR_TEST_FIXTURES) + "/frames/" + name + ".txt";
}

struct TPageCase {
    const char* Name;
    TRenderState State;
    std::vector<std::string> Samples;
};

// Fuel burning fast enough that the bingo fuel for Anapa exceeds what is left.
const std::vector<std::string> LowFuel = {
    Sample({{"tki=", "600"}, {"tke=", "0"}}),
    Sample({{"tki=", "590"}, {"tke=", "0"}}),
    Sample({{"tki=", "580"}, {"tke=", "0"}, {"lat=", "45.2"}, {"lon=", "36.1"}}),
};

TRenderState State(std::function<void(TRenderState&)> change) {
    TRenderState s;
    change(s);
    return s;
}

std::vector<TPageCase> PageCases() {
    return {
        {"flight_metric_airfield_bingo",
         State([](TRenderState& s) { s.NavTarget = 1, s.Airfield = 0; }), LowFuel},
        {"flight_imperial_bullseye_extras",
         State([](TRenderState& s) {
             s.Imperial = true, s.Extras = true, s.Bullseye = 2, s.FuelMode = 3;
         }),
         {Sample({{"tki=", "3000"}}), Sample({{"tki=", "2999"}}),
          Sample({{"tki=", "2998"}, {"ias=", "250"}, {"asl=", "7620"}})}},
        {"flight_time_of_day",
         State([](TRenderState& s) { s.ShowTime = true, s.FuelMode = 2; }),
         {Sample({{"tstart=", "43200"}, {"tsec=", "2096"}})}},
        {"flight_autopilot",
         State([](TRenderState& s) { s.FuelMode = 4, s.NavTarget = 1; }),
         {Sample({{"acs=", "FOLLOW_ROUTE"}, {"vvi=", "-3.4"}})}},
        // Nothing selected: the placeholders (name ---, course 360, distance 0.0) and [S].
        {"flight_airfield_none_extras",
         State([](TRenderState& s) { s.NavTarget = 1, s.Extras = true; }),
         {Sample()}},
        {"airfield_selected", State([](TRenderState& s) { s.Page = 2, s.Airfield = 10; }), {}},
        {"airfield_none", State([](TRenderState& s) { s.Page = 2; }), {}},
        {"failures_several",
         State([](TRenderState& s) { s.Page = 3; }),
         {Sample(
             {{"flen=", "1"}, {"facs=", "1"}, {"fhel=", "1"}, {"fftd=", "1"}, {"mawa=", "1"}})}},
    };
}

class PagesTest : public ::testing::Test {
  protected:
    // A fresh engine on fakes, drawn as tavolir-render draws.
    static std::string Draw(const TRenderState& state, const std::vector<std::string>& samples) {
        TFakeUiThread ui;
        TVirtualLcd lcd;
        TKeyLatch keys;
        TTavolir engine(TServices{ui, lcd, keys, TestFont(), nullptr});
        return FrameToText(RenderFrame(engine, lcd, state, samples));
    }
};

TEST_F(PagesTest, GoldenFrames) {
    const bool update = std::getenv("TAVOLIR_UPDATE_GOLDENS") != nullptr;
    for (const auto& c : PageCases()) {
        std::string frame = Draw(c.State, c.Samples);
        if (update) std::ofstream(GoldenPath(c.Name)) << frame;
        std::ifstream in(GoldenPath(c.Name));
        std::string golden(std::istreambuf_iterator<char>(in), {});
        EXPECT_EQ(frame, golden) << c.Name << ": rendered\n" << frame;
    }
}

bool Lit(const TLcdFrame& f, int x, int y) {
    return f[y * LcdWidth + x] != 0;
}

TEST_F(PagesTest, FailureGridFacts) {
    auto frame = FrameFromText(Draw(State([](TRenderState& s) { s.Page = 3; }),
                                    {Sample({{"fftd=", "1"}, {"flen=", "1"}})}));
    for (int y : {0, 10, 20, 30, 40})
        for (int x = 0; x < 160; ++x)
            ASSERT_TRUE(Lit(frame, x, y)) << x << "," << y;
    for (int x : {0, 40, 80, 120, 159})
        for (int y = 0; y <= 40; ++y)
            ASSERT_TRUE(Lit(frame, x, y)) << x << "," << y;
    for (int y : {41, 42})
        for (int x = 0; x < 160; ++x)
            ASSERT_FALSE(Lit(frame, x, y));
    // Inverted cells: the interior's glyph-free corners are black, the neighbour's white.
    EXPECT_TRUE(Lit(frame, 1, 1));
    EXPECT_TRUE(Lit(frame, 39, 9));
    EXPECT_TRUE(Lit(frame, 158, 39));
    EXPECT_TRUE(Lit(frame, 121, 31));
    EXPECT_FALSE(Lit(frame, 41, 1));
    EXPECT_FALSE(Lit(frame, 121, 1));
}

TEST_F(PagesTest, LeftValueFieldsEndBeforeTheUnitLabels) {
    auto frame = FrameFromText(
        Draw(TRenderState{}, {Sample({{"hdg=", "0.7"}, {"ias=", "277"}, {"asl=", "9999"}})}));
    for (int row : {-1, 10, 21}) {
        int rightmost = -1;
        for (int y = std::max(row, 0); y < row + 11; ++y)
            for (int x = 22; x < 52; ++x)
                if (Lit(frame, x, y)) rightmost = std::max(rightmost, x);
        EXPECT_GE(rightmost, 49) << "row " << row;
        EXPECT_LE(rightmost, 51) << "row " << row;
    }
}

TEST(Primitives, InvertAreaIsInclusiveAndDrawFieldBlanksItsWidth) {
    TCanvas canvas(TestFont());
    InvertArea(canvas, 100, 21, 39, 10);
    int black = 0;
    for (int y = 0; y < canvas.Height(); ++y)
        for (int x = 0; x < canvas.Width(); ++x)
            black += canvas.Pixel(x, y) == clBlack;
    EXPECT_EQ(black, 40 * 11);
    EXPECT_EQ(canvas.Pixel(139, 31), clBlack);
    EXPECT_EQ(canvas.Pixel(140, 31), clWhite);
    InvertArea(canvas, 100, 21, 39, 10);
    InvertArea(canvas, 5, 5, -1, 3); // negative width: nothing
    for (auto p : canvas.Pixels())
        ASSERT_EQ(p, clWhite);

    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 60; ++x)
            canvas.SetPixel(x, y, clBlack);
    DrawField(canvas, 0, 2, " ", 19, false);
    for (int x = 0; x < 19; ++x)
        ASSERT_EQ(canvas.Pixel(x, 5), clWhite) << x;

    // Digits are 5 pixels wide: "12" right-aligned in 29 pixels starts 19 in.
    TCanvas a(TestFont()), b(TestFont());
    DrawField(a, 22, 0, "12", 29, true);
    b.TextOut(41, 0, "12");
    EXPECT_EQ(a.Pixels(), b.Pixels());
    TCanvas wide(TestFont()), plain(TestFont());
    DrawField(wide, 10, 0, "Krasnodar-Pashkovski", 20, true);
    plain.TextOut(10, 0, "Krasnodar-Pashkovski");
    EXPECT_EQ(wide.Pixels(), plain.Pixels()) << "wider than the field: starts at X";
}

} // namespace
} // namespace tavolir::test
