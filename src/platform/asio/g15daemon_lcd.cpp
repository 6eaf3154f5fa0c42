/*
 * Keeps a TCP connection to g15daemon going, sends it LCD frames and turns its key reports into
 * soft-button bits. After Start the cycle runs by itself: connect, compare the greeting, then read
 * keys and write frames side by side until something fails, wait, and connect again. The
 * asynchronous handlers share one state object, which they keep alive, and each carries its
 * attempt's number so that a late one drops out. Nothing is locked, so calls from outside must not
 * run at the same time as the io_context's handlers.
 */
#include "platform/asio/g15daemon_lcd.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <cstring>
#include <vector>

namespace tavolir {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {
constexpr char ScreenType[4] = {'G', 'B', 'U', 'F'};
// The greeting is read and compared without the constant's last byte, its terminating zero.
constexpr std::size_t HelloSize = sizeof G15DaemonHello - 1;
} // namespace

// Moves four key bits to bits 0 to 3 and drops the other keys: L2 and L4 held together give 1 + 4
// = 5.
std::uint32_t G15DaemonKeysToSoftButtons(std::uint64_t keys) {
    return (keys & G15DaemonKeyL2 ? 1u : 0u) | (keys & G15DaemonKeyL3 ? 2u : 0u) |
           (keys & G15DaemonKeyL4 ? 4u : 0u) | (keys & G15DaemonKeyL5 ? 8u : 0u);
}

// Must be owned by a shared_ptr before Connect runs, because the handlers take their share through
// shared_from_this; the constructor therefore starts nothing.
struct TG15DaemonLcd::TState : std::enable_shared_from_this<TState> {
    TState(asio::io_context& io, TOptions options, std::function<void(const std::string&)> report,
           std::function<void(std::uint32_t)> softButtons)
        : Options(std::move(options)), Report(std::move(report)),
          SoftButtons(std::move(softButtons)), Socket(io), Resolver(io), Retry(io), Deadline(io),
          Stable(io) {}

    // Idle lasts until Start and does not come back; after a failure the phase is Waiting until
    // the retry timer calls Connect again.
    enum class TPhase { Idle, Waiting, Connecting, Greeting, Ready };

    TOptions Options;
    std::function<void(const std::string&)> Report;
    std::function<void(std::uint32_t)> SoftButtons;
    tcp::socket Socket;
    tcp::resolver Resolver;
    asio::steady_timer Retry;
    asio::steady_timer Deadline;
    asio::steady_timer Stable;

    TPhase Phase = TPhase::Idle;
    bool Closed = false;
    // One number per connection attempt: completions of an earlier attempt,
    // whose socket is gone, are recognised and ignored.
    std::uint64_t Attempt = 0;
    // A problem was told to the user (an outage): the first connection that
    // stays up says it is back; until then nothing more is said.
    bool ProblemReported = false;

    std::array<char, HelloSize> Hello{};
    std::array<std::uint8_t, 8> Keys{};
    // The soft buttons last passed on, so that SetButtons can tell a change from a repeat.
    std::uint32_t Buttons = 0;

    // The latest frame, and whether this connection has yet to get it.
    std::array<std::uint8_t, G15DaemonFrameSize> Latest{};
    bool HaveFrame = false;
    bool Dirty = false;
    // The frame being written: Latest may change meanwhile.
    std::array<std::uint8_t, G15DaemonFrameSize> Out{};
    bool Writing = false;
    bool TypeSent = false;
    std::uint64_t FramesSent = 0;

    std::string Where() const { return Options.Host + ":" + std::to_string(Options.Port); }

    bool Stale(std::uint64_t attempt) const { return Closed || attempt != Attempt; }

