// --lcd g15daemon[:HOST:PORT]: the keyboard's LCD through g15daemon. Every frame
// goes to the daemon; the keys under the LCD come back as soft keys A-D.
#pragma once

#include "app/headless/lcd_output.hpp"
#include "platform/asio/g15daemon_lcd.hpp"

#include <string_view>

namespace tavolir {

// The text after "g15daemon": empty (127.0.0.1:15550) or ":HOST:PORT".
// Throws std::invalid_argument on anything else.
TG15DaemonLcd::TOptions ParseG15DaemonAddress(std::string_view text);

class TG15DaemonOutput : public ILcdOutput {
  public:
    TG15DaemonOutput(const TG15DaemonLcd::TOptions& options, THeadlessContext& context);

    // Starts connecting in the background.
    void Start() override { FLcd.Start(); }
    void Frame(const TLcdFrame& frame) override { FLcd.Frame(frame); }

  private:
    TG15DaemonLcd FLcd;
};

} // namespace tavolir
