/*
 * Computes a gradient colour per panel row and fills the area with one-pixel bands of it.
 */
#include "platform/win32/shader.hpp"

namespace tavolir {

COLORREF TShader::Colour(int row) const {
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    // At least 1, as it divides below: at height 101, row 50 turns a channel of 240 into 120.
    const int last = FHeight > 1 ? FHeight - 1 : 1;
    if (row > last) row = last;
    auto channel = [row, last](int value) { return value * row / last; };
    return RGB(channel(GetRValue(face)), channel(GetGValue(face)), channel(GetBValue(face)));
}

void TShader::Paint(HDC dc, const RECT& area, int originY) const {
    for (int y = area.top; y < area.bottom; ++y) {
        HBRUSH brush = CreateSolidBrush(Colour(originY + y));
        RECT band{area.left, y, area.right, y + 1};
        FillRect(dc, &band, brush);
        DeleteObject(brush);
    }
}

} // namespace tavolir
