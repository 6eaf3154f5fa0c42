#include "app/headless/key_input.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

namespace tavolir {

std::optional<TKeyName> ParseKeyName(const std::string& text) {
    std::string t;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)))
            t.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (t == "a") return TKeyName::A;
    if (t == "b") return TKeyName::B;
    if (t == "c") return TKeyName::C;
    if (t == "d") return TKeyName::D;
    if (t == "next") return TKeyName::Next;
    if (t == "previous") return TKeyName::Previous;
    if (t == "playpause") return TKeyName::PlayPause;
    if (t == "stop") return TKeyName::Stop;
    return std::nullopt;
}

void PressKey(TKeyName key, TVirtualLcd& lcd, TKeyLatch& latch, unsigned holdMs) {
    auto soft = [&](std::uint32_t mask) {
        lcd.SetSoftButtons(mask);
        std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
        lcd.SetSoftButtons(0);
    };
    switch (key) {
    case TKeyName::A:
        soft(1);
        break;
    case TKeyName::B:
        soft(2);
        break;
    case TKeyName::C:
        soft(4);
        break;
    case TKeyName::D:
        soft(8);
        break;
    case TKeyName::Next:
        latch.Press(VK_MEDIA_NEXT_TRACK);
        break;
    case TKeyName::Previous:
        latch.Press(VK_MEDIA_PREV_TRACK);
        break;
    case TKeyName::PlayPause:
        latch.Press(VK_MEDIA_PLAY_PAUSE);
        break;
    case TKeyName::Stop:
        latch.Press(VK_MEDIA_STOP);
        break;
    }
}

} // namespace tavolir
