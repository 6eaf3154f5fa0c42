// The LCD drawn in the terminal with half blocks, and the terminal's single-key
// mode for its keys.
#pragma once

#include "lcd/device/frame.hpp"

#include <string>

namespace tavolir {

// 22 lines of 160 characters: each character shows two LCD rows with the
// Unicode half blocks, framed.
std::string FrameToHalfBlocks(const TLcdFrame& frame);

// Puts the terminal into single-key mode without echo; restores it on
// destruction. Ctrl-C still raises SIGINT.
class TTerminalMode {
  public:
    explicit TTerminalMode(int fd);
    ~TTerminalMode();
    void Restore();
    bool Active() const { return FActive; }

  private:
    int FFd;
    bool FActive = false;
    unsigned char FSaved[64]; // struct termios, kept opaque here
};

} // namespace tavolir
