// The LCD canvas: opaque text, pixels, lines, rectangles and clipping.
#include "ground/canvas.hpp"

#include "ground/bdf_font.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <string>

namespace tavolir {
namespace {

// Checks the drawing canvas by drawing on it and reading its pixels back, either against text art
// written out in the test or against a second canvas that reaches the same picture by a plainer
// route. One bitmap font is loaded at the first request and shared by the canvases in these tests.
// The helpers turn a region into text art, flood a canvas with one colour and count the inked
// pixels, so a test can check both the shape it expects and that nothing was drawn elsewhere.
// Later tests compare the quick drawing paths with pixel-by-pixel or full-colour drawing, then
// check the version counter and the redrawing of fields.
std::shared_ptr<const TBitmapFont> LcdFont() {
    // A function-local static is set up once, at the first call, so the font file is not read
    // again for each of the many canvases built below.
    static const auto font =
        TBitmapFont::LoadFile(std::string(TAVOLIR_SOURCE_FONT_DIR) + "/" + LcdFontFileName);
    return font;
}

// A region as text art: '#' for any colour but white, '.' for white, one line per row.
std::string Art(const TCanvas& canvas, int x, int y, int w, int h) {
    std::string art;
    // The region may reach past the canvas: pixels outside read as white and so come out as '.'.
    for (int row = y; row < y + h; ++row) {
        for (int col = x; col < x + w; ++col)
            art += canvas.Pixel(col, row) == clWhite ? '.' : '#';
        art += '\n';
    }
    return art;
}

// Every pixel of the bitmap set to one colour.
void Fill(TCanvas& canvas, TColor colour) {
    for (int y = 0; y < canvas.Height(); ++y)
        for (int x = 0; x < canvas.Width(); ++x)
            canvas.SetPixel(x, y, colour);
}

// Looks at the whole canvas, where Art sees only a region, so the two together catch stray ink
// outside the region. Grey or any other colour counts as one pixel, the same as black.
int CountNotWhite(const TCanvas& canvas) {
    int count = 0;
    for (TColor c : canvas.Pixels())
        count += c != clWhite;
    return count;
}

class CanvasTest : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture object for each test, so each one starts with a white
    // canvas, default colours and the pen at (0, 0), whatever the tests before it drew.
    TCanvas Canvas{LcdFont()};
};

// The sizes and colours here are what the other tests build on: columns 0 to 188, rows 0 to 55,
// and a text cell 11 rows high.
TEST_F(CanvasTest, StartsWhiteWithTheDefaultState) {
    EXPECT_EQ(Canvas.Width(), 189);
    EXPECT_EQ(Canvas.Height(), 56);
    ASSERT_EQ(Canvas.Pixels().size(), 189u * 56u);
    EXPECT_EQ(CountNotWhite(Canvas), 0);
    EXPECT_EQ(Canvas.BrushColor, clWhite);
    EXPECT_EQ(Canvas.FontColor, clBlack);
    EXPECT_EQ(Canvas.PenColor, clBlack);
    EXPECT_EQ(Canvas.PenX(), 0);
    EXPECT_EQ(Canvas.PenY(), 0);
    EXPECT_EQ(Canvas.TextHeight(), 11);
}

// A zero and a negative size are tried on different sides with the other side valid, so each throw
// can come only from the side under test.
TEST_F(CanvasTest, RejectsNoFontAndBadSizes) {
    EXPECT_THROW(TCanvas(nullptr), std::invalid_argument);
    EXPECT_THROW(TCanvas(LcdFont(), 0, 43), std::invalid_argument);
    EXPECT_THROW(TCanvas(LcdFont(), 160, -1), std::invalid_argument);
}

// A width includes the blank column after each glyph: "Hdg" is 7 + 5 + 5 = 17 although its last
// ink is in column 15. The degree sign is the single byte 0xB0, and a byte the font does not
// define is as wide as the question mark drawn for it.
TEST_F(CanvasTest, TextWidthIsTheSumOfAdvances) {
    EXPECT_EQ(Canvas.TextWidth(""), 0);
    EXPECT_EQ(Canvas.TextWidth(" "), 3);
    EXPECT_EQ(Canvas.TextWidth("000"), 15);
    EXPECT_EQ(Canvas.TextWidth("Hdg"), 7 + 5 + 5);
    EXPECT_EQ(Canvas.TextWidth("360\xB0"), 15 + 4);
    EXPECT_EQ(Canvas.TextWidth("\x81"), Canvas.TextWidth("?"));
}

// The heading label as drawn at (0, 0): H on the baseline (row 8), g's tail in
// the two descent rows, the top two rows empty.
TEST_F(CanvasTest, HdgGolden) {
    Canvas.TextOut(0, 0, "Hdg");
    // The region is one column and one row larger than the 17 x 11 cell, so ink just past the cell
    // would show.
    EXPECT_EQ(Art(Canvas, 0, 0, 18, 12), //
              "..................\n"
              "..................\n"
              "#....#....#.......\n"
              "#....#....#.......\n"
              "#....#..###..###..\n"
              "######.#..#.#..#..\n"
              "#....#.#..#.#..#..\n"
              "#....#.#..#.#..#..\n"
              "#....#..###..###..\n"
              "...............#..\n"
              ".............##...\n"
              "..................\n");
    // The ink of H, d and g, counted over the whole canvas: 18 + 14 + 15 = 47 pixels, so nothing
    // was drawn outside the art above either.
    EXPECT_EQ(CountNotWhite(Canvas), 18 + 14 + 15);
}

TEST_F(CanvasTest, DegreeSignSitsHigh) {
    Canvas.TextOut(0, 0, "0\xB0");
    EXPECT_EQ(Art(Canvas, 0, 0, 9, 11), //
              ".........\n"
              ".........\n"
              ".##...##.\n"
              "#..#.#..#\n"
              "#..#.#..#\n"
              "#..#..##.\n"
              "#..#.....\n"
              "#..#.....\n"
              ".##......\n"
              ".........\n"
              ".........\n");
}

TEST_F(CanvasTest, TextOutIsOpaqueOverItsCellOnlyAndMovesThePen) {
    // On a black canvas the white background of the text cell becomes visible, so a cell that is
    // too small, too large or misplaced fails the comparison.
    Fill(Canvas, clBlack);
    Canvas.TextOut(10, 5, "Hdg");
    EXPECT_EQ(Canvas.PenX(), 10 + 17);
    EXPECT_EQ(Canvas.PenY(), 5);

    TCanvas reference(LcdFont());
    reference.TextOut(0, 0, "Hdg");
    for (int y = 0; y < Canvas.Height(); ++y) {
        for (int x = 0; x < Canvas.Width(); ++x) {
            // The cell is 17 wide and 11 high from (10, 5), which gives columns 10 to 26 and rows
            // 5 to 15. Inside it the reference drawn at (0, 0) is read shifted back by (10, 5);
            // outside it the black must be untouched.
            const bool inCell = x >= 10 && x < 27 && y >= 5 && y < 16;
            const TColor expected = inCell ? reference.Pixel(x - 10, y - 5) : clBlack;
            ASSERT_EQ(Canvas.Pixel(x, y), expected) << "x " << x << " y " << y;
        }
    }
}

TEST_F(CanvasTest, TextOutUsesBrushAndFontColours) {
    // With brush and font colours swapped, each pixel of the cell must differ from the normal
    // drawing: ink turns white and background turns black.
    Canvas.BrushColor = clBlack;
    Canvas.FontColor = clWhite;
    Canvas.TextOut(0, 0, "Hdg");
    TCanvas normal(LcdFont());
    normal.TextOut(0, 0, "Hdg");
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 17; ++x)
            ASSERT_NE(Canvas.Pixel(x, y), normal.Pixel(x, y)) << x << "," << y;
    // The first column right of the cell and the first row below it keep the canvas white, so the
    // black brush stops at the cell's edge.
    EXPECT_EQ(Canvas.Pixel(17, 0), clWhite);
    EXPECT_EQ(Canvas.Pixel(0, 11), clWhite);
}

