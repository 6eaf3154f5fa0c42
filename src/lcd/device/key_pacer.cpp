#include "lcd/device/key_pacer.hpp"

namespace tavolir {

TKeyPacer::TKeyPacer(IUiThread& ui, std::function<void(std::uint32_t)> softButtons,
                     TKeyLatch& mediaKeys, std::chrono::milliseconds hold)
    : FSoftButtons(std::move(softButtons)), FMediaKeys(mediaKeys), FTimer(ui.CreateTimer()) {
    FTimer->SetInterval(static_cast<std::uint32_t>(hold.count()));
    FTimer->OnTimer = [this] { Tick(); };
}

void TKeyPacer::Press(TKeyName key, std::function<void()> done) {
    FQueue.push_back({key, std::move(done)});
    if (FStep == TStep::Idle) Begin();
}

bool TKeyPacer::Offer(TKeyName key) {
    if (FQueue.size() >= MaxWaitingKeys) return false;
    Press(key);
    return true;
}

void TKeyPacer::Begin() {
    TPending next = std::move(FQueue.front());
    FQueue.pop_front();
    FDone = std::move(next.Done);
    const TKeyInfo& key = KeyInfo(next.Key);
    if (key.SoftMask) {
        FSoftButtons(key.SoftMask);
        FStep = TStep::Held;
    } else {
        // The latch holds one press of a key until the 10 ms media poll reads
        // it, and the poll reads every key at once: the wait after it makes
        // each a press of its own, in order.
        FMediaKeys.Press(key.VirtualKey);
        FStep = TStep::Released;
    }
    FTimer->SetEnabled(true);
}

void TKeyPacer::Tick() {
    FTimer->SetEnabled(false);
    if (FStep == TStep::Held) {
        FSoftButtons(0);
        FStep = TStep::Released;
        FTimer->SetEnabled(true);
        return;
    }
    FStep = TStep::Idle;
    auto done = std::move(FDone);
    FDone = nullptr;
    if (!FQueue.empty()) Begin();
    if (done) done();
}

} // namespace tavolir
