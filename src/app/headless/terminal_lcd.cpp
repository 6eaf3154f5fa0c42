/*
 * Builds a frame's picture as text, and separately switches a terminal into single-key mode,
 * keeping the old settings from construction until they are put back.
 */
#include "app/headless/terminal_lcd.hpp"

#include <cstring>
#include <termios.h>
#include <unistd.h>

namespace tavolir {

std::string FrameToHalfBlocks(const TLcdFrame& frame) {
    static const char* const Cells[4] = {" ", "\u2580", "\u2584",
                                         "\u2588"}; // none, top, bottom, both
    std::string out;
    // Each block or border character takes 3 bytes in UTF-8, and the 22 picture lines plus 2
    // border lines make 24.
    out.reserve(24 * (LcdWidth * 3 + 8));
    out += "\u250c";
    for (int x = 0; x < LcdWidth; ++x)
        out += "\u2500";
    out += "\u2510\n";
    for (int y = 0; y < LcdHeight; y += 2) {
        out += "\u2502";
        for (int x = 0; x < LcdWidth; ++x) {
            bool top = frame[y * LcdWidth + x] != 0;
            // With an odd height the last line has no lower row, which counts as unlit and is
            // never read.
            bool bottom = y + 1 < LcdHeight && frame[(y + 1) * LcdWidth + x] != 0;
            out += Cells[(top ? 1 : 0) | (bottom ? 2 : 0)];
        }
        out += "\u2502\n";
    }
    out += "\u2514";
    for (int x = 0; x < LcdWidth; ++x)
        out += "\u2500";
    out += "\u2518\n";
    return out;
}

static_assert(sizeof(termios) <= 64, "termios must fit the saved state");

TTerminalMode::TTerminalMode(int fd) : FFd(fd) {
    termios saved;
    if (!::isatty(fd) || ::tcgetattr(fd, &saved) != 0) return;
    std::memcpy(FSaved, &saved, sizeof saved);
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &raw) == 0) FActive = true;
}

TTerminalMode::~TTerminalMode() {
    Restore();
}

void TTerminalMode::Restore() {
    if (!FActive) return;
    termios saved;
    std::memcpy(&saved, FSaved, sizeof saved);
    ::tcsetattr(FFd, TCSANOW, &saved);
    // Makes a second call do nothing, such as the destructor's after an explicit one.
    FActive = false;
}

} // namespace tavolir
