// Work posted from any thread, run later on the user-interface thread.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace tavolir {

class TWorkQueue {
  public:
    void Post(std::function<void()> work) {
        std::lock_guard lock(FLock);
        FPosted.push_back(std::move(work));
    }
    // Runs the queued work, including work posted meanwhile.
    void RunAll() {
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
    std::mutex FLock;
    std::deque<std::function<void()>> FPosted;
};

} // namespace tavolir
