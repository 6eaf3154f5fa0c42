// A user-interface thread for one-shot tools: timers never fire and posted work
// runs when the tool asks for it.
#pragma once

#include "platform/timer.hpp"

#include <deque>
#include <mutex>

namespace tavolir {

class TInertUiThread : public IUiThread {
  public:
    std::unique_ptr<TTimer> CreateTimer() override { return std::make_unique<TInertTimer>(); }
    void Post(std::function<void()> work) override {
        std::lock_guard lock(FLock);
        FPosted.push_back(std::move(work));
    }
    void RunPosted() {
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard lock(FLock);
                if (FPosted.empty()) return;
                work = std::move(FPosted.front());
                FPosted.pop_front();
            }
            work();
        }
    }

  private:
    class TInertTimer : public TTimer {
      protected:
        void Arm(std::uint32_t) override {}
        void Disarm() override {}
    };
    std::mutex FLock;
    std::deque<std::function<void()>> FPosted;
};

} // namespace tavolir
