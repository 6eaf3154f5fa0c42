// The LCD as Unicode braille for narrow terminals: each character shows 2 x 4
// pixels, so the whole display is 80 columns by 11 rows.
#pragma once

#include "lcd/device/frame.hpp"

#include <optional>
#include <string>

namespace tavolir {

inline constexpr int BrailleColumns = (LcdWidth + 1) / 2; // 80
inline constexpr int BrailleRows = (LcdHeight + 3) / 4;   // 11
// The half-block view: 160 columns between two frame lines.
inline constexpr int HalfBlockColumns = LcdWidth + 2; // 162

// 11 lines of 80 braille characters, each ending in '\n'. The last row's
// lower dots lie below the LCD and stay empty.
std::string FrameToBraille(const TLcdFrame& frame);

enum class TTerminalView { Blocks, Braille };

// Half blocks when they fit the terminal's width, braille otherwise; a forced
// view wins. A width of 0 (not known) counts as wide enough.
TTerminalView ChooseTerminalView(int columns, std::optional<TTerminalView> forced = {});

} // namespace tavolir
