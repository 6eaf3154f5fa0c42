#include "app/headless/web_output.hpp"

namespace tavolir {

namespace {
// A flood of presses is cut short rather than played for seconds.
constexpr std::size_t MaxQueuedKeys = 8;
} // namespace

TWebOutput::TWebOutput(const TWebAddress& address, THeadlessContext& context)
    : FKeys(context.Keys),
      FServer(context.Io, [this](std::string_view name) { return OnKey(name); }) {
    FServer.Open(address.Address, address.Port);
}

TWebOutput::~TWebOutput() {
    FAlive.reset();
    FServer.Close();
}

bool TWebOutput::OnKey(std::string_view name) {
    auto key = ParseKeyName(std::string(name));
    if (!key) return false;
    if (FQueue.size() < MaxQueuedKeys) FQueue.push_back(*key);
    if (!FPressing) PressNext();
    return true;
}

void TWebOutput::PressNext() {
    if (FQueue.empty()) {
        FPressing = false;
        return;
    }
    FPressing = true;
    TKeyName key = FQueue.front();
    FQueue.pop_front();
    // One key after the other: a soft key is over once it has been released.
    std::weak_ptr<bool> alive = FAlive;
    FKeys.Press(key, [this, alive] {
        if (alive.lock()) PressNext();
    });
}

} // namespace tavolir
