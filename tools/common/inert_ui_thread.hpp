// A user-interface thread for one-shot tools: timers never fire and posted work
// runs when the tool asks for it.
#pragma once

#include "ground/timer.hpp"
#include "ground/work_queue.hpp"

#include <deque>
#include <mutex>

namespace tavolir {

class TInertUiThread : public IUiThread {
  public:
    std::unique_ptr<TTimer> CreateTimer() override { return std::make_unique<TInertTimer>(); }
    void Post(std::function<void()> work) override { FQueue.Post(std::move(work)); }
    void RunPosted() { FQueue.RunAll(); }

  private:
    class TInertTimer : public TTimer {
      protected:
        void Arm(std::uint32_t) override {}
        void Disarm() override {}
    };
    TWorkQueue FQueue;
};

} // namespace tavolir
