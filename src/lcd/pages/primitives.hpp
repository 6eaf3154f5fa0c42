// Fields and inverted areas: the two drawing routines all pages share.
#pragma once

#include "ground/canvas.hpp"

#include <initializer_list>
#include <string_view>

namespace tavolir {

// Blanks Width pixels at (X, Y) with the shortest run of spaces that wide, then
// draws Text there, right-aligned within Width when asked (a text wider than
// the field starts at X).
void DrawFieldAsText(TCanvas& canvas, int X, int Y, std::string_view Text, int Width,
                     bool RightAlign);
inline void DrawField(TCanvas& canvas, int X, int Y, std::string_view Text, int Width,
                      bool RightAlign = false) {
    // Spaces that draw no ink: the canvas draws the field, and leaves it as it
    // is while it still shows this text. Every page draws fields on every sample.
    if (canvas.SpaceIsBlank())
        canvas.DrawField({X, Y, Width, RightAlign}, Text);
    else
        DrawFieldAsText(canvas, X, Y, Text, Width, RightAlign);
}
// Fields drawn one after the other as DrawField draws each; for neighbours
// whose blanking reaches into each other, so that they are left as they are
// together while both still show their texts.
struct TField {
    int X, Y;
    std::string_view Text;
    int Width;
    bool RightAlign = false;
};
void DrawFields(TCanvas& canvas, std::initializer_list<TField> fields);
// Swaps lit and unlit in the rectangle from (X, Y) to (X + W, Y + H) inclusive.
void InvertArea(TCanvas& canvas, int X, int Y, int W, int H);

} // namespace tavolir