TEST_F(CanvasTest, EmptyTextDrawsNothingButMovesThePen) {
    // With the default white brush a wrongly filled cell would not show on a white canvas, hence
    // the black one.
    Canvas.BrushColor = clBlack;
    Canvas.TextOut(20, 7, "");
    EXPECT_EQ(CountNotWhite(Canvas), 0);
    EXPECT_EQ(Canvas.PenX(), 20);
    EXPECT_EQ(Canvas.PenY(), 7);
}

TEST_F(CanvasTest, UndefinedByteDrawsAsQuestionMark) {
    Canvas.TextOut(0, 0, "A\x81Z");
    TCanvas expected(LcdFont());
    expected.TextOut(0, 0, "A?Z");
    EXPECT_EQ(Canvas.Pixels(), expected.Pixels());
    // Two blank canvases would also be equal, so this makes sure that something was drawn.
    EXPECT_GT(CountNotWhite(Canvas), 0);
}

TEST_F(CanvasTest, EveryFaceRendersWithTheBundledFont) {
    // The font name and size are kept as they were set but do not affect drawing: both canvases
    // come out the same from the one bitmap font.
    Canvas.FontName = "icq";
    Canvas.FontSize = 12;
    Canvas.TextOut(3, 3, "Alt 1,234");
    TCanvas tahoma(LcdFont());
    tahoma.FontName = "Tahoma";
    tahoma.FontSize = 7;
    tahoma.TextOut(3, 3, "Alt 1,234");
    EXPECT_EQ(Canvas.Pixels(), tahoma.Pixels());
    EXPECT_EQ(Canvas.FontName, "icq");
    EXPECT_EQ(Canvas.FontSize, 12);
}

