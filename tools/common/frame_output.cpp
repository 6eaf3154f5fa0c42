/*
 * Turns an LCD frame into text art or a portable bitmap and reads text art back. The conversions
 * walk the frame row by row, with pixel (x, y) at index y * LcdWidth + x. The reader is strict
 * about size and characters, and a throw hands the caller no partly filled frame.
 */
#include "frame_output.hpp"

#include <sstream>
#include <stdexcept>
#include <vector>

namespace tavolir {

std::string FrameToText(const TLcdFrame& frame) {
    std::string text;
    text.reserve((LcdWidth + 1) * LcdHeight);
    for (int y = 0; y < LcdHeight; ++y) {
        for (int x = 0; x < LcdWidth; ++x)
            text.push_back(frame[y * LcdWidth + x] ? '#' : '.');
        text.push_back('\n');
    }
    return text;
}

TLcdFrame FrameFromText(const std::string& text) {
    TLcdFrame frame{};
    std::istringstream in(text);
    std::string line;
    int y = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Empty lines pass only after the last row, so extra newlines at the end do no harm; an
        // empty line between rows reaches the width check and throws.
        if (line.empty() && y == LcdHeight) continue;
        if (y >= LcdHeight) throw std::runtime_error("text art has more than 43 lines");
        if (line.size() != LcdWidth)
            throw std::runtime_error("text art line " + std::to_string(y + 1) + " is not 160 wide");
        for (int x = 0; x < LcdWidth; ++x) {
            if (line[x] != '#' && line[x] != '.')
                throw std::runtime_error("text art may hold only '#' and '.'");
            frame[y * LcdWidth + x] = line[x] == '#' ? LcdPixelOn : LcdPixelOff;
        }
        ++y;
    }
    if (y != LcdHeight) throw std::runtime_error("text art has fewer than 43 lines");
    return frame;
}

std::string FrameToPbm(const TLcdFrame& frame, bool raw) {
    std::string out =
        (raw ? "P4\n" : "P1\n") + std::to_string(LcdWidth) + " " + std::to_string(LcdHeight) + "\n";
    for (int y = 0; y < LcdHeight; ++y) {
        if (raw) {
            for (int x = 0; x < LcdWidth; x += 8) {
                unsigned char byte = 0;
                // The leftmost pixel takes the highest bit: x = 10 lands in the row's second byte
                // with mask 0x20. The x + b bound leaves padding bits zero for a width that is no
                // multiple of 8.
                for (int b = 0; b < 8 && x + b < LcdWidth; ++b)
                    if (frame[y * LcdWidth + x + b]) byte |= static_cast<unsigned char>(0x80 >> b);
                out.push_back(static_cast<char>(byte));
            }
        } else {
            for (int x = 0; x < LcdWidth; ++x) {
                out.push_back(frame[y * LcdWidth + x] ? '1' : '0');
                // Plain PBM lines stay under 70 characters.
                out.push_back((x % 32 == 31 || x == LcdWidth - 1) ? '\n' : ' ');
            }
        }
    }
    return out;
}

} // namespace tavolir
