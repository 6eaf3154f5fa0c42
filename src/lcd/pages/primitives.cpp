// Fields and inverted areas: the two drawing routines all pages share.
#include "lcd/pages/primitives.hpp"

#include "platform/bdf_font.hpp"

#include <algorithm>
#include <string>

namespace tavolir {

void DrawField(TCanvas& canvas, int X, int Y, std::string_view Text, int Width, bool RightAlign) {
    // The shortest run of spaces at least Width wide blanks the old content.
    const TBitmapFont& font = canvas.Font();
    const TGlyph& space = font.Glyph(' ');
    if (!canvas.SpaceIsBlank()) {
        std::string blank;
        while (canvas.TextWidth(blank) < Width)
            blank.push_back(' ');
        canvas.TextOut(X, Y, blank);
        if (RightAlign) {
            int d = Width - canvas.TextWidth(Text);
            if (d > 0) X += d;
        }
        canvas.TextOut(X, Y, Text);
        return;
    }
    // Spaces draw no ink: the run is its cell alone, and the text's own cell needs
    // no second fill where the run already covers it.
    const long long spaces =
        Width > 0 ? (static_cast<long long>(Width) + space.Advance - 1) / space.Advance : 0;
    // A field that still shows this text is left as it is: drawing it again would
    // change no pixel.
    const TCanvas::TFieldKey key{X, Y, Width, RightAlign};
    if (canvas.FieldShows(key, Text)) return;
    const long long blankWidth = spaces * space.Advance;
    const int textWidth = canvas.TextWidth(Text);
    const int textX = RightAlign && Width - textWidth > 0 ? X + (Width - textWidth) : X;
    canvas.FillTextCell(X, Y, blankWidth);
    if (static_cast<long long>(textX - X) + textWidth <= blankWidth)
        canvas.DrawGlyphs(textX, Y, Text);
    else
        canvas.TextOut(textX, Y, Text);
    canvas.RememberField(key, Text, std::min<long long>(X, textX) + font.InkLeft(),
                         static_cast<long long>(Y) + font.InkTop(),
                         std::max(X + blankWidth, static_cast<long long>(textX) + textWidth) +
                             font.InkRight(),
                         static_cast<long long>(Y) + font.Height() + font.InkBottom());
}

void InvertArea(TCanvas& canvas, int X, int Y, int W, int H) {
    canvas.InvertRect(X, Y, static_cast<long long>(X) + W + 1, static_cast<long long>(Y) + H + 1);
}

} // namespace tavolir