// Tall glyphs (accented capitals) reach the cell's top row; at y = -1 that row
// is cut off and everything else moves up by one.
TEST_F(CanvasTest, TextAtMinusOneLosesOnlyItsTopRow) {
    const std::string text = "\xC5\xC9 Hdg 360\xB0 gy|";
    TCanvas atZero(LcdFont());
    atZero.TextOut(4, 0, text);
    ASSERT_NE(Art(atZero, 0, 0, 189, 1).find('#'), std::string::npos)
        << "the text should use its top row";

    Canvas.TextOut(4, -1, text);
    // For the last row, y = 55, the reference is read at row 56, outside the canvas, where it
    // gives white; that is also what the shifted canvas must show there.
    for (int y = 0; y < Canvas.Height(); ++y)
        for (int x = 0; x < Canvas.Width(); ++x)
            ASSERT_EQ(Canvas.Pixel(x, y), atZero.Pixel(x, y + 1)) << "x " << x << " y " << y;
    EXPECT_EQ(Canvas.PenY(), -1);
}

TEST_F(CanvasTest, TextCutAtTheLeftEdgeLosesOnlyItsLeftColumns) {
    TCanvas whole(LcdFont());
    whole.TextOut(0, 0, "Hdg");
    Canvas.TextOut(-3, 0, "Hdg");
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(Canvas.Pixel(x, y), whole.Pixel(x + 3, y)) << x << "," << y;
    // The pen advances by the full text width even when part of the text is cut off: -3 + 17 = 14.
    EXPECT_EQ(Canvas.PenX(), 14);
}

TEST_F(CanvasTest, PixelsOutsideReadWhiteAndIgnoreWrites) {
    Canvas.SetPixel(0, 0, clBlack);
    Canvas.SetPixel(188, 55, 0x123456);
    EXPECT_EQ(Canvas.Pixel(0, 0), clBlack);
    EXPECT_EQ(Canvas.Pixel(188, 55), 0x123456u);
    // These points lie one step past each edge and at the limits of int. An unchecked row * width
    // + column would turn (189, 0) into the pixel (0, 1), so the final count of 2 also shows that
    // no write wrapped round.
    for (auto [x, y] : {std::pair{-1, 0},
                        {0, -1},
                        {189, 0},
                        {0, 56},
                        {INT_MIN, INT_MIN},
                        {INT_MAX, INT_MAX},
                        {INT_MIN, 5},
                        {5, INT_MAX}}) {
        Canvas.SetPixel(x, y, clBlack);
        EXPECT_EQ(Canvas.Pixel(x, y), clWhite) << x << "," << y;
    }
    EXPECT_EQ(CountNotWhite(Canvas), 2);
}

TEST_F(CanvasTest, LineToLeavesOutTheEndPixelAndMovesThePen) {
    // Each line leaves out its end pixel, but the next line starts there and draws it, so four
    // joined lines close the box without a gap. The first draws columns 2 to 7 of row 1, and the
    // second adds (8, 1).
    Canvas.MoveTo(2, 1);
    Canvas.LineTo(8, 1); // right
    Canvas.LineTo(8, 4); // down
    Canvas.LineTo(2, 4); // left
    Canvas.LineTo(2, 1); // up, back to the start
    EXPECT_EQ(Canvas.PenX(), 2);
    EXPECT_EQ(Canvas.PenY(), 1);
    EXPECT_EQ(Art(Canvas, 0, 0, 11, 6), //
              "...........\n"
              "..#######..\n"
              "..#.....#..\n"
              "..#.....#..\n"
              "..#######..\n"
              "...........\n");
}

