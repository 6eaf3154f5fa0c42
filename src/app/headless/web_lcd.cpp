/*
 * Passes the virtual LCD's frames to the web server, and the viewers' keys back to the LCD and the
 * latch. Soft keys are queued and played by a chain of timer waits, while media keys act at once.
 */
#include "app/headless/web_lcd.hpp"

#include "app/headless/key_input.hpp"

namespace tavolir {

namespace {
constexpr auto SoftKeyHold = std::chrono::milliseconds(30);
constexpr std::size_t MaxQueuedSoftKeys = 8;
} // namespace

TWebLcd::TWebLcd(boost::asio::io_context& io, TVirtualLcd& lcd, TKeyLatch& keys,
                 const TWebAddress& address)
    : FLcd(lcd), FKeys(keys), FServer(io, [this](std::string_view name) { return OnKey(name); }),
      FKeyTimer(io) {
    FServer.Open(address.Address, address.Port);
    // The sink is not taken off the LCD on destruction, so it checks this flag before it touches
    // the server.
    std::weak_ptr<bool> alive = FAlive;
    FLcd.AddSink([this, alive](const TLcdFrame& frame) {
        if (alive.lock()) FServer.PublishFrame(frame);
    });
}

TWebLcd::~TWebLcd() {
    FAlive.reset();
    FServer.Close();
}

bool TWebLcd::OnKey(std::string_view name) {
    auto key = ParseKeyName(std::string(name));
    if (!key) return false;
    switch (*key) {
    case TKeyName::A:
    case TKeyName::B:
    case TKeyName::C:
    case TKeyName::D:
        // A flood of presses is cut short rather than replayed for seconds.
        if (FSoftKeys.size() < MaxQueuedSoftKeys)
            FSoftKeys.push_back(1u << static_cast<unsigned>(*key));
        // While a key is playing, the running chain picks up the new one itself.
        if (!FPressing) PressNext();
        break;
    default:
        PressKey(*key, FLcd, FKeys); // media keys only set the latch
        break;
    }
    return true;
}

void TWebLcd::PressNext() {
    if (FSoftKeys.empty()) {
        FPressing = false;
        return;
    }
    FPressing = true;
    FLcd.SetSoftButtons(FSoftKeys.front());
    FSoftKeys.pop_front();
    FKeyTimer.expires_after(SoftKeyHold);
    FKeyTimer.async_wait([this](boost::system::error_code ec) {
        if (ec) return;
        FLcd.SetSoftButtons(0);
        // The release lasts as long as the press, so the same key twice is seen as two presses: 60
        // ms a key, 480 ms for a full queue of 8.
        FKeyTimer.expires_after(SoftKeyHold);
        FKeyTimer.async_wait([this](boost::system::error_code ec) {
            if (!ec) PressNext();
        });
    });
}

} // namespace tavolir
