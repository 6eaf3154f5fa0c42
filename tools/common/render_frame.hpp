// One picture of the LCD as tavolir-render takes it, shared by the tool and
// the page tests so that both draw the same way.
#pragma once

#include "engine/tavolir.hpp"
#include "lcd/device/virtual_lcd.hpp"
#include "render_state.hpp"

#include <string>
#include <vector>

namespace tavolir {

// Starts the engine as the live program starts (extras from the state), puts it
// into the state, then handles each sample as a connected client's read; the
// frame is the last one sent to lcd, which must be the engine's LCD library.
TLcdFrame RenderFrame(TTavolir& engine, const TVirtualLcd& lcd, const TRenderState& state,
                      const std::vector<std::string>& samples);

} // namespace tavolir