TEST_F(CanvasTest, SingleLinesStopBeforeTheirEnd) {
    Canvas.MoveTo(0, 0);
    Canvas.LineTo(5, 0);
    Canvas.MoveTo(7, 2);
    Canvas.LineTo(7, 0); // upward
    Canvas.MoveTo(9, 1);
    Canvas.LineTo(9, 1);                // zero length: nothing
    EXPECT_EQ(Art(Canvas, 0, 0, 10, 3), //
              "#####.....\n"
              ".......#..\n"
              ".......#..\n");
}

TEST_F(CanvasTest, DiagonalLinesAreBresenham) {
    // The first line is flatter than 45 degrees and takes one pixel per column; the second is
    // steeper and takes one per row, from row 9 up to row 5. Both end pixels, (8, 3) and (3, 4),
    // stay white.
    Canvas.MoveTo(0, 0);
    Canvas.LineTo(8, 3);
    Canvas.MoveTo(0, 9);
    Canvas.LineTo(3, 4);
    Canvas.MoveTo(10, 9);
    Canvas.LineTo(14, 5); // 45 degrees up
    // A tie (the exact line passing half-way between two pixels, as at x = 4 of
    // the first line) goes to the pixel nearer the start, as in Bresenham's.
    EXPECT_EQ(Art(Canvas, 0, 0, 16, 10), //
              "##..............\n"
              "..###...........\n"
              ".....##.........\n"
              ".......#........\n"
              "................\n"
              "..#.............\n"
              "..#..........#..\n"
              ".#..........#...\n"
              ".#.........#....\n"
              "#.........#.....\n");
}

TEST_F(CanvasTest, LinesAreClippedNotWrapped) {
    Canvas.MoveTo(-5, 3);
    Canvas.LineTo(200, 3);
    EXPECT_EQ(CountNotWhite(Canvas), 189);
    Canvas.MoveTo(-50, -50);
    Canvas.LineTo(300, 300); // the main diagonal
    for (int i = 0; i < 56; ++i)
        EXPECT_EQ(Canvas.Pixel(i, i), clBlack) << i;
    // Row 3 gives 189 pixels and the diagonal 56, but they share (3, 3), which counts once.
    EXPECT_EQ(CountNotWhite(Canvas), 189 + 56 - 1);
}

TEST_F(CanvasTest, ExtremeLinesNeitherCrashNorHang) {
    // The distance from INT_MIN to INT_MAX does not fit in an int, and a walk over each pixel
    // would take about four billion steps, so lines must be clipped before they are drawn and
    // measured in a wider type.
    Canvas.MoveTo(INT_MIN, INT_MIN);
    Canvas.LineTo(INT_MAX, INT_MAX);
    Canvas.LineTo(INT_MIN, INT_MAX);
    Canvas.LineTo(INT_MAX, INT_MIN);
    Canvas.LineTo(INT_MAX - 1, INT_MIN);
    EXPECT_EQ(Canvas.PenX(), INT_MAX - 1);
    EXPECT_EQ(Canvas.PenY(), INT_MIN);
    // Lines this long must still draw their visible part in full, here a whole row and, drawn
    // upwards, a whole column.
    Canvas.MoveTo(INT_MIN, 20);
    Canvas.LineTo(INT_MAX, 20);
    Canvas.MoveTo(30, INT_MAX);
    Canvas.LineTo(30, INT_MIN);
    for (int x = 0; x < Canvas.Width(); ++x)
        EXPECT_EQ(Canvas.Pixel(x, 20), clBlack) << x;
    for (int y = 0; y < Canvas.Height(); ++y)
        EXPECT_EQ(Canvas.Pixel(30, y), clBlack) << y;
}

