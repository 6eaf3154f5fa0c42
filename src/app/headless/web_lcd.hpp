// The browser view as an LCD output and key source: every frame the virtual
// LCD receives goes to the viewers; their soft keys press and release the
// virtual LCD's soft buttons, their media keys set the key latch.
#pragma once

#include "app/headless/web/web_server.hpp"
#include "lcd/device/key_state.hpp"
#include "lcd/device/virtual_lcd.hpp"

#include <boost/asio/steady_timer.hpp>

#include <deque>
#include <memory>

namespace tavolir {

class TWebLcd {
  public:
    // Opens the server at once (throws std::runtime_error on a taken port)
    // and adds itself as a sink of lcd.
    TWebLcd(boost::asio::io_context& io, TVirtualLcd& lcd, TKeyLatch& keys,
            const TWebAddress& address);
    ~TWebLcd();

    std::string Url() const { return FServer.Url(); }
    std::uint16_t Port() const { return FServer.Port(); }

  private:
    bool OnKey(std::string_view name);
    void PressNext();

    TVirtualLcd& FLcd;
    TKeyLatch& FKeys;
    TWebServer FServer;
    // Soft keys one after another, each held long enough for the 10 ms key
    // timer to see it, then released.
    boost::asio::steady_timer FKeyTimer;
    std::deque<std::uint32_t> FSoftKeys;
    bool FPressing = false;
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

} // namespace tavolir
