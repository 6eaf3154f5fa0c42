// The terminal's keys acting as the keyboard's, with --lcd terminal when
// standard input is a terminal: 1-4 soft keys A-D, n next, p previous, space
// play/pause, s stop, q quit.
#pragma once

#include "app/headless/key_source.hpp"
#include "app/headless/terminal_lcd.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>

#include <optional>
#include <string>

namespace tavolir {

inline constexpr const char* TerminalKeysHelp =
    "keys: 1-4 soft keys A-D, n next, p previous, space play/pause, s stop, q quit";

class TTerminalKeys : public IKeySource {
  public:
    explicit TTerminalKeys(THeadlessContext& context);
    // Gives standard input back as it was: line mode, echo, blocking reads.
    ~TTerminalKeys() override;
    TTerminalKeys(const TTerminalKeys&) = delete;
    TTerminalKeys& operator=(const TTerminalKeys&) = delete;

    // Single-key mode without echo, then reading.
    void Start() override;

  private:
    void PlayNext();

    THeadlessContext& FContext;
    int FFlags;
    boost::asio::posix::stream_descriptor FStdin;
    std::optional<TTerminalMode> FMode;
    std::string FPending;
    char FBuffer[64];
};

} // namespace tavolir
