// The user-interface thread on Windows: the thread running the message loop.
// Timers are window timers (SetTimer) on a hidden message window; Post queues
// the work and wakes the loop with PostMessage.
#pragma once

#include "ground/timer.hpp"
#include "platform/win32/message_window.hpp"

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace tavolir {

class TWin32Timer;

class TWin32UiThread : public IUiThread {
  public:
    TWin32UiThread();
    ~TWin32UiThread() override;

    std::unique_ptr<TTimer> CreateTimer() override;
    void Post(std::function<void()> work) override;

    // Errors escaping a timer tick or posted work: the framework's error box.
    std::function<void(const std::exception&)> OnError;

    // Runs a handler of ours, reporting an escaping error through OnError.
    void Guard(const std::function<void()>& handler);

  private:
    friend class TWin32Timer;
    static constexpr UINT WM_TAVOLIR_POSTED = WM_APP + 0x100;

    bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
    UINT_PTR AddTimer(TWin32Timer* timer);
    void RemoveTimer(UINT_PTR id);
    HWND Window() const { return FWindow.Handle(); }

    TMessageWindow FWindow;
    std::map<UINT_PTR, TWin32Timer*> FTimers;
    UINT_PTR FNextTimerId = 1;
    std::mutex FQueueLock;
    std::deque<std::function<void()>> FQueue;
};

} // namespace tavolir
