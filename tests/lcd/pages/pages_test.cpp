// The three pages as pictures: goldens as text art, and the pixel facts that
// hold whatever the font.
#include "frame_output.hpp"
#include "lcd/pages/primitives.hpp"
#include "render_frame.hpp"
#include "support/engine_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>

namespace tavolir::test {
namespace {

std::string GoldenPath(const std::string& name) {
    return std::string(TAVOLIR_TEST_FIXTURES) + "/frames/" + name + ".txt";
}

// One golden picture: the state to set, then the samples to feed in order. Name labels a failure
// and is also the golden's file name, so two cases sharing a name would overwrite each other's
// golden in an update run.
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

// Starts from a default TRenderState and applies the change to it, so a case spells out just what
// differs from the defaults. A changed default therefore reaches every case that doesn't set that
// member itself.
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
        // The engine lives for one picture, so pages, selections and fuel history can't leak from
        // one case into the next and the order of the cases doesn't matter.
        TFreshEngine fresh;
        return FrameToText(RenderFrame(fresh.Engine, fresh.Lcd, state, samples));
    }
};

// With TAVOLIR_UPDATE_GOLDENS set, each golden is rewritten before it is compared, so look at the
// changed text art before keeping it. The temporary ofstream closes at the end of its statement,
// which puts the whole frame on disk before the ifstream opens the same path. A missing golden
// reads as an empty string and fails, printing the rendered frame.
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

// Frames are stored row by row, one element per pixel, and any nonzero element counts as lit. The
// index isn't range checked: an x past the row's end would quietly read from the next row.
bool Lit(const TLcdFrame& f, int x, int y) {
    return f[y * LcdWidth + x] != 0;
}

TEST_F(PagesTest, FailureGridFacts) {
    auto frame = FrameFromText(Draw(State([](TRenderState& s) { s.Page = 3; }),
                                    {Sample({{"fftd=", "1"}, {"flen=", "1"}})}));
    // Grid lines are 10 rows and 40 columns apart. The last vertical line is at 159, not 160, so
    // the cells of the last column have 38 interior columns (121 to 158) where the others have 39.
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
    // (1,1) and (39,9) are opposite interior corners of the top left cell, (121,31) and (158,39)
    // those of the bottom right one. Checking both ends shows that the inversion fills the cell up
    // to its lines, while (41,1) and (121,1) belong to cells whose failure isn't set.
    EXPECT_TRUE(Lit(frame, 39, 9));
    EXPECT_TRUE(Lit(frame, 158, 39));
    EXPECT_TRUE(Lit(frame, 121, 31));
    EXPECT_FALSE(Lit(frame, 41, 1));
    EXPECT_FALSE(Lit(frame, 121, 1));
}

