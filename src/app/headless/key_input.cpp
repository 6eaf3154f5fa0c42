#include "app/headless/key_input.hpp"

#include <boost/asio/steady_timer.hpp>

#include <cctype>
#include <memory>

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

TKeyInput::TKeyInput(boost::asio::io_context& io, TVirtualLcd& lcd, TKeyLatch& latch,
                     std::chrono::milliseconds hold)
    : FIo(io), FLcd(lcd), FLatch(latch), FHold(hold) {}

void TKeyInput::Press(TKeyName key, std::function<void()> done) {
    std::uint32_t soft = 0;
    switch (key) {
    case TKeyName::A:
        soft = 1;
        break;
    case TKeyName::B:
        soft = 2;
        break;
    case TKeyName::C:
        soft = 4;
        break;
    case TKeyName::D:
        soft = 8;
        break;
    case TKeyName::Next:
        FLatch.Press(VK_MEDIA_NEXT_TRACK);
        break;
    case TKeyName::Previous:
        FLatch.Press(VK_MEDIA_PREV_TRACK);
        break;
    case TKeyName::PlayPause:
        FLatch.Press(VK_MEDIA_PLAY_PAUSE);
        break;
    case TKeyName::Stop:
        FLatch.Press(VK_MEDIA_STOP);
        break;
    }
    if (soft == 0) {
        // The latch holds one press of a key until the 10 ms media poll reads it,
        // and the poll reads every key at once: a source waits as long as a soft
        // key is held before its next key, so that each is a press of its own,
        // in order. The poll was woken by the press, so it comes first.
        auto timer = std::make_shared<boost::asio::steady_timer>(FIo, FHold);
        timer->async_wait([timer, done = std::move(done)](const boost::system::error_code&) {
            if (done) done();
        });
        return;
    }
    FLcd.SetSoftButtons(soft);
    // Each soft key has its own timer: two sources may hold keys at once. The
    // release is left alone as long as the press before the source goes on: the
    // applet reads the mask when its short key timer fires, and a press landing
    // while that timer is due would be read twice.
    auto timer = std::make_shared<boost::asio::steady_timer>(FIo, FHold);
    timer->async_wait([this, timer, done = std::move(done)](const boost::system::error_code&) {
        FLcd.SetSoftButtons(0);
        timer->expires_after(FHold);
        timer->async_wait([timer, done](const boost::system::error_code&) {
            if (done) done();
        });
    });
}

} // namespace tavolir
