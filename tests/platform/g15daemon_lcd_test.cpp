#include "platform/asio/g15daemon_lcd.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace tavolir {
namespace {

using namespace std::chrono_literals;

// The daemon's side, in plain blocking sockets on loopback: a socket bound to a
// free port that refuses connections until Listen(), then one client at a time.
class TFakeDaemon {
  public:
    // The receive buffer is set on the listening socket before listen(), since accepted
    // connections inherit it; a size of 0 leaves the system's default.
    explicit TFakeDaemon(int receiveBuffer = 0) {
        FServer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0)
            ::setsockopt(FServer, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(FServer, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(FServer, reinterpret_cast<sockaddr*>(&address), &length);
        FPort = ntohs(address.sin_port);
    }
    ~TFakeDaemon() {
        CloseClient();
        ::close(FServer);
    }
    std::uint16_t Port() const { return FPort; }
    void Listen() { ::listen(FServer, 4); }
    // A client waiting to be accepted, now.
    bool Accept() {
        // A poll timeout of 0 reports a pending connection without waiting, so accept4 does not
        // block the thread that also has to run the client's loop.
        pollfd p{FServer, POLLIN, 0};
        if (::poll(&p, 1, 0) != 1) return false;
        CloseClient();
        FClient = ::accept4(FServer, nullptr, nullptr, SOCK_CLOEXEC);
        return FClient >= 0;
    }
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the test program.
    void Send(const std::string& bytes, int flags = 0) {
        ::send(FClient, bytes.data(), bytes.size(), flags | MSG_NOSIGNAL);
    }
    // Writes the mask as eight bytes, lowest first: 1 << 24 gives byte 3 the value 1 and leaves
    // the others 0.
    void SendKeys(std::uint64_t mask) {
        std::string bytes(8, '\0');
        for (int i = 0; i < 8; ++i)
            bytes[i] = static_cast<char>((mask >> (8 * i)) & 0xFF);
        Send(bytes);
    }
    // Whatever arrives, without waiting.
    std::string Receive() {
        std::string got;
        char buffer[65536];
        ssize_t n;
        while ((n = ::recv(FClient, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
            got.append(buffer, static_cast<std::size_t>(n));
        return got;
    }
    void CloseClient() {
        if (FClient >= 0) ::close(FClient);
        FClient = -1;
    }

  private:
    int FServer = -1;
    int FClient = -1;
    std::uint16_t FPort = 0;
};

TLcdFrame LcdFrame(int litPixel) {
    TLcdFrame frame{};
    frame[static_cast<std::size_t>(litPixel)] = LcdPixelOn;
    return frame;
}

// What arrived, in short: "GBUF" and the lit pixels of each whole frame after
// it, so a failure reads "GBUF [5] [7]" rather than thousands of bytes.
std::string Describe(const std::string& bytes) {
    // Bytes that are neither the prefix nor a full frame show as a count: a frame with pixel 5 lit
    // and three stray bytes after it reads " [5] +3". A lit byte other than 1 is printed with its
    // value, such as 5=255.
    std::string out;
    std::size_t at = 0;
    if (bytes.compare(0, 4, "GBUF") == 0) {
        out = "GBUF";
        at = 4;
    }
    for (; at + G15DaemonFrameSize <= bytes.size(); at += G15DaemonFrameSize) {
        out.append(" [");
        bool first = true;
        for (std::size_t i = 0; i < G15DaemonFrameSize; ++i) {
            unsigned char b = static_cast<unsigned char>(bytes[at + i]);
            if (!b) continue;
            if (!first) out.push_back(',');
            first = false;
            out.append(std::to_string(i));
            if (b != 1) out.append("=").append(std::to_string(b));
        }
        out.push_back(']');
    }
    if (at < bytes.size()) out.append(" +").append(std::to_string(bytes.size() - at));
    return out;
}

// A GBUF frame with one lit pixel.
std::string Frame(int litPixel) {
    std::string frame(G15DaemonFrameSize, '\0');
    frame[static_cast<std::size_t>(litPixel)] = 1;
    return frame;
}

class G15DaemonLcdTest : public ::testing::Test {
  protected:
    void Start(std::uint16_t port) {
        TG15DaemonLcd::TOptions options;
        options.Port = port;
        options.RetryInterval = 100ms;
        options.StableAfter = 300ms;
        Lcd = std::make_unique<TG15DaemonLcd>(
            Io, options, [this](const std::string& line) { Lines.push_back(line); },
            [this](std::uint32_t buttons) { Buttons.push_back(buttons); });
        Lcd->Start();
    }

    void Upload(int litPixel) { Lcd->Frame(LcdFrame(litPixel)); }

    // Runs handlers for up to the given time; restart() is needed since an earlier run may have
    // left the context stopped, and run_for would then return at once.
    void Run(std::chrono::milliseconds time) {
        Io.restart();
        Io.run_for(time);
    }

    // Checks the condition between 5 ms slices and once more at the end, so a condition met in the
    // last slice still counts.
    template <class TCondition> bool RunUntil(TCondition condition) {
        auto deadline = std::chrono::steady_clock::now() + 3s;
        while (!condition() && std::chrono::steady_clock::now() < deadline)
            Run(5ms);
        return condition();
    }

    // Accepts the client (connecting, or retrying) while the loop runs.
    bool Accept(TFakeDaemon& daemon) {
        auto deadline = std::chrono::steady_clock::now() + 3s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (daemon.Accept()) return true;
            Run(5ms);
        }
        return false;
    }

    // Accepts the client and greets it as the daemon does.
    void Greet(TFakeDaemon& daemon) {
        ASSERT_TRUE(Accept(daemon));
        daemon.Send(G15DaemonHello);
        ASSERT_TRUE(RunUntil([&] { return Lcd->Connected(); }));
    }

    // What the daemon receives while the loop runs for the time.
    std::string Collect(TFakeDaemon& daemon, std::chrono::milliseconds time) {
        std::string got;
        auto end = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < end) {
            Run(5ms);
            got += daemon.Receive();
        }
        return got;
    }

    boost::asio::io_context Io;
    std::unique_ptr<TG15DaemonLcd> Lcd;
    std::vector<std::string> Lines;
    std::vector<std::uint32_t> Buttons;
};

// 160 * 42 + 159 is 6879, the last pixel of a 160 by 43 bitmap, so a frame cut short would lose
// the lit byte. The GBUF prefix goes out once per connection: the second frame arrives bare, and
// FramesSent counts two.
TEST_F(G15DaemonLcdTest, AnswersTheGreetingThenSendsOnlyTheLatestFrameWhole) {
    TFakeDaemon daemon;
    daemon.Listen();
    Start(daemon.Port());
    // Frames given before the connection is up: only the last one is sent.
    Upload(0);
    Upload(1);
    Upload(160 * 42 + 159);
    Greet(daemon);
    EXPECT_EQ(Describe(Collect(daemon, 100ms)), Describe("GBUF" + Frame(160 * 42 + 159)));
    Upload(7);
    EXPECT_EQ(Describe(Collect(daemon, 100ms)), Describe(Frame(7)));
    EXPECT_EQ(Lcd->FramesSent(), 2u);
    EXPECT_TRUE(Lines.empty());
}

TEST_F(G15DaemonLcdTest, KeysUnderTheLcdBecomeSoftButtonsPressThenRelease) {
    TFakeDaemon daemon;
    daemon.Listen();
    Start(daemon.Port());
    Greet(daemon);
    struct TCase {
        std::uint64_t Keys;
        std::uint32_t Buttons;
    };
    const TCase cases[] = {{G15DaemonKeyL2, 1},
                           {G15DaemonKeyL3, 2},
                           {G15DaemonKeyL4, 4},
                           {G15DaemonKeyL5, 8},
                           {G15DaemonKeyL2 | G15DaemonKeyL5, 9},
                           {1ull << 22 | 1ull << 27 | 1ull << 40, 0}};
    for (const auto& c : cases) {
        Buttons.clear();
        daemon.SendKeys(c.Keys);
        daemon.SendKeys(0);
        Run(50ms);
        std::vector<std::uint32_t> expected;
        // A mask without soft button bits must cause no callback at all, neither a press nor a
        // release, so nothing is expected.
        if (c.Buttons) expected = {c.Buttons, 0};
        EXPECT_EQ(Buttons, expected) << "keys " << std::hex << c.Keys;
    }
    // A mask split over two writes, an urgent byte in between: still one mask.
    Buttons.clear();
    std::string mask(8, '\0');
    mask[3] = 0x01; // 1 << 24: L3
    daemon.Send(mask.substr(0, 3));
    Run(20ms);
    // Urgent data travels outside the normal byte stream, so the driver must not take it as the
    // mask's fourth byte. The runs around it let the first three bytes be read on their own.
    daemon.Send("v", MSG_OOB);
    Run(20ms);
    daemon.Send(mask.substr(3));
    daemon.SendKeys(0);
    Run(50ms);
    EXPECT_EQ(Buttons, (std::vector<std::uint32_t>{2, 0}));
    // A key held when the daemon goes is released.
    Buttons.clear();
    // No release is sent: the trailing 0 has to come from the driver when it sees the connection
    // close.
    daemon.SendKeys(G15DaemonKeyL4);
    Run(20ms);
    daemon.CloseClient();
    Run(50ms);
    EXPECT_EQ(Buttons, (std::vector<std::uint32_t>{4, 0}));
}

TEST_F(G15DaemonLcdTest, AbsentDaemonIsToldOnceAndTheCurrentFrameAppearsWhenItStarts) {
    TFakeDaemon daemon; // bound, not listening: connections are refused
    Start(daemon.Port());
    Upload(3);
    Run(450ms); // several attempts
    ASSERT_EQ(Lines.size(), 1u);
    EXPECT_EQ(Lines[0], "g15daemon is not running on 127.0.0.1:" + std::to_string(daemon.Port()) +
                            "; retrying");
    EXPECT_FALSE(Lcd->Connected());
    daemon.Listen();
    ASSERT_TRUE(Accept(daemon));
    daemon.Send(G15DaemonHello);
    ASSERT_TRUE(RunUntil([&] { return Lcd->Connected(); }));
    EXPECT_EQ(Describe(Collect(daemon, 100ms)), Describe("GBUF" + Frame(3)));
    const std::string back = "connected to g15daemon on 127.0.0.1:" + std::to_string(daemon.Port());
    // The line is due only after the connection has lasted StableAfter, 300 ms, which is longer
    // than the 100 ms collected above, so the test keeps running the loop for it.
    EXPECT_TRUE(RunUntil([&] { return Lines.back() == back; })) << Lines.back();
    EXPECT_EQ(Lines.size(), 2u);
}

TEST_F(G15DaemonLcdTest, ADaemonThatClosesEveryConnectionIsOneOutageToldOnce) {
    TFakeDaemon daemon;
    daemon.Listen();
    Start(daemon.Port());
    Upload(3);
    Greet(daemon);
    // Greeted, then closed, again and again.
    for (int i = 0; i < 6; ++i) {
        // Waiting for Connected() to turn false matters: otherwise Greet could find it still true
        // from the old connection and prove nothing.
        daemon.CloseClient();
        ASSERT_TRUE(RunUntil([&] { return !Lcd->Connected(); }));
        Greet(daemon);
        Run(20ms);
    }
    ASSERT_EQ(Lines.size(), 1u) << Lines.back();
    EXPECT_EQ(Lines[0], "g15daemon on 127.0.0.1:" + std::to_string(daemon.Port()) +
                            " closed the connection; retrying");
    // A connection that stays up ends the outage, said once; the next close is
    // a new outage.
    ASSERT_TRUE(RunUntil([&] { return Lines.size() == 2; }));
    EXPECT_EQ(Lines[1], "connected to g15daemon on 127.0.0.1:" + std::to_string(daemon.Port()));
    daemon.CloseClient();
    ASSERT_TRUE(RunUntil([&] { return Lines.size() == 3; }));
    EXPECT_EQ(Lines[2], Lines[0]);
}

TEST_F(G15DaemonLcdTest, AfterTheDaemonRestartsTheCurrentFrameIsSentAgain) {
    TFakeDaemon daemon;
    daemon.Listen();
    Start(daemon.Port());
    Upload(5);
    Greet(daemon);
    EXPECT_EQ(Describe(Collect(daemon, 50ms)), Describe("GBUF" + Frame(5)));
    daemon.CloseClient();
    Run(50ms);
    EXPECT_FALSE(Lcd->Connected());
    ASSERT_EQ(Lines.size(), 1u);
    EXPECT_NE(Lines[0].find("closed the connection; retrying"), std::string::npos) << Lines[0];
    // No new frame was given: the reconnection sends the one on screen.
    Greet(daemon);
    EXPECT_EQ(Describe(Collect(daemon, 50ms)), Describe("GBUF" + Frame(5)));
}

TEST_F(G15DaemonLcdTest, APeerThatDoesNotGreetIsDroppedAndRetried) {
    TFakeDaemon daemon;
    daemon.Listen();
    Start(daemon.Port());
    ASSERT_TRUE(Accept(daemon));
    // A wrong first reply must not count as connected; the second accept inside Greet shows that
    // the driver drops this peer and dials again.
    daemon.Send("HTTP/1.1 400 Bad");
    Run(50ms);
    EXPECT_FALSE(Lcd->Connected());
    ASSERT_EQ(Lines.size(), 1u);
    EXPECT_NE(Lines[0].find("does not greet as g15daemon"), std::string::npos) << Lines[0];
    // The next attempt is answered properly.
    Greet(daemon);
}

TEST_F(G15DaemonLcdTest, ADaemonThatStopsReadingNeverStallsAndTheStreamStaysWhole) {
    TFakeDaemon daemon(4096);
    daemon.Listen();
    Start(daemon.Port());
    Greet(daemon);
    // The daemon reads nothing while many frames are given; each call returns
    // at once and only the latest waits.
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3000; ++i) {
        // The 3000 uploads light different pixels, so Frame(2999) at the end identifies the last
        // one.
        Upload(i % LcdPixelCount);
        Run(0ms);
        Io.restart();
        Io.poll();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_LT(Lcd->FramesSent(), 3000u);
    std::string got = Collect(daemon, 300ms);
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got.substr(0, 4), "GBUF");
    // A remainder would mean a frame was cut or mixed with another; replacing a waiting frame must
    // not touch one already partly written.
    ASSERT_EQ((got.size() - 4) % G15DaemonFrameSize, 0u);
    EXPECT_EQ((got.size() - 4) / G15DaemonFrameSize, Lcd->FramesSent());
    EXPECT_EQ(Describe(got.substr(got.size() - G15DaemonFrameSize)), Describe(Frame(2999)));
}

} // namespace
} // namespace tavolir
