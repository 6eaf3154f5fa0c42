#include "app/headless/terminal_keys.hpp"

#include <optional>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace tavolir {

TTerminalKeys::TTerminalKeys(THeadlessContext& context)
    : FContext(context), FFlags(::fcntl(STDIN_FILENO, F_GETFL)), FStdin(context.Io) {}

TTerminalKeys::~TTerminalKeys() {
    if (FStdin.is_open()) {
        boost::system::error_code ignored;
        FStdin.cancel(ignored);
        FStdin.release(); // standard input stays open
    }
    // The reads made the shared file description non-blocking; the shell
    // after us expects it blocking.
    if (FFlags >= 0) ::fcntl(STDIN_FILENO, F_SETFL, FFlags);
    FMode.reset();
}

void TTerminalKeys::Start() {
    FMode.emplace(STDIN_FILENO);
    if (!FMode->Active()) return;
    FStdin.assign(STDIN_FILENO);
    PlayNext();
}

void TTerminalKeys::PlayNext() {
    while (!FPending.empty()) {
        char c = FPending.front();
        FPending.erase(0, 1);
        if (c == 'q') {
            FContext.Io.stop();
            return;
        }
        // The browser view's shortcuts: 1-4 the soft keys, then the media keys.
        std::optional<TKeyName> key;
        for (const auto& entry : KeyTable)
            if (c == entry.Shortcut) key = entry.Key;
        if (key && !IsSoftKey(*key) && !FContext.TerminalMediaKeys) key.reset();
        if (key) {
            FContext.Keys.Press(*key, [this] { PlayNext(); });
            return;
        }
    }
    FStdin.async_read_some(boost::asio::buffer(FBuffer),
                           [this](const boost::system::error_code& error, std::size_t count) {
                               if (error) return; // closed, or the program is ending
                               FPending.append(FBuffer, count);
                               PlayNext();
                           });
}

} // namespace tavolir
