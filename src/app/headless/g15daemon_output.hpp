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

    // Opens the library's device, which starts connecting in the background.
    void Start() override;
    void Frame(const TLcdFrame& frame) override;

  private:
    static std::int32_t SoftButtons(std::int32_t device, std::uint32_t buttons, void* context);

    TKeyInput& FKeys;
    TG15DaemonLcd FLcd;
    std::int32_t FDevice = LgLcdInvalidDevice;
    TLgLcdBitmap160x43x1 FBitmap;
};

} // namespace tavolir
