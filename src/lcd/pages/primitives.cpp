// Fields and inverted areas: the two drawing routines all pages share.
#include "lcd/pages/primitives.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace tavolir {

namespace {
constexpr std::size_t MaxFieldsAsOne = 4;
}

void DrawFieldAsText(TCanvas& canvas, int X, int Y, std::string_view Text, int Width,
                     bool RightAlign) {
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

void DrawFields(TCanvas& canvas, std::initializer_list<TField> fields) {
    if (!canvas.SpaceIsBlank() || fields.size() > MaxFieldsAsOne) {
        for (const TField& f : fields)
            DrawField(canvas, f.X, f.Y, f.Text, f.Width, f.RightAlign);
        return;
    }
    std::array<TCanvas::TFieldPart, MaxFieldsAsOne> parts;
    std::size_t n = 0;
    for (const TField& f : fields)
        parts[n++] = {{f.X, f.Y, f.Width, f.RightAlign}, f.Text};
    canvas.DrawFields(std::span(parts.data(), n));
}

void InvertArea(TCanvas& canvas, int X, int Y, int W, int H) {
    canvas.InvertRect(X, Y, static_cast<long long>(X) + W + 1, static_cast<long long>(Y) + H + 1);
}

} // namespace tavolir
