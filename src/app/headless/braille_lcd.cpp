#include "app/headless/braille_lcd.hpp"

namespace tavolir {

std::string FrameToBraille(const TLcdFrame& frame) {
    // Dot bits of a braille cell, by row within the cell, left and right column.
    static constexpr unsigned Dots[4][2] = {{0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};
    std::string out;
    out.reserve(BrailleRows * (BrailleColumns * 3 + 1));
    for (int row = 0; row < BrailleRows; ++row) {
        for (int column = 0; column < BrailleColumns; ++column) {
            unsigned bits = 0;
            for (int dy = 0; dy < 4; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    int x = column * 2 + dx;
                    int y = row * 4 + dy;
                    if (x < LcdWidth && y < LcdHeight && frame[y * LcdWidth + x])
                        bits |= Dots[dy][dx];
                }
            // U+2800 + bits in UTF-8: E2, A0 | bits >> 6, 80 | bits & 3F.
            out.push_back(static_cast<char>(0xE2));
            out.push_back(static_cast<char>(0xA0 | (bits >> 6)));
            out.push_back(static_cast<char>(0x80 | (bits & 0x3F)));
        }
        out.push_back('\n');
    }
    return out;
}

TTerminalView ChooseTerminalView(int columns, std::optional<TTerminalView> forced) {
    if (forced) return *forced;
    return columns > 0 && columns < HalfBlockColumns ? TTerminalView::Braille
                                                     : TTerminalView::Blocks;
}

} // namespace tavolir
