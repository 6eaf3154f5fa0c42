/*
 * Takes an engine through start, state and samples in that order and returns the picture its LCD
 * received last; without samples, that is ApplyRenderState's drawing.
 */
#include "render_frame.hpp"

namespace tavolir {

TLcdFrame RenderFrame(TTavolir& engine, const TVirtualLcd& lcd, const TRenderState& state,
                      const std::vector<std::string>& samples) {
    engine.FormCreate(
        state.Extras ? std::vector<std::string>{"-zumtax"} : std::vector<std::string>{}, nullptr);
    ApplyRenderState(engine, state);
    for (const auto& sample : samples) {
        engine.TCPServerAccept();
        engine.TCPServerClientRead(1, sample);
    }
    return lcd.LastFrame();
}

} // namespace tavolir
