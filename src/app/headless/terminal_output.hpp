// --lcd terminal[:blocks|:braille]: the LCD drawn in place in the terminal,
// with half blocks where they fit and braille where they do not (chosen again
// when the terminal is resized), the status lines under it.
#pragma once

#include "app/headless/braille_lcd.hpp"
#include "app/headless/lcd_output.hpp"

#include <boost/asio/signal_set.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tavolir {

class TTerminalOutput : public ILcdOutput {
  public:
    explicit TTerminalOutput(THeadlessContext& context,
                             std::optional<TTerminalView> forced = std::nullopt);
    // Shows the cursor again and leaves the prompt under the picture.
    ~TTerminalOutput() override;
    TTerminalOutput(const TTerminalOutput&) = delete;
    TTerminalOutput& operator=(const TTerminalOutput&) = delete;

    // Clears the screen, hides the cursor and follows the terminal's size.
    void Start() override;
    // Draws the last frame again with the status line.
    void Started(const std::string& status) override;
    void Frame(const TLcdFrame& frame) override;
    // The engine whose page the key legend follows.
    void Watch(TTavolir& engine) override { FEngine = &engine; }

  private:
    void WaitForResize();
    void Draw();

    std::optional<TTerminalView> FForced;
    boost::asio::signal_set FResized;
    bool FStarted = false;
    std::string FStatus;
    std::optional<TLcdFrame> FLast;
    TTavolir* FEngine = nullptr;
    std::int32_t FPage = 1; // read when a frame comes, the engine's thread's moment
};

// What the keys do on a page (1 flight, 2 airfield, 3 failures) in short: the
// terminal's form of the browser view's legend, a part of its own on the
// status line.
std::string TerminalLegend(std::int32_t page);

// The status text ("part  |  part  |  ...") in lines of at most columns
// characters (0: one line): parts are kept whole where they fit, cut where
// they do not. Each line ends in '\n'.
std::string FitStatus(const std::string& status, int columns);

// What a frame puts on a terminal columns wide (0: not known) from its top:
// the LCD in the view chosen for that width, then the status lines. A view
// wider than the terminal would wrap into garbage: one line says how wide it
// needs to be instead.
std::string TerminalScreen(const TLcdFrame& frame, const std::string& status, int columns,
                           std::optional<TTerminalView> forced);

} // namespace tavolir
