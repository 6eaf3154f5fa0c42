// Keys from outside the keyboard (the terminal, a file or FIFO of key names, and
// later the browser and input devices) acting as the keyboard's soft keys and
// media keys, the way the LCD library and the key-state seam report them.
#pragma once

#include "lcd/device/key_state.hpp"
#include "lcd/device/virtual_lcd.hpp"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tavolir {

enum class TKeyName { A, B, C, D, Next, Previous, PlayPause, Stop };

// "A".."D", "next", "previous", "playpause", "stop" (case-insensitive).
std::optional<TKeyName> ParseKeyName(const std::string& text);

// Where every key source delivers its keys. Soft keys go through the virtual
// LCD's soft-button callback, media keys set the latch the media poll reads.
// Used on the io_context's thread only.
class TKeyInput {
  public:
    TKeyInput(boost::asio::io_context& io, TVirtualLcd& lcd, TKeyLatch& latch,
              std::chrono::milliseconds hold = std::chrono::milliseconds(30));

    // One named key: a soft key is pressed (its mask), held, then released (0)
    // and left released as long; a media key is latched and left for as long as
    // a soft key is held. done runs on the io_context once the key is over, so a
    // source plays its keys one after the other.
    void Press(TKeyName key, std::function<void()> done = {});
    // For back ends that see presses and releases themselves: the soft-button
    // mask as the library reports it (bit 0 is A, bit 3 is D).
    void SetSoftButtons(std::uint32_t mask) { FLcd.SetSoftButtons(mask); }
    // A media key (VK_MEDIA_NEXT_TRACK ...), latched for the media poll.
    void PressMedia(std::uint32_t virtualKey) { FLatch.Press(virtualKey); }

    boost::asio::io_context& Io() { return FIo; }

  private:
    boost::asio::io_context& FIo;
    TVirtualLcd& FLcd;
    TKeyLatch& FLatch;
    std::chrono::milliseconds FHold;
};

} // namespace tavolir
