// What the telemetry listener hears, in words the user reads in every program:
// whether the simulator is connected, how fast samples come and from where,
// and connections that send something other than samples.
#pragma once

#include "ground/timer.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tavolir {

// The rate the fuel flow and bingo fuel assume: a sample every half second.
inline constexpr double ExpectedSampleRate = 2.0;

struct TLinkWords {
    enum class TState { Waiting, Receiving, Silent };
    TState State = TState::Waiting;
    // "waiting for the simulator on port 7070", "receiving 2.0 samples/s from
    // 127.0.0.1", "connected, no samples for 12 s" (at least SilentAfter: a
    // connection quiet for less is still awaited or still receiving).
    std::string Link;
    // "connections that send no samples: 3", or empty.
    std::string NoSamples;
    // "samples arrive at 20/s: fuel flow and bingo assume 2/s", or empty.
    std::string RateWarning;
    // Who sends the samples ("127.0.0.1", "127.0.0.1 and 10.0.0.7"), while receiving.
    std::string Peers;
    std::size_t NoSampleConnections = 0;
    // False while receiving before the rate is known (the first sample alone).
    bool Settled = true;

    // The words in one line, joined with "; ".
    std::string Text() const;
    // The same state for a log: the same kind, senders, count and warning;
    // the changing figures (rate, seconds) aside.
    bool SameState(const TLinkWords& other) const;
};

class TLinkStatus {
  public:
    using TTime = std::chrono::steady_clock::time_point;
    using TConnectionId = std::uint64_t;

    // Samples are being received while the last came at most this long ago.
    static constexpr std::chrono::milliseconds SilentAfter{3000};
    // The rate is measured over the samples of this last stretch of time.
    static constexpr std::chrono::milliseconds RateWindow{5000};
    // The rate is in samples per second of the simulator's own time when the
    // samples carry it (tsec) and come from one connection: that spacing is what
    // the fuel flow assumes, under time acceleration too. A sample sent again
    // with the same time (the export script does so while the simulation is
    // paused) keeps the connection heard but is no new sample.

    explicit TLinkStatus(std::uint16_t port = 7070) : FPort(port) {}
    // Not copied: it keeps where the connection read last is.
    TLinkStatus(const TLinkStatus&) = delete;
    TLinkStatus& operator=(const TLinkStatus&) = delete;
    void SetPort(std::uint16_t port) { FPort = port; }

    // The listener's events, with the time they happened. Read says whether the
    // words may have changed beyond their figures (a connection's first sample
    // or first garbage, samples again after a silence).
    void Connected(TConnectionId id, std::string peer, TTime now);
    bool Read(TConnectionId id, std::string_view text, TTime now);
    void Disconnected(TConnectionId id);

    TLinkWords Words(TTime now) const;
    // Whether the words can change with time alone (a connection is open).
    bool Changing() const { return !FConnections.empty(); }
    // The latest sample heard from a connection still open (a sample sent
    // again counts), if any.
    std::optional<TTime> LastHeard() const;

  private:
    struct TConnection {
        std::string Peer;
        TTime ConnectedAt{};
        TTime LastSample{}; // the last one, a sample sent again included
        bool Sampled = false;
        bool Garbage = false; // sent something, never a sample
        bool HasModelTime = false;
        double ModelTime = 0;        // its last sample's tsec
        std::size_t ModelTimeAt = 0; // and where in the text it was
    };
    struct TSample {
        TTime At{};
        double ModelTime = 0;
        bool HasModelTime = false;
        TConnectionId Connection = 0;
    };

    std::uint16_t FPort;
    std::unordered_map<TConnectionId, TConnection> FConnections;
    // The latest samples, oldest first from FFirst: enough for the rate at any
    // speed a simulator sends (above it the window is shorter), and no
    // allocation per sample.
    std::array<TSample, 64> FSamples{};
    std::size_t FFirst = 0, FCount = 0;
    // The connection read last: a simulator's samples find it without a lookup.
    TConnection* FReading = nullptr;
    TConnectionId FReadingId = 0;
};

// A number as std::from_chars (general format) reads it from [first, last):
// where it ends, or null when there is none. The export script's plain
// decimals are read without the general scan, with the same result.
const char* ReadNumber(const char* first, const char* last, double& value);
// A rate's figure with 0 or 1 decimals, as std::snprintf's "%.*f" writes it.
std::string RateFigure(double rate, int decimals);

// The status kept up to date on the user-interface thread: the shell feeds it
// the listener's events and it tells what changed. While samples arrive their
// reads bring the words up to date, at most once a second, and the timer
// waits for the moment they would stop; otherwise, while a connection is open,
// it ticks once a second (the seconds of silence are counted). An idle
// program sleeps.
class TLinkStatusWatch {
  public:
    using TClock = std::function<TLinkStatus::TTime()>;
    TLinkStatusWatch(IUiThread& ui, std::uint16_t port, TClock clock = {});

    void SetPort(std::uint16_t port);
    void Connected(TLinkStatus::TConnectionId id, std::string peer);
    void Read(TLinkStatus::TConnectionId id, std::string_view text);
    void Disconnected(TLinkStatus::TConnectionId id);

    const TLinkWords& Words() const { return FWords; }
    // The words' text changed (a display shows the new words).
    std::function<void(const TLinkWords&)> OnChange;
    // The state changed (a log writes one line), the first words included;
    // told once the rate is known.
    std::function<void(const TLinkWords&)> OnStateChange;
    // Reads the words now and tells what changed; the shell calls it once
    // after assigning the handlers.
    void Update();

  private:
    TLinkStatus::TTime Now() const;
    void Update(TLinkStatus::TTime now);

    TLinkStatus FStatus;
    TClock FClock;
    std::unique_ptr<TTimer> FTimer;
    TLinkWords FWords, FLogged;
    TLinkStatus::TTime FUpdated{};
    bool FShown = false, FLoggedAny = false;
};

} // namespace tavolir
