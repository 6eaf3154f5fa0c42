// The headless program under abuse over loopback: while the simulator sends 20
// samples a second, strangers open 1,100 idle connections against a limit of
// 1,024 descriptors, send 100 MB of garbage and connect and close 10,000 times.
// The simulator's frames keep flowing and the display ends as an undisturbed
// run's would.
#include "abuse/abuse_support.hpp"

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

    TSender sender(port, 50ms);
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
    const std::string undisturbed = Undisturbed(dir, sender.Samples, {"--nav-target", "airfield"});
    std::string data = ReadFile(dir / "frames.bin");
    ASSERT_GE(data.size(), LcdPixelCount);
    TLcdFrame last;
    std::copy_n(data.data() + data.size() - LcdPixelCount, LcdPixelCount, last.begin());
    EXPECT_EQ(FrameToText(last), undisturbed);

    tavolir.Signal(SIGTERM);
    EXPECT_EQ(tavolir.Wait(5s), 0) << ReadFile(dir / "tavolir.err");
}

} // namespace
} // namespace tavolir::test
