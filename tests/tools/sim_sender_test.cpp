// tavolir-sim's replay source and sender, against a small acceptor on loopback.
#include "sample_sender.hpp"
#include "sample_source.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace tavolir {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// Puts the content in a uniquely named file for as long as the object lives. The destructor
// deletes by path, so the object must outlive every source that still has to open the file.
class TempFile {
  public:
    explicit TempFile(const std::string& content) {
        // A writable array, not a pointer to a literal: mkstemp replaces the six X's in place.
        char name[] = "/tmp/tavolir-sim-test-XXXXXX";
        int fd = mkstemp(name);
        close(fd);
        FPath = name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete when the constructor returns.
        std::ofstream(FPath, std::ios::binary) << content;
    }
    ~TempFile() { std::remove(FPath.c_str()); }
    const std::string& Path() const { return FPath; }

  private:
    std::string FPath;
};

// Stops at the first empty result or after max samples; without the limit a looping source would
// keep this going forever.
std::vector<std::string> Drain(TSampleSource& source, int max) {
    std::vector<std::string> samples;
    while (static_cast<int>(samples.size()) < max)
        if (auto sample = source.Next())
            samples.push_back(*sample);
        else
            break;
    return samples;
}

TEST(ReplaySource, SendsEveryNonBlankLineAsItStandsAndLoopsOnRequest) {
    // Covers a CRLF ending, an empty line, a line of spaces and a last line without a newline;
    // three samples remain.
    TempFile file("src=export.lua;asl=1;\r\n\n   \nno marker here\nsrc=export.lua;asl=2;");
    TReplaySource once(file.Path(), false);
    EXPECT_EQ(Drain(once, 10), (std::vector<std::string>{"src=export.lua;asl=1;", "no marker here",
                                                         "src=export.lua;asl=2;"}));
    TReplaySource looping(file.Path(), true);
    // Three samples a pass, so seven take two whole passes and the start of a third.
    EXPECT_EQ(Drain(looping, 7).size(), 7u);

    // Nothing to send: said when opening, rather than a run that sends nothing
    // (or, looping, never ends).
    TempFile blank("\n \n");
    const struct {
        std::string Path;
        std::string Message;
    } unusable[] = {
        {blank.Path(),
         "replay file '" + blank.Path() + "' holds no sample: every line of it is blank"},
        {"/nonexistent/samples.txt",
         "cannot open replay file '/nonexistent/samples.txt': No such file or directory"},
    };
    for (const auto& c : unusable) {
        try {
            TReplaySource source(c.Path, true);
            ADD_FAILURE() << c.Path << " was accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), c.Message);
        }
    }
}

class SampleSenderTest : public ::testing::Test {
  protected:
    // A port that is free now: bound once and released.
    std::uint16_t FreePort() {
        // Port 0 lets the system choose. The probe closes on return, so connections to that port
        // are refused until a test listens on it.
        tcp::acceptor probe(Io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
        return probe.local_endpoint().port();
    }

    void RunFor(std::chrono::milliseconds time) {
        // A context that ran out of work stays stopped, and run_for would then return at once
        // without this.
        Io.restart();
        Io.run_for(time);
    }

    // Runs the handlers in 10 ms slices on the test's own thread, so conditions can read their
    // results without a lock. After five seconds it gives up and returns false.
    template <class TCondition> bool RunUntil(TCondition condition) {
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!condition() && std::chrono::steady_clock::now() < deadline)
            RunFor(10ms);
        return condition();
    }

    // Accepts one connection and collects what arrives on it until it closes.
    struct TServerConnection {
        explicit TServerConnection(asio::io_context& io) : Socket(io) {}
        tcp::socket Socket;
        std::string Received;
        bool Closed = false;
        char Buffer[4096];
        // Each completed read starts the next one, until an error, which includes the peer's
        // orderly close. The handler holds this, so the connection must outlive any run of Io with
        // a read pending.
        void Read() {
            Socket.async_read_some(asio::buffer(Buffer), [this](auto error, std::size_t n) {
                Received.append(Buffer, n);
                if (error)
                    Closed = true;
                else
                    Read();
            });
        }
    };

