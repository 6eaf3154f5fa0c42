#include "platform/win32/win32_ui_thread.hpp"

#include <stdexcept>

namespace tavolir {

// A window timer. Ids are never reused, so a WM_TIMER left in the queue by a
// timer that has since been killed or destroyed finds nothing to fire.
class TWin32Timer : public TTimer {
  public:
    explicit TWin32Timer(TWin32UiThread& ui) : FUi(ui), FId(ui.AddTimer(this)) {}
    ~TWin32Timer() override {
        KillTimer(FUi.Window(), FId);
        FUi.RemoveTimer(FId);
    }
    void Tick() { Fire(); }

  protected:
    // SetTimer on an existing id replaces it, which restarts the period.
    void Arm(std::uint32_t ms) override {
        if (!SetTimer(FUi.Window(), FId, ms, nullptr))
            throw std::runtime_error("Not enough timers available");
    }
    void Disarm() override { KillTimer(FUi.Window(), FId); }

  private:
    TWin32UiThread& FUi;
    UINT_PTR FId;
};

TWin32UiThread::TWin32UiThread()
    : FWindow([this](UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
          return HandleMessage(message, wParam, lParam, result);
      }) {}

TWin32UiThread::~TWin32UiThread() = default;

std::unique_ptr<TTimer> TWin32UiThread::CreateTimer() {
    return std::make_unique<TWin32Timer>(*this);
}

void TWin32UiThread::Post(std::function<void()> work) {
    bool wake;
    {
        std::lock_guard lock(FQueueLock);
        wake = FQueue.empty();
        FQueue.push_back(std::move(work));
    }
    // One wake-up message drains everything queued until it is handled.
    if (wake) PostMessageW(Window(), WM_TAVOLIR_POSTED, 0, 0);
}

void TWin32UiThread::Guard(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        if (OnError) OnError(error);
    } catch (...) {
        if (OnError) OnError(std::runtime_error("Unknown error"));
    }
}

bool TWin32UiThread::HandleMessage(UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
    result = 0;
    if (message == WM_TIMER) {
        auto found = FTimers.find(wParam);
        if (found != FTimers.end()) {
            TWin32Timer* timer = found->second;
            Guard([timer] { timer->Tick(); });
        }
        return true;
    }
    if (message == WM_TAVOLIR_POSTED) {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard lock(FQueueLock);
            work.swap(FQueue);
        }
        for (auto& item : work)
            Guard(item);
        return true;
    }
    return false;
}

UINT_PTR TWin32UiThread::AddTimer(TWin32Timer* timer) {
    UINT_PTR id = FNextTimerId++;
    FTimers.emplace(id, timer);
    return id;
}

void TWin32UiThread::RemoveTimer(UINT_PTR id) {
    FTimers.erase(id);
}

} // namespace tavolir
