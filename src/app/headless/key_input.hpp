// Keys from outside the keyboard (a terminal, a file or FIFO of key names)
// acting as the keyboard's soft keys and media keys.
#pragma once

#include "lcd/device/key_state.hpp"
#include "lcd/device/virtual_lcd.hpp"

#include <optional>
#include <string>

namespace tavolir {

enum class TKeyName { A, B, C, D, Next, Previous, PlayPause, Stop };

// "A".."D", "next", "previous", "playpause", "stop" (case-insensitive).
std::optional<TKeyName> ParseKeyName(const std::string& text);

// Soft keys: a press that stands for holdMs, then the release, reported from
// the calling thread as the library would. Media keys: latched.
void PressKey(TKeyName key, TVirtualLcd& lcd, TKeyLatch& latch, unsigned holdMs = 30);

} // namespace tavolir
