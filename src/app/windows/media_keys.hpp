// The media keys the applet reads: the keyboard's, as Windows reports them,
// and the browser view's, latched by the view's thread. Both reach the same
// handlers through the same 10 ms poll.
#pragma once

#include "lcd/device/key_state.hpp"

namespace tavolir {

class TAppletMediaKeys : public IKeyState {
  public:
    explicit TAppletMediaKeys(IKeyState& keyboard) : FKeyboard(keyboard) {}

    bool WasPressedSinceLastQuery(std::uint32_t virtualKey) override {
        // Both are asked every time: each query clears what it reported.
        bool keyboard = FKeyboard.WasPressedSinceLastQuery(virtualKey);
        bool browser = FBrowser.WasPressedSinceLastQuery(virtualKey);
        return keyboard || browser;
    }
    // The poll keeps running: the keyboard's keys come without a signal.
    bool SignalsPresses() const override { return false; }

    TKeyLatch& Browser() { return FBrowser; }

  private:
    IKeyState& FKeyboard;
    TKeyLatch FBrowser;
};

} // namespace tavolir
