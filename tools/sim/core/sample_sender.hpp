// Sends samples to Tavolir over TCP at a steady rate, one sample per write, and
// reconnects every second while the server is away.
#pragma once

#include "sample_source.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace tavolir {

struct TSenderOptions {
    std::string Host = "127.0.0.1";
    std::uint16_t Port = 7070;
    // Samples per second. 2, as the simulator's export script sends: Tavolir's fuel
    // flow is the change over two sample intervals times 60, per minute only at 2/s.
    double Rate = 2;
    std::optional<std::uint64_t> Count; // stop after this many samples
};

class TSampleSender {
  public:
    // Status lines (connected, lost, unreachable) go to status. The io_context
    // must outlive the sender.
    TSampleSender(boost::asio::io_context& io, TSampleSource& source, TSenderOptions options,
                  std::ostream& status);
    ~TSampleSender();
    TSampleSender(const TSampleSender&) = delete;
    TSampleSender& operator=(const TSampleSender&) = delete;

    // Connects and sends. onDone runs once the source has ended or Count samples
    // have been written, after the connection has been closed.
    void Start(std::function<void()> onDone);
    // Closes the connection and stops every timer; nothing more is sent.
    void Stop();
    // Samples whose write has completed.
    std::uint64_t Sent() const { return FSent; }

  private:
    void Connect();
    void Connected();
    void Unreachable(const boost::system::error_code& error);
    void Lost(const boost::system::error_code& error);
    void RetryLater();
    void WatchForClose();
    void Tick();
    void SendNext();
    void Finish();
    std::string Target() const;

    boost::asio::io_context& FIo;
    TSampleSource& FSource;
    TSenderOptions FOptions;
    std::ostream& FStatus;
    boost::asio::ip::tcp::resolver FResolver;
    boost::asio::ip::tcp::socket FSocket;
    boost::asio::steady_timer FPace;
    boost::asio::steady_timer FRetry;
    std::chrono::nanoseconds FPeriod;
    std::function<void()> FOnDone;
    std::optional<std::string> FPending; // taken from the source, not yet written
    std::uint64_t FSent = 0;
    // Bumped by every new connection and by Stop, so that completions of an
    // earlier connection are told apart.
    std::uint64_t FGeneration = 0;
    bool FConnected = false;
    bool FWriting = false;
    bool FStopped = false;
    bool FOutageReported = false;
    char FDiscard[256];
};

} // namespace tavolir