TEST_F(PagesTest, LeftValueFieldsEndBeforeTheUnitLabels) {
    auto frame = FrameFromText(
        Draw(TRenderState{}, {Sample({{"hdg=", "0.7"}, {"ias=", "277"}, {"asl=", "9999"}})}));
    // Each entry is the top row of a field 11 rows high. The first field begins one row above the
    // display, so its scan is clamped to row 0 and covers rows 0 to 9.
    for (int row : {-1, 10, 21}) {
        // Starting from -1 makes a field with no lit pixel fail the lower bound below instead of
        // passing unnoticed.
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
    // Width and height are distances to the last pixel, not counts: x runs from 100 to 139 and y
    // from 21 to 31, which gives 40 columns by 11 rows, 440 pixels.
    EXPECT_EQ(black, 40 * 11);
    EXPECT_EQ(canvas.Pixel(139, 31), clBlack);
    EXPECT_EQ(canvas.Pixel(140, 31), clWhite);
    // Inverting the same area again restores it. The all-white check that follows thus covers both
    // this and the negative width.
    InvertArea(canvas, 100, 21, 39, 10);
    InvertArea(canvas, 5, 5, -1, 3); // negative width: nothing
    for (auto p : canvas.Pixels())
        ASSERT_EQ(p, clWhite);

    // A black ground is needed here: on a fresh white canvas a field that blanked nothing would
    // look the same as one that did.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 60; ++x)
            canvas.SetPixel(x, y, clBlack);
    DrawField(canvas, 0, 2, " ", 19, false);
    for (int x = 0; x < 19; ++x)
        ASSERT_EQ(canvas.Pixel(x, 5), clWhite) << x;

    // Digits are 5 pixels wide: "12" right-aligned in 29 pixels starts 19 in.
    TCanvas a(TestFont()), b(TestFont());
    // The two digits take 10 of the 29 pixels, so the text begins at 22 + 19 = 41, where the
    // second canvas draws it directly.
    DrawField(a, 22, 0, "12", 29, true);
    b.TextOut(41, 0, "12");
    EXPECT_EQ(a.Pixels(), b.Pixels());
    TCanvas wide(TestFont()), plain(TestFont());
    DrawField(wide, 10, 0, "Krasnodar-Pashkovski", 20, true);
    plain.TextOut(10, 0, "Krasnodar-Pashkovski");
    EXPECT_EQ(wide.Pixels(), plain.Pixels()) << "wider than the field: starts at X";
}

// A field is left as it is only while nothing touched what its drawing reaches:
// its cells and its text's ink, which for the per-mille sign passes the cells.
// Drawn over there only, the field is drawn again.
TEST(Primitives, AFieldWhoseInkPassesItsCellsIsRedrawnWhenThatInkIsDrawnOver) {
    TCanvas quick(TestFont()), plain(TestFont());
    const std::string text = "5\x89"; // right-aligned: the sign's last 3 columns pass the cells
    for (int pass = 0; pass < 2; ++pass) {
        DrawField(quick, 10, 5, text, 29, true);
        plain.TextOut(10, 5, std::string(10, ' '));
        plain.TextOut(25, 5, text);
        ASSERT_EQ(quick.Pixels(), plain.Pixels()) << "pass " << pass;
        for (TCanvas* c : {&quick, &plain})
            c->InvertRect(40, 0, 43, 20); // past the 30 pixels of spaces only
    }
}

// A field drawn again with a longer text reaches further: drawn over only
// there, it is drawn again (and with a shorter text, it is drawn over there).
TEST(Primitives, AFieldIsRedrawnWhenWhatItsLatestTextReachesIsDrawnOver) {
    const std::string shortText = "1", longText(20, '8');
    for (bool growing : {true, false}) {
        TCanvas quick(TestFont()), plain(TestFont());
        std::string blank;
        while (plain.TextWidth(blank) < 20)
            blank.push_back(' ');
        for (const std::string& text : {growing ? shortText : longText, longText, longText}) {
            DrawField(quick, 2, 3, text, 20, false);
            plain.TextOut(2, 3, blank);
            plain.TextOut(2, 3, text);
            ASSERT_EQ(quick.Pixels(), plain.Pixels()) << growing << " " << text;
            for (TCanvas* c : {&quick, &plain})
                c->InvertRect(100, 0, 110, 20); // past the short text's reach
        }
    }
}

// A copy of a canvas (made and assigned) draws its fields as the original
// would, after the original is gone: the copy's glyphs and memos are its own.
TEST(Primitives, ACopiedCanvasDrawsFieldsAsTheOriginal) {
    auto original = std::make_unique<TCanvas>(TestFont());
    DrawField(*original, 22, 10, "123", 29, true);
    DrawField(*original, 60, 10, "W", 20);
    TCanvas copy(*original), assigned(TestFont());
    assigned = *original;
    original.reset();
    TCanvas plain(TestFont());
    DrawField(plain, 22, 10, "123", 29, true);
    DrawField(plain, 60, 10, "W", 20);
    for (const char* text : {"123", "4,567", "123"}) {
        for (TCanvas* c : {&copy, &assigned, &plain}) {
            DrawField(*c, 22, 10, text, 29, true);
            DrawField(*c, 60, 10, "W", 20);
            c->InvertRect(65, 0, 70, 30); // over the second field only
        }
        ASSERT_EQ(copy.Pixels(), plain.Pixels()) << text;
        ASSERT_EQ(assigned.Pixels(), plain.Pixels()) << text;
    }
}

// Fields left as they are while they still show their text, and the canvas's
// one-byte pixels while only white and black are drawn, against the plain
// definitions: a field is a run of spaces then its text, both drawn, on a
// canvas of full-colour pixels. Seeded random drawing with every drawing
// operation around a few fields, across every edge of the bitmap; a drawing
// that changes pixels and leaves the version as it was is stale too.
TEST(Primitives, QuickFieldsAndTwoColourPixelsDrawWhatThePlainDefinitionsDraw) {
    struct TField {
        int X, Y, Width;
        bool RightAlign;
    };
    const TField fields[] = {{22, -1, 29, true},   {19, 10, 2, false},  {0, 10, 19, false},
                             {100, 21, 60, false}, {150, 40, 30, true}, {-6, 50, 20, true}};
    const char* const texts[] = {
        "", " ", "123", "1,234", "W", "Wg|8\xB0", "ACS", "-88", "Krasnodar-Pashkovski", "@M",
        // The one glyph whose ink passes its advance (3 pixels): past a field's cells.
        "5\x89"};
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        std::mt19937 random(seed);
        auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        TCanvas quick(TestFont()), full(TestFont()), plain(TestFont());
        for (TCanvas* c : {&full, &plain}) { // a grey pixel, white again: full colour for good
            c->SetPixel(0, 0, 0x808080);
            c->SetPixel(0, 0, clWhite);
        }
        for (int step = 0; step < 3000; ++step) {
            const TColor colour = pick(2) ? clBlack : clWhite;
            const int kind = pick(13);
            const TField& f = fields[pick(std::size(fields))];
            const std::string text = texts[pick(std::size(texts))];
            // A pair drawn as one (as the label and colon on the flight page's
            // last line): the field after f with a few texts each, so that
            // pairs come back often, the second text alone changed.
            const std::size_t at = static_cast<std::size_t>(&f - fields);
            const TField& g = fields[(at + 1) % std::size(fields)];
            const std::string first = texts[pick(3) + 4], next = texts[pick(3)];
            const int x = pick(220) - 20, y = pick(80) - 15;
            const int w = pick(80) - 20, h = pick(40) - 10;
            const bool invert = pick(2);
            const std::uint64_t quickVersion = quick.Version(), fullVersion = full.Version();
            const std::vector<std::uint8_t> quickShades(
                quick.Shades(), quick.Shades() + quick.Width() * quick.Height());
            const std::vector<TColor> fullPixels = full.Pixels();
            auto plainField = [](TCanvas& c, const TField& f, const std::string& text) {
                std::string blank;
                while (c.TextWidth(blank) < f.Width)
                    blank.push_back(' ');
                c.TextOut(f.X, f.Y, blank);
                const int d = f.Width - c.TextWidth(text);
                c.TextOut(f.RightAlign && d > 0 ? f.X + d : f.X, f.Y, text);
            };
            for (TCanvas* c : {&quick, &full, &plain}) {
                if (kind == 0) c->BrushColor = colour;
                if (kind == 1) c->FontColor = colour;
                if (kind == 2) c->PenColor = colour;
                if (kind >= 3 && kind <= 5) {
                    if (c != &plain)
                        DrawField(*c, f.X, f.Y, text, f.Width, f.RightAlign);
                    else
                        plainField(*c, f, text);
                }
                if (kind == 12) {
                    if (c != &plain) {
                        DrawFields(*c, {{f.X, f.Y, first, f.Width, f.RightAlign},
                                        {g.X, g.Y, next, g.Width, g.RightAlign}});
                    } else {
                        plainField(*c, f, first);
                        plainField(*c, g, next);
                    }
                }
                if (kind == 6) c->TextOut(x, y, text);
                if (kind == 7) c->SetPixel(x, y, colour);
                if (kind == 8) {
                    c->MoveTo(x, y);
                    c->LineTo(x + w, y + h);
                }
                if (kind == 9) {
                    if (invert)
                        c->InvertRect(x, y, x + w, y + h);
                    else
                        c->Rectangle(x, y, x + w, y + h);
                }
                if (kind == 10) c->FillTextCell(x, y, w);
                if (kind == 11) c->DrawGlyphs(x, y, text);
            }
            ASSERT_TRUE(quick.TwoColour());
            ASSERT_FALSE(full.TwoColour());
            ASSERT_EQ(quick.Pixels(), plain.Pixels()) << "seed " << seed << " step " << step;
            ASSERT_EQ(full.Pixels(), plain.Pixels()) << "seed " << seed << " step " << step;
            ASSERT_EQ(quick.PenX(), plain.PenX()) << "seed " << seed << " step " << step;
            ASSERT_EQ(quick.PenY(), plain.PenY()) << "seed " << seed << " step " << step;
            if (quick.Version() == quickVersion) {
                ASSERT_TRUE(std::equal(quickShades.begin(), quickShades.end(), quick.Shades()))
                    << "changed at the same version: seed " << seed << " step " << step;
            }
            if (full.Version() == fullVersion) {
                ASSERT_EQ(full.Pixels(), fullPixels)
                    << "changed at the same version: seed " << seed << " step " << step;
            }
        }
    }
}

} // namespace
} // namespace tavolir::test
