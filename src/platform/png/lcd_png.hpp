// The LCD as a PNG picture: shared by tavolir-render and the browser view's
// /frame.png, so both give the same pixels and colours.
#pragma once

#include "lcd/device/frame.hpp"

#include <cstdint>
#include <string>

namespace tavolir {

// Colours of the LCD look (0xRRGGBB): dark pixels on a greenish background.
// The browser page draws with the same two.
inline constexpr std::uint32_t LcdLookLit = 0x1E2A1C;
inline constexpr std::uint32_t LcdLookUnlit = 0x9EB88A;

// PNG, scaled by nearest neighbour (scale 1 to 64); lcdLook draws the LCD
// colours above instead of black on white. Throws std::invalid_argument for a
// scale out of range, std::runtime_error when the encoder fails (libpng on
// Linux, the Windows Imaging Component on Windows).
std::string LcdFrameToPng(const TLcdFrame& frame, int scale, bool lcdLook);

} // namespace tavolir
