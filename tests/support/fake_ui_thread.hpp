// A user-interface thread for tests: a manual clock, timers that fire when the
// clock passes their due time, and a queue of posted work.
#pragma once

#include "ground/timer.hpp"
#include "ground/work_queue.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tavolir::test {

class TFakeUiThread : public IUiThread {
  public:
    class TFakeTimer : public TTimer {
      public:
        explicit TFakeTimer(TFakeUiThread& owner) : FOwner(owner) {
            FOwner.FTimers.push_back(this);
        }
        ~TFakeTimer() override {
            auto& timers = FOwner.FTimers;
            timers.erase(std::remove(timers.begin(), timers.end(), this), timers.end());
        }
        bool Armed() const { return FArmed; }
        std::uint64_t Due() const { return FDue; }

      protected:
        void Arm(std::uint32_t ms) override {
            FArmed = true;
            FPeriod = ms;
            FDue = FOwner.FNow + ms;
        }
        void Disarm() override { FArmed = false; }

      private:
        friend class TFakeUiThread;
        void Tick() {
            FDue += FPeriod;
            Fire();
        }
        TFakeUiThread& FOwner;
        bool FArmed = false;
        std::uint32_t FPeriod = 0;
        std::uint64_t FDue = 0;
    };

    // An engine makes four timers: room for them without regrowing (the fuzz
    // target builds one per input).
    TFakeUiThread() { FTimers.reserve(8); }

    std::unique_ptr<TTimer> CreateTimer() override { return std::make_unique<TFakeTimer>(*this); }

    void Post(std::function<void()> work) override { FQueue.Post(std::move(work)); }

    void RunPosted() { FQueue.RunAll(); }

    // Moves the clock on by ms, firing due timers in time order.
    void Advance(std::uint64_t ms) {
        RunPosted();
        const std::uint64_t end = FNow + ms;
        for (;;) {
            TFakeTimer* next = nullptr;
            for (auto* t : FTimers)
                if (t->FArmed && t->FDue <= end && (!next || t->FDue < next->FDue)) next = t;
            if (!next) break;
            FNow = next->FDue;
            next->Tick();
            RunPosted();
        }
        FNow = end;
    }

    std::uint64_t Now() const { return FNow; }
    // Timers that would wake the thread.
    std::size_t ArmedTimers() const {
        return std::count_if(FTimers.begin(), FTimers.end(),
                             [](const TFakeTimer* t) { return t->FArmed; });
    }
    // When the thread would next wake for a timer; 0 when no timer is armed.
    std::uint64_t NextDue() const {
        std::uint64_t next = 0;
        for (const auto* t : FTimers)
            if (t->FArmed && (next == 0 || t->FDue < next)) next = t->FDue;
        return next;
    }

  private:
    std::uint64_t FNow = 0;
    std::vector<TFakeTimer*> FTimers;
    TWorkQueue FQueue;
};

} // namespace tavolir::test
