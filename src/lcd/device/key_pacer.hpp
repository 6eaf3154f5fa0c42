// Where every key source hands its keys (the terminal, a key file, the
// browser view, input devices, the Windows applet's browser keys): one after
// the other, each a press of its own, through the keyboard's own paths.
#pragma once

#include "ground/timer.hpp"
#include "lcd/device/key_state.hpp"
#include "lcd/device/keys.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

namespace tavolir {

// Room for the presses of one tap on the browser view's map (Stop and up to
// 21 Next or Previous, about 0.7 s of media keys), and no more: a flood is cut
// short rather than played for seconds.
inline constexpr std::size_t MaxWaitingKeys = 24;

class TKeyPacer {
  public:
    // softButtons takes a soft-button mask the way the LCD library's callback
    // would report it (the press, then 0); media keys are latched for the
    // applet's media poll. All on the user-interface thread.
    TKeyPacer(IUiThread& ui, std::function<void(std::uint32_t mask)> softButtons,
              TKeyLatch& mediaKeys, std::chrono::milliseconds hold = DefaultHold);
    TKeyPacer(const TKeyPacer&) = delete;
    TKeyPacer& operator=(const TKeyPacer&) = delete;

    // One named key, after the keys before it: a soft key is pressed, held,
    // released and left released as long; a media key is latched and left for
    // as long as a soft key is held. done runs once the key is over, so that a
    // source can hand its next key then; it does not run when the pacer goes
    // first.
    void Press(TKeyName key, std::function<void()> done = {});
    // For a source that may hand keys faster than they are played (a browser,
    // an event FIFO): pressed unless MaxWaitingKeys wait already, so that a
    // flood of presses is cut short rather than played for seconds.
    bool Offer(TKeyName key);
    // For back ends that see presses and releases themselves (g15daemon): the
    // mask straight to the soft-button path.
    void SetSoftButtons(std::uint32_t mask) { FSoftButtons(mask); }
    // Keys handed and not begun yet.
    std::size_t Waiting() const { return FQueue.size(); }

    // The applet's key timer reads the mask 10 ms after a change: a key held
    // and left released this long is seen as one press, and the next press
    // cannot land while the timer is due.
    static constexpr std::chrono::milliseconds DefaultHold{30};

  private:
    enum class TStep { Idle, Held, Released };
    struct TPending {
        TKeyName Key;
        std::function<void()> Done;
    };
    void Begin();
    void Tick();

    std::function<void(std::uint32_t)> FSoftButtons;
    TKeyLatch& FMediaKeys;
    std::unique_ptr<TTimer> FTimer;
    std::deque<TPending> FQueue;
    TStep FStep = TStep::Idle;
    std::function<void()> FDone; // of the key under way
};

} // namespace tavolir