    // One deadline covers name lookup, connection and greeting together, so a peer that accepts
    // but stays silent also ends in Fail. The socket needs no explicit opening: the asynchronous
    // connect opens it, also after Shut has closed it.
    void Connect() {
        const std::uint64_t attempt = ++Attempt;
        Phase = TPhase::Connecting;
        auto self = shared_from_this();
        Deadline.expires_after(Options.HandshakeTimeout);
        Deadline.async_wait([self, attempt](const boost::system::error_code& error) {
            // A deadline that expired just as the greeting came is no failure.
            if (error || self->Stale(attempt) || self->Phase == TPhase::Ready) return;
            self->Fail(attempt, asio::error::timed_out);
        });
        auto connected = [self, attempt](const boost::system::error_code& error) {
            if (self->Stale(attempt)) return;
            if (error) return self->Fail(attempt, error);
            self->Greet(attempt);
        };
        boost::system::error_code parseError;
        auto address = asio::ip::make_address(Options.Host, parseError);
        // A literal IP address skips the resolver; any other host text is looked up by name.
        if (!parseError) {
            Socket.async_connect(tcp::endpoint(address, Options.Port), connected);
            return;
        }
        Resolver.async_resolve(
            Options.Host, std::to_string(Options.Port),
            [self, attempt, connected](const boost::system::error_code& error,
                                       const tcp::resolver::results_type& results) {
                if (self->Stale(attempt)) return;
                if (error) return self->Fail(attempt, error);
                // Tries the resolved endpoints in turn, so an error arrives here only when none of
                // them accepts.
                asio::async_connect(self->Socket, results,
                                    [connected](const boost::system::error_code& e,
                                                const tcp::endpoint&) { connected(e); });
            });
    }

    void Greet(std::uint64_t attempt) {
        Phase = TPhase::Greeting;
        boost::system::error_code ignored;
        // Small writes go out at once instead of being held back to be joined with later ones. If
        // the option cannot be set, the connection is used all the same.
        Socket.set_option(tcp::no_delay(true), ignored);
        auto self = shared_from_this();
        asio::async_read(Socket, asio::buffer(Hello),
                         [self, attempt](const boost::system::error_code& error, std::size_t) {
                             if (self->Stale(attempt)) return;
                             if (error) return self->Fail(attempt, error);
                             if (std::memcmp(self->Hello.data(), G15DaemonHello, HelloSize) != 0)
                                 return self->Fail(attempt, asio::error::no_protocol_option,
                                                   "it does not greet as g15daemon");
                             self->Ready(attempt);
                         });
    }

    // The screen type and frame go out only after the greeting has matched. A first connection
    // without trouble is not reported; after a reported problem the good news waits for
    // StableAfter, and a connection lost sooner cancels that wait in Shut, so a flapping daemon
    // does not produce a message each time.
    void Ready(std::uint64_t attempt) {
        Deadline.cancel();
        Phase = TPhase::Ready;
        if (ProblemReported) {
            auto self = shared_from_this();
            Stable.expires_after(Options.StableAfter);
            Stable.async_wait([self, attempt](const boost::system::error_code& error) {
                if (error || self->Stale(attempt) || !self->ProblemReported) return;
                self->ProblemReported = false;
                self->Report("connected to g15daemon on " + self->Where());
            });
        }
        TypeSent = false;
        Dirty = HaveFrame; // the current frame, without waiting for the next one
        Write(attempt);
        ReadKeys(attempt);
    }

    void ReadKeys(std::uint64_t attempt) {
        auto self = shared_from_this();
        asio::async_read(Socket, asio::buffer(Keys),
                         [self, attempt](const boost::system::error_code& error, std::size_t) {
                             if (self->Stale(attempt)) return;
                             if (error) return self->Fail(attempt, error);
                             std::uint64_t keys = 0;
                             // Lowest byte first: bytes 0, 2, 0, ... give 2 << 8 = 512. Each byte
                             // is widened to 64 bits before the shift, since the later shifts go
                             // beyond the width of an int.
                             for (std::size_t i = 0; i < self->Keys.size(); ++i)
                                 keys |= std::uint64_t{self->Keys[i]} << (8 * i);
                             self->SetButtons(G15DaemonKeysToSoftButtons(keys));
                             self->ReadKeys(attempt);
                         });
    }

    // One write at a time: the screen type once per connection, then the latest
    // frame whenever there is one it has not had.
    void Write(std::uint64_t attempt) {
        if (Phase != TPhase::Ready || Writing || Stale(attempt)) return;
        std::vector<asio::const_buffer> buffers;
        if (!TypeSent) buffers.push_back(asio::buffer(ScreenType));
        const bool withFrame = Dirty;
        if (withFrame) {
            Out = Latest;
            // Cleared before the write starts, so that a frame arriving meanwhile sets it again
            // and is sent by the completion's call to Write. If this write fails, Ready marks the
            // latest frame as unsent for the next connection.
            Dirty = false;
            buffers.push_back(asio::buffer(Out));
        }
        if (buffers.empty()) return;
        Writing = true;
        auto self = shared_from_this();
        // async_write completes only when every byte is written, or fails; a
        // failure resets the connection, so a frame never arrives in part.
        asio::async_write(
            Socket, buffers,
            [self, attempt, withFrame](const boost::system::error_code& error, std::size_t) {
                if (self->Stale(attempt)) return;
                self->Writing = false;
                if (error) return self->Fail(attempt, error);
                self->TypeSent = true;
                if (withFrame) ++self->FramesSent;
                self->Write(attempt);
            });
    }

