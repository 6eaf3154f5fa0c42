// --lcd terminal: the LCD drawn in place in the terminal with half blocks, the
// status line under it.
#pragma once

#include "app/headless/lcd_output.hpp"

#include <optional>
#include <string>

namespace tavolir {

class TTerminalOutput : public ILcdOutput {
  public:
    TTerminalOutput() = default;
    // Shows the cursor again and leaves the prompt under the picture.
    ~TTerminalOutput() override;
    TTerminalOutput(const TTerminalOutput&) = delete;
    TTerminalOutput& operator=(const TTerminalOutput&) = delete;

    // Clears the screen and hides the cursor.
    void Start() override;
    // Draws the last frame again with the status line.
    void Started(const std::string& status) override;
    void Frame(const TLcdFrame& frame) override;

  private:
    bool FStarted = false;
    std::string FStatus;
    std::optional<TLcdFrame> FLast;
};

} // namespace tavolir