TEST_F(CanvasTest, RectangleOutlineInPenInteriorInBrushBoundsExclusive) {
    Canvas.BrushColor = 0x808080;
    Canvas.Rectangle(1, 1, 7, 5);
    EXPECT_EQ(Art(Canvas, 0, 0, 9, 7), //
              ".........\n"
              ".######..\n"
              ".######..\n"
              ".######..\n"
              ".######..\n"
              ".........\n"
              ".........\n");
    // The art shows grey and black alike as '#', so single pixels tell the outline from the
    // interior. The right and bottom bounds are exclusive: the rectangle from (1, 1) to (7, 5) has
    // its last corner at (6, 4).
    EXPECT_EQ(Canvas.Pixel(1, 1), clBlack);
    EXPECT_EQ(Canvas.Pixel(6, 4), clBlack);
    EXPECT_EQ(Canvas.Pixel(2, 2), 0x808080u);
    EXPECT_EQ(Canvas.Pixel(5, 3), 0x808080u);
    EXPECT_EQ(Canvas.Pixel(6, 3), clBlack);
}

TEST_F(CanvasTest, RectangleDoesNotMoveThePen) {
    Canvas.MoveTo(3, 4);
    Canvas.Rectangle(10, 10, 20, 20);
    EXPECT_EQ(Canvas.PenX(), 3);
    EXPECT_EQ(Canvas.PenY(), 4);
}

TEST_F(CanvasTest, EmptyRectangleDrawsNothing) {
    // Equal left and right, or equal top and bottom, leave no pixels between the exclusive bounds,
    // so not even an outline is drawn.
    Canvas.Rectangle(5, 5, 5, 20);
    Canvas.Rectangle(5, 5, 20, 5);
    EXPECT_EQ(CountNotWhite(Canvas), 0);
}

// How the screen is cleared: the outline falls outside the LCD's 160 x 43.
TEST_F(CanvasTest, ClearingRectangleWhitensTheLcdAreaWithTheOutlineOutside) {
    Fill(Canvas, clBlack);
    Canvas.BrushColor = clWhite;
    Canvas.Rectangle(-1, -1, 164, 44);
    for (int y = 0; y < Canvas.Height(); ++y) {
        for (int x = 0; x < Canvas.Width(); ++x) {
            // The canvas was black before, so this loop cannot tell the outline from untouched
            // pixels; the white canvas below does that.
            TColor expected;
            if (x < 163 && y < 43)
                expected = clWhite; // interior, the whole LCD area and a little more
            else if ((x == 163 && y <= 43) || (y == 43 && x <= 163))
                expected = clBlack; // right and bottom outline
            else
                expected = clBlack; // untouched (was black)
            ASSERT_EQ(Canvas.Pixel(x, y), expected) << "x " << x << " y " << y;
        }
    }
    // And on a white canvas the outline is the only ink, all of it off the LCD.
    TCanvas fresh(LcdFont());
    fresh.Rectangle(-1, -1, 164, 44);
    for (int y = 0; y < 43; ++y)
        for (int x = 0; x < 160; ++x)
            ASSERT_EQ(fresh.Pixel(x, y), clWhite) << x << "," << y;
    // The corner (163, 43) belongs to both the column and the row, hence the minus one.
    EXPECT_EQ(CountNotWhite(fresh), 44 + 164 - 1); // column 163 rows 0..43, row 43 columns 0..163
}

TEST_F(CanvasTest, HugeRectangleIsClipped) {
    Canvas.BrushColor = 0x00FF00;
    // All four outline sides fall outside the canvas, so only the brush colour shows.
    Canvas.Rectangle(INT_MIN, INT_MIN, INT_MAX, INT_MAX);
    for (TColor c : Canvas.Pixels())
        ASSERT_EQ(c, 0x00FF00u);
    Canvas.Rectangle(INT_MAX, INT_MAX, INT_MIN, INT_MIN); // reversed corners: the same
    for (TColor c : Canvas.Pixels())
        ASSERT_EQ(c, 0x00FF00u);
}

TEST_F(CanvasTest, TextFarOutsideNeverCrashes) {
    // The explicit length is needed: without it the string would end at the NUL byte, and the
    // bytes from there on would not be tested.
    const std::string text("Hdg 360\xB0 \x81\x00\xFF", 12); // with a NUL byte
    const int width = Canvas.TextWidth(text);
    for (auto [x, y] : {std::pair{-1000, -1000},
                        {INT_MIN, INT_MIN},
                        {INT_MAX, INT_MAX},
                        {INT_MIN, 0},
                        {0, INT_MIN},
                        {INT_MAX, 0},
                        {0, INT_MAX},
                        {189, 0},
                        {0, 56},
                        {-width, 0},
                        {0, -11},
                        {-width, -11}}) {
        Canvas.TextOut(x, y, text);
    }
    EXPECT_EQ(CountNotWhite(Canvas), 0);
    // The text is wider than the 5 columns left before INT_MAX, so the plain sum for the new pen
    // position would overflow.
    Canvas.TextOut(INT_MAX - 5, 0, text);
    EXPECT_EQ(Canvas.PenX(), INT_MAX); // saturated, not wrapped
}