    void SetButtons(std::uint32_t buttons) {
        // A report in which only unmapped keys changed gives the same bits and causes no call.
        if (buttons == Buttons) return;
        Buttons = buttons;
        if (SoftButtons) SoftButtons(buttons);
    }

    // The pending read and write can both fail for one lost connection. The first to get here
    // makes the attempt stale through Shut, so the second returns at once and only one message and
    // one retry result.
    void Fail(std::uint64_t attempt, const boost::system::error_code& error,
              const std::string& why = {}) {
        if (Stale(attempt)) return;
        // Taken before the phase is overwritten below; it decides between the messages for a lost
        // connection and for one that was not established.
        const bool wasReady = Phase == TPhase::Ready;
        Shut();
        Phase = TPhase::Waiting;
        // A key held when the daemon went is released.
        SetButtons(0);
        if (wasReady && !ProblemReported) {
            const bool closed = error == asio::error::eof || error == asio::error::connection_reset;
            Report(closed ? "g15daemon on " + Where() + " closed the connection; retrying"
                          : "lost the connection to g15daemon on " + Where() + ": " +
                                error.message() + "; retrying");
            ProblemReported = true;
        } else if (!ProblemReported) {
            if (error == asio::error::connection_refused)
                Report("g15daemon is not running on " + Where() + "; retrying");
            else
                Report("cannot connect to g15daemon on " + Where() + ": " +
                       (why.empty() ? error.message() : why) + "; retrying");
            ProblemReported = true;
        }
        auto self = shared_from_this();
        // Read after Shut has raised the number, otherwise the retry would find itself stale and
        // no new attempt would follow.
        const std::uint64_t next = Attempt;
        Retry.expires_after(Options.RetryInterval);
        Retry.async_wait([self, next](const boost::system::error_code& e) {
            if (e || self->Stale(next)) return;
            self->Connect();
        });
    }

    // Closes the socket and makes every pending completion stale.
    void Shut() {
        // Closing and cancelling cannot call back a completion that is already queued; the new
        // number makes its handler return without touching the state. Retry is left alone here, as
        // Fail sets it anew and the destructor cancels it itself.
        ++Attempt;
        boost::system::error_code ignored;
        Socket.close(ignored);
        Resolver.cancel();
        Deadline.cancel();
        Stable.cancel();
        Writing = false;
    }
};

TG15DaemonLcd::TG15DaemonLcd(asio::io_context& io, TOptions options,
                             std::function<void(const std::string&)> report,
                             std::function<void(std::uint32_t)> softButtons)
    : FState(std::make_shared<TState>(io, std::move(options), std::move(report),
                                      std::move(softButtons))) {}

// Pending handlers may still hold the state after this object is gone. Closed makes them return
// early, and dropping the callback releases whatever it captured.
TG15DaemonLcd::~TG15DaemonLcd() {
    FState->Shut();
    FState->Retry.cancel();
    FState->Closed = true;
    FState->SoftButtons = nullptr;
}

void TG15DaemonLcd::Start() {
    if (FState->Phase == TState::TPhase::Idle) FState->Connect();
}

// Frames given before Start are dropped. Later ones overwrite Latest, so a slow or absent daemon
// gets the newest picture and no backlog: if three frames come during one write, only the third
// follows it. Pixels are reduced to one byte each, 0 or 1.
void TG15DaemonLcd::Frame(const TLcdFrame& frame) {
    if (FState->Phase == TState::TPhase::Idle) return;
    for (std::size_t i = 0; i < G15DaemonFrameSize; ++i)
        FState->Latest[i] = frame[i] ? 1 : 0;
    FState->HaveFrame = true;
    FState->Dirty = true;
    FState->Write(FState->Attempt);
}

// False while the greeting is still awaited, even though the socket is already connected.
bool TG15DaemonLcd::Connected() const {
    return FState->Phase == TState::TPhase::Ready;
}

// Counts completed frame writes over all connections; frames replaced before they were sent are
// not included.
std::uint64_t TG15DaemonLcd::FramesSent() const {
    return FState->FramesSent;
}

std::string TG15DaemonLcd::Where() const {
    return FState->Where();
}

} // namespace tavolir
