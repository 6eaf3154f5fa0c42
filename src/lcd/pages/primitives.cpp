// Fields and inverted areas: the two drawing routines all pages share.
#include "lcd/pages/primitives.hpp"

#include <string>

namespace tavolir {

void DrawField(TCanvas& canvas, int X, int Y, std::string_view Text, int Width, bool RightAlign) {
    // The shortest run of spaces at least Width wide blanks the old content.
    std::string blank;
    while (canvas.TextWidth(blank) < Width)
        blank.push_back(' ');
    canvas.TextOut(X, Y, blank);
    if (RightAlign) {
        int d = Width - canvas.TextWidth(Text);
        if (d > 0) X += d;
    }
    canvas.TextOut(X, Y, Text);
}

void InvertArea(TCanvas& canvas, int X, int Y, int W, int H) {
    for (int y = Y; y <= Y + H; ++y)
        for (int x = X; x <= X + W; ++x)
            canvas.SetPixel(x, y, canvas.Pixel(x, y) == clWhite ? clBlack : clWhite);
}

} // namespace tavolir
