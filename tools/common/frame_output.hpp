// LCD frames as pictures and text: the formats of the command-line tools.
#pragma once

#include "lcd/device/frame.hpp"

#include <array>
#include <cstdint>
#include <string>

namespace tavolir {

// 43 lines of 160 characters, '#' lit and '.' unlit, each ending in '\n'.
std::string FrameToText(const TLcdFrame& frame);
// Parses text art back; throws std::runtime_error when it is not 43 x 160.
TLcdFrame FrameFromText(const std::string& text);
// Portable bitmap: plain P1 or raw P4, 160 x 43.
std::string FrameToPbm(const TLcdFrame& frame, bool raw);
// PNG, scaled by nearest neighbour; lcdLook draws dark pixels on a greenish
// LCD background instead of black on white.
std::string FrameToPng(const TLcdFrame& frame, int scale, bool lcdLook);

} // namespace tavolir
