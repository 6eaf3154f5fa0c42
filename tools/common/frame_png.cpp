// The PNG form on its own: the builds without libpng (32-bit engine tests)
// leave it out.
#include "frame_output.hpp"
#include "platform/png/lcd_png.hpp"

namespace tavolir {

std::string FrameToPng(const TLcdFrame& frame, int scale, bool lcdLook) {
    return LcdFrameToPng(frame, scale, lcdLook);
}

} // namespace tavolir
