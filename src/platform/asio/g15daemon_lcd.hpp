// The keyboard's LCD on Linux: a client of g15daemon, which owns the keyboard
// and gives every client a screen of its own. An output like any other:
// frames out, the keys under the LCD in. Spoken directly over TCP on the
// user-interface thread's io_context, never blocking: the daemon may be absent,
// restart or stop reading, and Tavolir runs on regardless.
//
// The protocol: the daemon greets with the 16 bytes "G15 daemon HELLO", the
// client answers with its screen type "GBUF" (6,880 bytes a frame, one byte per
// pixel, 0 or 1, rows top to bottom), and every 6,880 bytes after that are one
// frame. Keys under the LCD arrive, while this client's screen is in front, as
// 8-byte little-endian masks. The daemon's urgent (out-of-band) bytes stay out
// of the stream (no SO_OOBINLINE), so they can never desynchronise it.
#pragma once

#include "lcd/device/frame.hpp"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tavolir {

inline constexpr std::size_t G15DaemonFrameSize = LcdPixelCount; // GBUF: 6880
inline constexpr char G15DaemonHello[] = "G15 daemon HELLO";
inline constexpr std::uint16_t G15DaemonDefaultPort = 15550;

// The daemon's key bits of the four keys under the LCD (L1 is its own screen
// switch) and the soft-button bits they stand for.
inline constexpr std::uint64_t G15DaemonKeyL2 = 1ull << 23;
inline constexpr std::uint64_t G15DaemonKeyL3 = 1ull << 24;
inline constexpr std::uint64_t G15DaemonKeyL4 = 1ull << 25;
inline constexpr std::uint64_t G15DaemonKeyL5 = 1ull << 26;
std::uint32_t G15DaemonKeysToSoftButtons(std::uint64_t keys);

class TG15DaemonLcd : public IFrameSink {
  public:
    struct TOptions {
        std::string Host = "127.0.0.1";
        std::uint16_t Port = G15DaemonDefaultPort;
        std::chrono::milliseconds RetryInterval{1000};
        // Connecting plus the greeting; a silent peer is dropped and retried.
        std::chrono::milliseconds HandshakeTimeout{2000};
        // After a problem was told, a connection ends the outage (and says so)
        // only once it has stayed up this long: a daemon that closes every
        // connection is one outage, told once.
        std::chrono::milliseconds StableAfter{3000};
    };
    // Report: one line for the user (standard error); softButtons: each change
    // of the keys under the LCD as a soft-button mask (a press gives the mask,
    // the release 0). Both on the io_context's thread.
    TG15DaemonLcd(boost::asio::io_context& io, TOptions options,
                  std::function<void(const std::string&)> report,
                  std::function<void(std::uint32_t mask)> softButtons);
    ~TG15DaemonLcd() override;
    TG15DaemonLcd(const TG15DaemonLcd&) = delete;
    TG15DaemonLcd& operator=(const TG15DaemonLcd&) = delete;

    // Starts connecting. The daemon being absent is no failure: the connection
    // is made, and remade, in the background.
    void Start();
    // Keeps the frame as the latest and sends it when the connection is free;
    // frames that were overtaken before they could be sent are dropped, and
    // frames before Start too.
    void Frame(const TLcdFrame& frame) override;

    // For tests and status: handshake done and the connection open.
    bool Connected() const;
    // Frames written whole to the daemon since the start.
    std::uint64_t FramesSent() const;
    std::string Where() const;

  private:
    struct TState;
    // Shared with the pending asio handlers, which may complete after the
    // destructor has closed everything.
    std::shared_ptr<TState> FState;
};

} // namespace tavolir