TEST_F(CanvasTest, TextAcrossTheRightAndBottomEdgesIsClipped) {
    Canvas.TextOut(180, 50, "Hdg Hdg");
    // This canvas is large enough for the whole text, which covers columns 180 to 216 and rows 50
    // to 60. Its top left 189 x 56 pixels are what the clipped drawing must show.
    TCanvas whole(LcdFont(), 400, 100);
    whole.TextOut(180, 50, "Hdg Hdg");
    for (int y = 0; y < 56; ++y)
        for (int x = 0; x < 189; ++x)
            ASSERT_EQ(Canvas.Pixel(x, y), whole.Pixel(x, y)) << x << "," << y;
    EXPECT_EQ(Canvas.PenX(), 180 + Canvas.TextWidth("Hdg Hdg"));
}

TEST_F(CanvasTest, LongTextIsDrawnOnlyWhereItShows) {
    // Each 8 advances the pen by 5, so the text is 500000 wide and ends at -250000 + 500000 =
    // 250000. Only about 38 of the 100000 characters fall on the canvas.
    const std::string text(100000, '8');
    Canvas.TextOut(-250000, 10, text);
    EXPECT_EQ(Canvas.PenX(), 250000);
    EXPECT_GT(CountNotWhite(Canvas), 0);
}

// The quick forms of drawing against their plain definitions.
TEST_F(CanvasTest, QuickFormsDrawWhatThePlainOnesDraw) {
    // Text: cell then glyphs is TextOut, at the edges too.
    for (auto [x, y] : {std::pair{10, 5}, {-7, -3}, {180, 50}, {0, 48}}) {
        TCanvas whole(LcdFont()), halves(LcdFont());
        // A background that is neither white nor black shows any difference in the area the two
        // ways fill.
        Fill(whole, 0x123456);
        Fill(halves, 0x123456);
        whole.TextOut(x, y, "Wg|8\xB0");
        halves.FillTextCell(x, y, halves.TextWidth("Wg|8\xB0"));
        halves.DrawGlyphs(x, y, "Wg|8\xB0");
        ASSERT_EQ(whole.Pixels(), halves.Pixels()) << x << "," << y;
        EXPECT_EQ(whole.PenX(), halves.PenX());
        EXPECT_EQ(whole.PenY(), halves.PenY());
    }
    // Lines along a row or a column: exactly the pixels i = 0 .. n-1 from the start.
    std::uint32_t seed = 1;
    auto next = [&] {
        return static_cast<int>((seed = seed * 1103515245 + 12345) >> 16) % 500 - 250;
    };
    for (int i = 0; i < 400; ++i) {
        TCanvas line(LcdFont()), dots(LcdFont());
        const int x0 = next(), y0 = next() / 4, length = next();
        const bool across = i % 2 == 0;
        line.MoveTo(x0, y0);
        line.LineTo(across ? x0 + length : x0, across ? y0 : y0 + length);
        for (int step = 0; step < std::abs(length); ++step) {
            // Steps go from the start towards the end and leave the end out: x0 = 5 with length -3
            // gives the pixels 5, 4 and 3, as LineTo(2, y0) should.
            const int d = length < 0 ? -step : step;
            dots.SetPixel(across ? x0 + d : x0, across ? y0 : y0 + d, clBlack);
        }
        ASSERT_EQ(line.Pixels(), dots.Pixels()) << x0 << "," << y0 << " " << length;
    }
    // Inversion: white to black, every other colour to white, clipped.
    TCanvas inverted(LcdFont()), byPixel(LcdFont());
    for (TCanvas* c : {&inverted, &byPixel}) {
        c->SetPixel(3, 3, 0x808080);
        c->SetPixel(4, 4, clBlack);
    }
    // The right and bottom bounds are exclusive, so after clipping this covers columns 0 to 5 and
    // rows 0 to 4. The grey and the black pixel set above must both turn white.
    inverted.InvertRect(-2, -2, 6, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x)
            byPixel.SetPixel(x, y, byPixel.Pixel(x, y) == clWhite ? clBlack : clWhite);
    EXPECT_EQ(inverted.Pixels(), byPixel.Pixels());
    // The first colour other than white and black met half-way through a
    // field or a text: the rest of that drawing lands in the full-colour pixels.
    for (auto [brush, font] : {std::pair{0x808080u, clBlack}, {clWhite, 0x808080u}}) {
        TCanvas turning(LcdFont()), full(LcdFont());
        // The grey pixel moves this canvas to full-colour pixels before the drawing starts. The
        // same pixel is then set to black on both canvases, so they begin with equal pictures and
        // differ only in how they hold them.
        full.SetPixel(0, 0, 0x808080);
        for (TCanvas* c : {&turning, &full}) {
            c->SetPixel(0, 0, clBlack);
            c->BrushColor = brush;
            c->FontColor = font;
        }
        turning.DrawField({3, 2, 40, true}, "Wg|8\xB0");
        full.DrawField({3, 2, 40, true}, "Wg|8\xB0");
        // Shows that the field really forced the change to full colour; otherwise the comparison
        // below would not test it.
        ASSERT_FALSE(turning.TwoColour());
        ASSERT_EQ(turning.Pixels(), full.Pixels()) << std::hex << brush << " " << font;
        TCanvas turningText(LcdFont()), fullText(LcdFont());
        // The same check for plain text, which here also starts left of the canvas.
        fullText.SetPixel(0, 0, 0x808080);
        for (TCanvas* c : {&turningText, &fullText}) {
            c->SetPixel(0, 0, clWhite);
            c->BrushColor = brush;
            c->FontColor = font;
            c->TextOut(-2, 30, "Wg|8\xB0");
        }
        ASSERT_EQ(turningText.Pixels(), fullText.Pixels()) << std::hex << brush << " " << font;
    }
}

