/*
 * Runs two chains of asynchronous steps on one io_context: one resolves, connects, watches for a
 * close and retries, the other ticks at the sample rate and starts a write when a connection
 * stands and no write is under way. They meet in FConnected and FWriting, while FPending carries a
 * sample over a lost connection. Completions of a resolve, connect, read or write first compare
 * their generation with FGeneration and drop out if it has moved on. The members have no lock, so
 * calls belong on the thread that runs the io_context.
 */
#include "sample_sender.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cmath>

namespace tavolir {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::chrono::seconds RetryInterval{1};

} // namespace

// FPeriod is taken from FOptions because options has been moved from by then; a rate of 20 gives
// 50 ms. The rate must not be 0.
TSampleSender::TSampleSender(asio::io_context& io, TSampleSource& source, TSenderOptions options,
                             std::ostream& status)
    : FIo(io), FSource(source), FOptions(std::move(options)), FStatus(status), FResolver(io),
      FSocket(io), FPace(io), FRetry(io),
      FPeriod(std::chrono::nanoseconds(std::llround(1e9 / FOptions.Rate))) {}

TSampleSender::~TSampleSender() {
    Stop();
}

std::string TSampleSender::Target() const {
    return FOptions.Host + ":" + std::to_string(FOptions.Port);
}

void TSampleSender::Start(std::function<void()> onDone) {
    FOnDone = std::move(onDone);
    FStopped = false;
    // Posted, so that onDone does not run inside Start itself.
    if (FOptions.Count && *FOptions.Count == 0) {
        asio::post(FIo, [this] { Finish(); });
        return;
    }
    Connect();
    FPace.expires_after(FPeriod);
    FPace.async_wait([this](const error_code& error) {
        if (!error) Tick();
    });
}

void TSampleSender::Stop() {
    FStopped = true;
    // Cancelling cannot recall a completion that is already queued as a success; the new
    // generation and FStopped turn such ones away.
    ++FGeneration;
    FConnected = false;
    FWriting = false;
    FResolver.cancel();
    FPace.cancel();
    FRetry.cancel();
    error_code ignored;
    FSocket.close(ignored);
}

void TSampleSender::Connect() {
    std::uint64_t generation = ++FGeneration;
    FResolver.async_resolve(
        FOptions.Host, std::to_string(FOptions.Port),
        [this, generation](const error_code& error, tcp::resolver::results_type results) {
            if (generation != FGeneration || FStopped) return;
            if (error) return Unreachable(error);
            asio::async_connect(FSocket, results,
                                [this, generation](const error_code& error, const tcp::endpoint&) {
                                    if (generation != FGeneration || FStopped) return;
                                    if (error) return Unreachable(error);
                                    Connected();
                                });
        });
}

void TSampleSender::Connected() {
    FConnected = true;
    // Allows one message for the next outage; further failed attempts within an outage print
    // nothing.
    FOutageReported = false;
    FStatus << "tavolir-sim: sending to " << Target() << " at " << FOptions.Rate
            << " samples per second" << std::endl;
    WatchForClose();
}

// Tavolir sends nothing; a completed read means the server has closed or reset
// the connection, which a write alone may not show for a while.
void TSampleSender::WatchForClose() {
    FSocket.async_read_some(asio::buffer(FDiscard),
                            [this, generation = FGeneration](const error_code& error, std::size_t) {
                                if (generation != FGeneration || FStopped) return;
                                if (error) return Lost(error);
                                WatchForClose();
                            });
}

void TSampleSender::Unreachable(const error_code& error) {
    if (!FOutageReported) {
        FStatus << "tavolir-sim: cannot reach " << Target() << " (" << error.message()
                << "); retrying every second" << std::endl;
        FOutageReported = true;
    }
    RetryLater();
}

// A break can show in the read and in the write. Whichever completes first lands here, and the new
// generation silences the other.
void TSampleSender::Lost(const error_code& error) {
    if (!FConnected) return;
    FConnected = false;
    // An interrupted write's handler returns at its generation check without clearing this, and
    // Tick would then never send again.
    FWriting = false;
    ++FGeneration;
    error_code ignored;
    FSocket.close(ignored);
    FStatus << "tavolir-sim: lost the connection to " << Target() << " ("
            << (error == asio::error::eof ? std::string("closed by the server") : error.message())
            << "); retrying every second" << std::endl;
    FOutageReported = true;
    RetryLater();
}

void TSampleSender::RetryLater() {
    error_code ignored;
    FSocket.close(ignored);
    FRetry.expires_after(RetryInterval);
    FRetry.async_wait([this](const error_code& error) {
        if (!error && !FStopped) Connect();
    });
}

void TSampleSender::Tick() {
    if (FStopped) return;
    // A steady rate: the next tick is one period after this one was due, unless
    // the loop fell behind, when it starts afresh instead of catching up in a burst.
    auto next = FPace.expiry() + FPeriod;
    auto now = asio::steady_timer::clock_type::now();
    // With a period of 50 ms and a tick due at 1000 ms, running at 1010 sets the next for 1050,
    // while running at 1070 sets it for 1120.
    FPace.expires_at(next > now ? next : now + FPeriod);
    FPace.async_wait([this](const error_code& error) {
        if (!error) Tick();
    });
    // While a write is still under way (a slow server) this tick is skipped: the
    // flight waits rather than piling samples up.
    if (FConnected && !FWriting) SendNext();
}

void TSampleSender::SendNext() {
    if (!FPending) {
        FPending = FSource.Next();
        if (!FPending) return Finish();
    }
    FWriting = true;
    // The buffer only refers to the text, so FPending must stay untouched until the handler runs.
    // A sample cut off midway goes out again whole on the next connection.
    asio::async_write(FSocket, asio::buffer(*FPending),
                      [this, generation = FGeneration](const error_code& error, std::size_t) {
                          if (generation != FGeneration || FStopped) return;
                          FWriting = false;
                          // A sample whose write failed is sent again after reconnecting.
                          if (error) return Lost(error);
                          FPending.reset();
                          ++FSent;
                          if (FOptions.Count && FSent >= *FOptions.Count) Finish();
                      });
}

void TSampleSender::Finish() {
    // After a Stop or an earlier Finish, onDone is not called any more.
    if (FStopped) return;
    // Ends the sending side first, so that the server sees an orderly end after the last sample.
    if (FConnected) {
        error_code ignored;
        FSocket.shutdown(tcp::socket::shutdown_send, ignored);
    }
    Stop();
    if (FOnDone) FOnDone();
}

} // namespace tavolir