    asio::io_context Io;
    std::ostringstream Status;
};

TEST_F(SampleSenderTest, AReplayReachesAServerThatComesUpLate) {
    TempFile file("src=export.lua;asl=1;\n\nno marker here\nsrc=export.lua;asl=2;\n");
    TReplaySource source(file.Path(), false);
    std::uint16_t port = FreePort();
    TSampleSender sender(Io, source, {"127.0.0.1", port, 50, {}}, Status);
    bool done = false;
    sender.Start([&] { done = true; });

    // Attempts fall at about 0 s and 1 s; the listener opened below at 1.3 s is there for the
    // third.
    RunFor(1300ms); // refused at first, then again after a second
    EXPECT_EQ(sender.Sent(), 0u);
    tcp::acceptor acceptor(Io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    TServerConnection connection(Io);
    acceptor.async_accept(connection.Socket, [&](auto error) {
        ASSERT_FALSE(error);
        connection.Read();
    });
    ASSERT_TRUE(RunUntil([&] { return done && connection.Closed; }));

    // Samples arrive back to back: line breaks and blank lines are not sent.
    EXPECT_EQ(connection.Received, "src=export.lua;asl=1;no marker heresrc=export.lua;asl=2;");
    EXPECT_EQ(sender.Sent(), 3u);
    std::string status = Status.str();
    // The whole text is compared, so the second refusal must not repeat the message.
    EXPECT_EQ(status, "tavolir-sim: cannot reach 127.0.0.1:" + std::to_string(port) +
                          " (Connection refused); retrying every second\n"
                          "tavolir-sim: sending to 127.0.0.1:" +
                          std::to_string(port) + " at 50 samples per second\n");
}

TEST_F(SampleSenderTest, WhenTheServerGoesAwayTheDemoReconnectsAndCarriesOn) {
    TDemoSource source(100);
    tcp::acceptor acceptor(Io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    std::uint16_t port = acceptor.local_endpoint().port();
    TSampleSender sender(Io, source, {"127.0.0.1", port, 100, 30}, Status);
    bool done = false;
    sender.Start([&] { done = true; });

    TServerConnection first(Io), second(Io);
    acceptor.async_accept(first.Socket, [&](auto error) { ASSERT_FALSE(error); });
    // At least three of the 30 samples go out before the first connection is closed, which leaves
    // at most 27 for the second.
    ASSERT_TRUE(RunUntil([&] { return sender.Sent() >= 3; }));
    first.Socket.close();
    acceptor.async_accept(second.Socket, [&](auto error) {
        ASSERT_FALSE(error);
        second.Read();
    });
    ASSERT_TRUE(RunUntil([&] { return done && second.Closed; }));

    // The count runs across both connections.
    EXPECT_EQ(sender.Sent(), 30u);
    EXPECT_NE(Status.str().find("lost the connection to 127.0.0.1:" + std::to_string(port)),
              std::string::npos)
        << Status.str();
    // The flight carries on where it was: whole samples, the clock running on.
    const std::string marker = "src=export.lua;";
    // The new connection must open with a whole sample, not the tail of one cut off by the loss.
    ASSERT_EQ(second.Received.rfind(marker, 0), 0u);
    double previous = 0;
    int samples = 0;
    for (std::size_t at = 0; at != std::string::npos; at = second.Received.find(marker, at + 1)) {
        std::size_t end = second.Received.find(marker, at + 1);
        // For the last sample end is npos, and the oversized length makes substr take all that is
        // left.
        std::string sample = second.Received.substr(at, end - at);
        // The last seven characters are "fcan=", one digit and ";", so a truncated sample fails
        // here.
        EXPECT_EQ(sample.substr(sample.size() - 7, 5), "fcan=") << sample;
        double elapsed = std::stod(sample.substr(sample.find("tsec=") + 5));
        // Starting from 0, this also fails if the flight's clock began again on reconnecting.
        EXPECT_GT(elapsed, previous);
        previous = elapsed;
        ++samples;
    }
    EXPECT_GT(samples, 0);
    EXPECT_LE(samples, 27);
}

} // namespace
} // namespace tavolir
