#include "app/headless/terminal_keys.hpp"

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
        std::optional<TKeyName> key;
        switch (c) {
        case '1':
            key = TKeyName::A;
            break;
        case '2':
            key = TKeyName::B;
            break;
        case '3':
            key = TKeyName::C;
            break;
        case '4':
            key = TKeyName::D;
            break;
        case 'n':
            key = TKeyName::Next;
            break;
        case 'p':
            key = TKeyName::Previous;
            break;
        case ' ':
            key = TKeyName::PlayPause;
            break;
        case 's':
            key = TKeyName::Stop;
            break;
        case 'q':
            FContext.Io.stop();
            return;
        default:
            break;
        }
        const bool media = key == TKeyName::Next || key == TKeyName::Previous ||
                           key == TKeyName::PlayPause || key == TKeyName::Stop;
        if (key && media && !FContext.TerminalMediaKeys) key.reset();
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
