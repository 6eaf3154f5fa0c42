// The media-key seam: "was this key pressed since the last query?"
#pragma once

#include "lcd/device/keys.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace tavolir {

class IKeyState {
  public:
    virtual ~IKeyState() = default;
    virtual bool WasPressedSinceLastQuery(std::uint32_t virtualKey) = 0;

    // A key state that tells when a key starts waiting lets the media poll sleep
    // while none does; one without (Windows' GetAsyncKeyState) is polled always.
    virtual bool SignalsPresses() const { return false; }
    // Called from any thread after a key was latched; nullptr stops the calls.
    virtual void SetOnPress(std::function<void()>) {}
};

// A latch per virtual key: sources (the headless program's terminal keys and
// key file, tests) press it from any thread, the media poll reads and clears it.
class TKeyLatch : public IKeyState {
  public:
    void Press(std::uint32_t virtualKey) {
        if (virtualKey >= FLatched.size()) return;
        FLatched[virtualKey].store(true);
        // Under the lock, so that no call reaches a listener after it was removed.
        std::lock_guard lock(FLock);
        if (FOnPress) FOnPress();
    }
    bool WasPressedSinceLastQuery(std::uint32_t virtualKey) override {
        return virtualKey < FLatched.size() && FLatched[virtualKey].exchange(false);
    }
    bool SignalsPresses() const override { return true; }
    void SetOnPress(std::function<void()> onPress) override {
        std::lock_guard lock(FLock);
        FOnPress = std::move(onPress);
    }

  private:
    std::array<std::atomic<bool>, 256> FLatched{};
    std::mutex FLock;
    std::function<void()> FOnPress;
};

} // namespace tavolir
