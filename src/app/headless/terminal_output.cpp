#include "app/headless/terminal_output.hpp"

#include "app/headless/terminal_lcd.hpp"

#include <cstdio>

namespace tavolir {

TTerminalOutput::~TTerminalOutput() {
    if (!FStarted) return;
    std::fputs("\x1b[?25h\n", stdout);
    std::fflush(stdout);
}

void TTerminalOutput::Start() {
    std::fputs("\x1b[2J\x1b[?25l", stdout);
    FStarted = true;
}

void TTerminalOutput::Started(const std::string& status) {
    FStatus = status;
    if (FLast) Frame(*FLast);
}

void TTerminalOutput::Frame(const TLcdFrame& frame) {
    FLast = frame;
    std::string screen = "\x1b[H" + FrameToHalfBlocks(frame) + FStatus + "\x1b[K\n";
    std::fwrite(screen.data(), 1, screen.size(), stdout);
    std::fflush(stdout);
}

} // namespace tavolir
