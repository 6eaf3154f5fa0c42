// The browser view under abuse over loopback, beside a simulator sending 40
// samples a second, with the sender's frame rate as the measure: 3,000
// half-open connections to the view under a limit of 1,024 descriptors, and
// eight keep-alive clients pipelining the largest /frame.png, and viewers that
// hold every slot by sending while they read nothing.
#include "abuse/abuse_support.hpp"
#include "support/hoarding_viewer.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <iostream>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>

namespace tavolir::test {
namespace {

// A loopback connection whose reads give up after five seconds, so that a
// stuck server fails the test instead of hanging it.
int Connect(int port) {
    int fd = test::Connect(port, true);
    if (fd < 0) return -1;
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

// tavolir with a record and the browser view, at most 1,024 descriptors.
struct TTavolir {
    TTempDir Dir;
    std::string Frames = Dir / "frames.bin";
    TProcess Process{{"/usr/bin/prlimit", "--nofile=1024:1024", "--", Binary("tavolir"), "--bind",
                      "127.0.0.1", "--port", "0", "--lcd", "record:" + Frames, "--lcd",
                      "web:127.0.0.1:0"},
                     Dir / "tavolir.err"};
    int TelemetryPort = PortAfter(Dir / "tavolir.err", "listening on 127.0.0.1:");
    int WebPort = PortAfter(Dir / "tavolir.err", "browser view at http://127.0.0.1:");

    ~TTavolir() {
        Process.Signal(SIGTERM);
        EXPECT_EQ(Process.Wait(5s), 0) << ReadFile(Dir / "tavolir.err");
    }
    // Frames recorded per second while a simulator connects and sends 40
    // samples a second for two seconds, each one a different page.
    double SenderFrameRate() {
        int fd = Connect(TelemetryPort);
        EXPECT_GE(fd, 0);
        const std::size_t first = FrameCount(Frames);
        const auto start = TClock::now();
        auto next = start;
        for (int i = 0; i < 80; ++i) {
            std::string sample = Sample(
                {{"hdg=", std::to_string(i % 600 / 100.0)}, {"ias=", std::to_string(100 + i)}});
            EXPECT_TRUE(SendAll(fd, sample)) << "the simulator's connection was closed";
            next += 25ms;
            std::this_thread::sleep_until(next);
        }
        const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
        const double rate = (FrameCount(Frames) - first) / seconds;
        ::close(fd);
        std::this_thread::sleep_for(100ms); // its reset frame
        return rate;
    }
};

TEST(BrowserViewAbuse, HalfOpenViewConnectionsLeaveRoomForANewSender) {
    RaiseDescriptorLimit();
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    ASSERT_GE(limit.rlim_cur, 3200u) << "the test needs 3,200 descriptors of its own";
    TTavolir tavolir;
    ASSERT_GT(tavolir.WebPort, 0) << ReadFile(tavolir.Dir / "tavolir.err");

    // Each sends the start of a request head and nothing more; it would wait
    // ten seconds for the rest.
    std::vector<int> halfOpen;
    for (int i = 0; i < 3000; ++i) {
        int fd = Connect(tavolir.WebPort);
        if (fd < 0) break;
        halfOpen.push_back(fd);
        SendAll(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    }
    EXPECT_EQ(halfOpen.size(), 3000u);
    std::this_thread::sleep_for(300ms);
    const double rate = tavolir.SenderFrameRate();
    std::cout << "new sender beside 3,000 half-open view connections: " << rate << " frames/s\n";
    EXPECT_GE(rate, 36.0);

    // The view still answers a whole request.
    int fd = Connect(tavolir.WebPort);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    char head[12] = {};
    EXPECT_EQ(::recv(fd, head, sizeof head, MSG_WAITALL), 12);
    EXPECT_EQ(std::string(head, 12), "HTTP/1.1 200");
    ::close(fd);
    for (int half : halfOpen)
        ::close(half);
}

// Sends batches of requests for the scale 8 picture on one keep-alive
// connection and reads the answers, until stopped; counts the pictures.
class TPictureFlood {
  public:
    explicit TPictureFlood(int port) : FFd(Connect(port)) {
        FThread = std::thread([this] { Run(); });
    }
    ~TPictureFlood() {
        FStop = true;
        FThread.join();
        ::close(FFd);
    }
    std::atomic<std::size_t> Pictures{0};

  private:
    void Run() {
        const std::string request =
            "GET /frame.png?scale=8 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n";
        std::string batch;
        for (int i = 0; i < 8; ++i)
            batch += request;
        std::string data;
        char buffer[65536];
        while (!FStop) {
            if (!SendAll(FFd, batch)) return;
            for (int answered = 0; answered < 8;) {
                std::size_t headEnd = data.find("\r\n\r\n");
                std::size_t lengthAt = data.find("Content-Length: ");
                if (headEnd != data.npos && lengthAt < headEnd) {
                    std::size_t total = headEnd + 4 + std::stoul(data.substr(lengthAt + 16));
                    if (data.size() >= total) {
                        if (data.compare(0, 12, "HTTP/1.1 200") == 0) ++Pictures;
                        data.erase(0, total);
                        ++answered;
                        continue;
                    }
                }
                ssize_t got = ::recv(FFd, buffer, sizeof buffer, 0);
                if (got <= 0) return;
                data.append(buffer, static_cast<std::size_t>(got));
            }
        }
    }
    int FFd;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

TEST(BrowserViewAbuse, PipelinedPicturesLeaveTelemetryItsRate) {
    TTavolir tavolir;
    ASSERT_GT(tavolir.WebPort, 0) << ReadFile(tavolir.Dir / "tavolir.err");
    std::vector<std::unique_ptr<TPictureFlood>> flood;
    for (int i = 0; i < 8; ++i)
        flood.push_back(std::make_unique<TPictureFlood>(tavolir.WebPort));
    std::this_thread::sleep_for(200ms);
    const double rate = tavolir.SenderFrameRate();
    std::size_t pictures = 0;
    for (auto& client : flood)
        pictures += client->Pictures;
    std::cout << "sender beside 8 clients pipelining /frame.png?scale=8: " << rate << " frames/s; "
              << pictures << " pictures served\n";
    EXPECT_GE(rate, 36.0);
    // The flood was real: every client was answered all along.
    for (auto& client : flood)
        EXPECT_GE(client->Pictures, 80u);
}

TEST(BrowserViewAbuse, ViewersThatSendButNeverReadLoseTheirSlotsAndTheSenderNoFrames) {
    TTavolir tavolir;
    ASSERT_GT(tavolir.WebPort, 0) << ReadFile(tavolir.Dir / "tavolir.err");
    // Every slot (32), each keeping the stream's idle timer happy with pongs.
    std::vector<std::unique_ptr<THoardingViewer>> hoarders;
    for (int i = 0; i < 32; ++i)
        hoarders.push_back(
            std::make_unique<THoardingViewer>(tavolir.WebPort, "/ws", static_cast<char>(0x8A)));
    const std::string host = "127.0.0.1:" + std::to_string(tavolir.WebPort);
    auto newcomer = [&] {
        int fd = Connect(tavolir.WebPort);
        SendAll(fd, "GET /ws HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                        "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: "
                        "dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
        char status[12] = {};
        ::recv(fd, status, sizeof status, MSG_WAITALL);
        ::close(fd);
        return std::string(status, sizeof status);
    };
    EXPECT_EQ(newcomer(), "HTTP/1.1 503");
    // The simulator goes on sending; the hoarders' writes stand still, and
    // after the idle timeout (20 s) they are dropped.
    double slowest = 1e9;
    std::string status;
    for (auto end = TClock::now() + 60s; status != "HTTP/1.1 101" && TClock::now() < end;) {
        slowest = std::min(slowest, tavolir.SenderFrameRate());
        status = newcomer();
    }
    std::cout << "sender beside 32 viewers that send but never read: at least " << slowest
              << " frames/s\n";
    EXPECT_EQ(status, "HTTP/1.1 101") << "the hoarders kept every slot";
    EXPECT_GE(slowest, 36.0);
}

} // namespace
} // namespace tavolir::test