// A copy of the pixels is known current while the version stays: every drawing
// operation must change it.
TEST_F(CanvasTest, EveryDrawingOperationChangesTheVersion) {
    // The operations run in this order on one canvas, so the pen carries over: LineTo(9, 9) leaves
    // it at (9, 9), and LineTo(9, 0) then goes straight up a column, which covers a straight line
    // as well as a slanted one.
    const std::function<void(TCanvas&)> operations[] = {
        [](TCanvas& c) { c.TextOut(1, 1, "A"); },    [](TCanvas& c) { c.FillTextCell(1, 1, 5); },
        [](TCanvas& c) { c.DrawGlyphs(1, 1, "A"); }, [](TCanvas& c) { c.SetPixel(1, 1, clBlack); },
        [](TCanvas& c) { c.LineTo(9, 9); },          [](TCanvas& c) { c.LineTo(9, 0); },
        [](TCanvas& c) { c.Rectangle(0, 0, 5, 5); }, [](TCanvas& c) { c.InvertRect(0, 0, 5, 5); },
    };
    for (const auto& operation : operations) {
        const auto before = Canvas.Version();
        operation(Canvas);
        EXPECT_NE(Canvas.Version(), before);
    }
}

// A field left as it is only while it shows the same text: a text of the same
// length that differs in any one character, at any length, is drawn.
TEST_F(CanvasTest, AFieldIsDrawnAgainForAnyOneCharacterChanged) {
    // Each length is tried with the change at each position, so a comparison that skipped the
    // first, the last or a leftover character would be caught, such as the ninth of nine when
    // comparing eight at a time.
    for (std::size_t length = 1; length <= 20; ++length)
        for (std::size_t at = 0; at < length; ++at) {
            const std::string before(length, '8');
            std::string after = before;
            after[at] = '1';
            TCanvas kept(LcdFont()), fresh(LcdFont());
            kept.DrawField({2, 3, 150, false}, before);
            // The second text goes into the same field of the same canvas. If the change were
            // missed, the old text would stay and differ from the canvas that only ever had the
            // new one.
            kept.DrawField({2, 3, 150, false}, after);
            fresh.DrawField({2, 3, 150, false}, after);
            ASSERT_EQ(kept.Pixels(), fresh.Pixels()) << "length " << length << ", at " << at;
        }
}

} // namespace
} // namespace tavolir
