// Timers and the hand-off to the user-interface thread, which every shell
// provides (Boost.Asio on Linux, the message loop on Windows, fakes in tests).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace tavolir {

class TTimer {
  public:
    virtual ~TTimer() = default;

    std::uint32_t Interval() const { return FInterval; }
    // Changing the interval of an enabled timer restarts its period.
    void SetInterval(std::uint32_t ms) {
        if (ms == FInterval) return;
        FInterval = ms;
        Update();
    }
    bool Enabled() const { return FEnabled; }
    // Switching a timer on (false to true) starts a fresh period.
    void SetEnabled(bool enabled) {
        if (enabled == FEnabled) return;
        FEnabled = enabled;
        Update();
    }

    std::function<void()> OnTimer;

  protected:
    // Backends: arm a periodic tick of ms milliseconds (replacing any), or disarm.
    virtual void Arm(std::uint32_t ms) = 0;
    virtual void Disarm() = 0;
    // Backends call this on every tick, on the user-interface thread.
    void Fire() {
        if (FEnabled && OnTimer) OnTimer();
    }

    void Update() {
        if (FEnabled && FInterval > 0)
            Arm(FInterval);
        else
            Disarm();
    }

  private:
    std::uint32_t FInterval = 1000;
    bool FEnabled = false;
};

class IUiThread {
  public:
    virtual ~IUiThread() = default;
    virtual std::unique_ptr<TTimer> CreateTimer() = 0;
    // Safe from any thread: runs work later on the user-interface thread.
    virtual void Post(std::function<void()> work) = 0;
};

} // namespace tavolir
