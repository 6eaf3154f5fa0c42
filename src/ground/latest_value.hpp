// A mailbox between two threads that holds only the latest value: a writer
// that outpaces the reader replaces what waits, and learns whether it must
// wake the reader (only the first value since the last take does).
#pragma once

#include <mutex>
#include <optional>
#include <utility>

namespace tavolir {

template <class T> class TLatestValue {
  public:
    // Any thread. True when nothing was waiting: the caller then arranges one
    // Take; later values until then ride along with it.
    bool Put(T value) {
        std::lock_guard lock(FLock);
        const bool wake = !FValue;
        FValue = std::move(value);
        return wake;
    }
    // Any thread: what waits, if anything, and the box is empty again.
    std::optional<T> Take() {
        std::lock_guard lock(FLock);
        return std::exchange(FValue, std::nullopt);
    }

  private:
    std::mutex FLock;
    std::optional<T> FValue;
};

} // namespace tavolir
