// The headless program under abuse over loopback: while the simulator sends 20
// samples a second, strangers open 1,100 idle connections against a limit of
// 1,024 descriptors, send 100 MB of garbage and connect and close 10,000 times.
// The simulator's frames keep flowing and the display ends as an undisturbed
// run's would.
#include "frame_output.hpp"
#include "platform/asio/tcp_listener.hpp"
#include "support/engine_fixture.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <iostream>
#include <netinet/in.h>
#include <random>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>

namespace tavolir::test {
namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

int ListeningPort(const std::string& errPath) {
    auto end = TClock::now() + 10s;
    while (TClock::now() < end) {
        std::string err = ReadFile(errPath);
        auto at = err.find("listening on 127.0.0.1:");
        if (at != std::string::npos) return std::atoi(err.c_str() + at + 23);
        std::this_thread::sleep_for(20ms);
    }
    return -1;
}

// A loopback TCP socket to the port; blocking unless told otherwise. -1 on failure.
int Connect(int port, bool blocking = true) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

std::size_t FrameCount(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_size / LcdPixelCount : 0;
}

// The simulator: 20 samples a second on one connection until stopped, each one
// different (heading turning, speed changing), every sample also kept for the
// undisturbed run.
class TSender {
  public:
    explicit TSender(int port) : FFd(Connect(port)) {
        FThread = std::thread([this] { Run(); });
    }
    ~TSender() {
        Stop();
        if (FFd >= 0) ::close(FFd);
    }
    // Stops the stream; the connection stays open (its close would reset the display).
    void Stop() {
        FStop = true;
        if (FThread.joinable()) FThread.join();
    }
    // One more sample, on its own.
    bool Send(const std::string& sample) {
        Samples.push_back(sample);
        return SendAll(FFd, sample.data(), sample.size());
    }
    std::vector<std::string> Samples;
    std::atomic<std::size_t> Sent{0};
    bool Failed = false;

  private:
    void Run() {
        auto next = TClock::now();
        for (int i = 0; !FStop; ++i) {
            // The fuel stays put: no flow, no bingo fuel that two samples
            // sharing a read under load could change.
            std::string sample = Sample({{"tki=", "5000"},
                                         {"tke=", "0"},
                                         {"hdg=", std::to_string(i % 600 / 100.0)},
                                         {"ias=", std::to_string(100 + i % 50)}});
            if (!SendAll(FFd, sample.data(), sample.size())) {
                Failed = true;
                return;
            }
            Samples.push_back(sample);
            ++Sent;
            next += 50ms;
            std::this_thread::sleep_until(next);
        }
    }
    int FFd;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

TEST(Abuse, TheSimulatorIsServedThroughIdleConnectionsGarbageAndAConnectStorm) {
    // This process holds the 1,100 idle connections itself.
    RaiseDescriptorLimit();
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    ASSERT_GE(limit.rlim_cur, 1300u) << "the test needs 1,300 descriptors of its own";

    TTempDir dir;
    std::ofstream(dir / "keys") << "stop\n"; // the airfield target
    TProcess tavolir({"/usr/bin/prlimit", "--nofile=1024:1024", "--", Binary("tavolir"), "--bind",
                      "127.0.0.1", "--port", "0", "--lcd", "record:" + dir / "frames.bin",
                      "--keys-from", dir / "keys"},
                     dir / "tavolir.err");
    const int port = ListeningPort(dir / "tavolir.err");
    ASSERT_GT(port, 0) << ReadFile(dir / "tavolir.err");
    std::this_thread::sleep_for(300ms); // the keys are played
    const std::size_t before = FrameCount(dir / "frames.bin");

    TSender sender(port);
    std::this_thread::sleep_for(500ms);
    struct TPhase {
        const char* Name;
        double FramesPerSecond;
    };
    std::vector<TPhase> phases;
    auto measure = [&](const char* name, auto attack) {
        const auto start = TClock::now();
        const std::size_t first = FrameCount(dir / "frames.bin");
        attack();
        // At least two seconds, so that one late frame does not count for much.
        std::this_thread::sleep_until(std::max(TClock::now(), start + 2s));
        const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
        phases.push_back({name, (FrameCount(dir / "frames.bin") - first) / seconds});
    };

    measure("1,100 idle connections", [&] {
        std::vector<int> idle;
        for (int i = 0; i < 1100; ++i)
            if (int fd = Connect(port, false); fd >= 0) idle.push_back(fd);
        EXPECT_EQ(idle.size(), 1100u);
        std::this_thread::sleep_for(2s);
        for (int fd : idle)
            ::close(fd);
    });
    measure("100 MB of garbage", [&] {
        std::string chunk(1 << 20, '\0');
        std::mt19937 random(7070);
        for (auto& c : chunk)
            c = static_cast<char>('a' + random() % 26); // never the marker's "=." or ";"
        int fd = Connect(port);
        ASSERT_GE(fd, 0);
        for (int i = 0; i < 100; ++i)
            ASSERT_TRUE(SendAll(fd, chunk.data(), chunk.size()));
        ::close(fd);
    });
    measure("10,000 connect-and-close cycles", [&] {
        int refused = 0;
        for (int i = 0; i < 10000; ++i) {
            int fd = Connect(port);
            if (fd < 0)
                ++refused;
            else
                ::close(fd);
        }
        EXPECT_EQ(refused, 0);
    });
    std::this_thread::sleep_for(300ms);
    sender.Stop();
    ASSERT_FALSE(sender.Failed) << "the simulator's connection was closed";
    // The last sample alone in its read, a while after the stream.
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(sender.Send(Sample({{"tki=", "5000"}, {"tke=", "0"}, {"hdg=", "3"}})));

    for (const auto& phase : phases) {
        std::cout << phase.Name << ": " << phase.FramesPerSecond << " frames/s\n";
        EXPECT_GE(phase.FramesPerSecond, 18.0) << phase.Name;
    }

    // No frame but the samples' (no resets, no garbage taken for a sample; two
    // samples may share a read under load), and the last is what an undisturbed
    // run of the same samples and keys shows.
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(FrameCount(dir / "frames.bin") - before, sender.Samples.size());
    EXPECT_GE(FrameCount(dir / "frames.bin") - before, sender.Samples.size() * 9 / 10);
    {
        std::ofstream samples(dir / "samples.txt");
        for (const auto& s : sender.Samples)
            samples << s << "\n";
    }
    TProcess render({Binary("tavolir-render"), dir / "samples.txt", "--nav-target", "airfield"},
                    dir / "render.err", "/dev/null", dir / "render.txt");
    ASSERT_EQ(render.Wait(10s), 0) << ReadFile(dir / "render.err");
    std::string data = ReadFile(dir / "frames.bin");
    ASSERT_GE(data.size(), LcdPixelCount);
    TLcdFrame last;
    std::copy_n(data.data() + data.size() - LcdPixelCount, LcdPixelCount, last.begin());
    EXPECT_EQ(FrameToText(last), ReadFile(dir / "render.txt"));

    tavolir.Signal(SIGTERM);
    EXPECT_EQ(tavolir.Wait(5s), 0) << ReadFile(dir / "tavolir.err");
}

} // namespace
} // namespace tavolir::test
