// One LCD image as every output takes it: its size, its pixel bytes and the
// rows of it that changed. Apart from the vendor library's seam, so that
// whoever only shows or stores frames needs nothing of the library.
#pragma once

#include <array>
#include <cstdint>

namespace tavolir {

inline constexpr int LcdWidth = 160;
inline constexpr int LcdHeight = 43;
inline constexpr int LcdPixelCount = LcdWidth * LcdHeight; // 6880

// Pixel (x, y) at byte 160 * y + x: LcdPixelOff or LcdPixelOn, the bytes the
// LCD library's upload format takes.
inline constexpr std::uint8_t LcdPixelOff = 0;
inline constexpr std::uint8_t LcdPixelOn = 128;
using TLcdFrame = std::array<std::uint8_t, LcdPixelCount>;

// Rows [First, Last) of an LCD image; empty when First >= Last.
struct TLcdRows {
    int First = LcdHeight, Last = 0;
    void Add(const TLcdRows& rows) {
        First = rows.First < First ? rows.First : First;
        Last = rows.Last > Last ? rows.Last : Last;
    }
};

// Where frames go: every output (terminal, record, browser view, g15daemon)
// is one. Called on the user-interface thread with each frame shown, in order.
class IFrameSink {
  public:
    virtual ~IFrameSink() = default;
    virtual void Frame(const TLcdFrame& frame) = 0;
};

} // namespace tavolir
