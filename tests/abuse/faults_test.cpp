// The headless program against attacks that once stalled or locked it out, each
// measured by the simulator's frame rate: a record FIFO whose reader stops
// reading, strangers sending garbage at the connection cap, a connection cap
// above the descriptor limit, media keys from a FIFO across writers, a failed
// sample from a second connection, and a g15daemon that closes every connection.
// The simulator sends 40 samples a second; at least 36 of them must be drawn.
#include "abuse/abuse_support.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <linux/input.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace tavolir::test {
namespace {

constexpr auto SampleInterval = 25ms;
// At one sample every 25 ms there are 1000 / 25 = 40 a second, so up to four a second may go
// undrawn before a test fails.
constexpr double LeastFramesPerSecond = 36.0;

// Puts the program's path first, then the options common to these tests, then the test's own. Port
// 0 lets the system choose a free port, so each test must read the real one back with
// ListeningPort before it connects. Because args come last, a test can add a second --lcd output
// while frames.bin is still recorded; the frame rates are measured on that recording.
std::vector<std::string> Tavolir(const TTempDir& dir, std::vector<std::string> args) {
    std::vector<std::string> all = {Binary("tavolir"),
                                    "--bind",
                                    "127.0.0.1",
                                    "--port",
                                    "0",
                                    "--lcd",
                                    "record:" + dir / "frames.bin"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

// Counts occurrences that do not overlap, not lines: two on one line count as 2. The text searched
// for must not be empty, since the position advances by its length.
std::size_t Lines(const std::string& text, const std::string& containing) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find(containing, at)) != std::string::npos;
         at += containing.size())
        ++count;
    return count;
}

void Report(const char* what, double framesPerSecond) {
    std::cout << what << ": " << framesPerSecond << " frames/s\n";
}

TEST(AbuseFaults, ARecordFifoWhoseReaderStopsNeitherStallsTheProgramNorItsEnd) {
    TTempDir dir;
    // The FIFO and its open read end must exist before the program starts. Without a reader, a
    // non-blocking open for writing fails with ENXIO and a write fails with EPIPE, so the case of
    // a full FIFO would never arise.
    ASSERT_EQ(::mkfifo((dir / "stalled").c_str(), 0600), 0);
    // Open, never read: the program's writes fill the FIFO and then find no room.
    int reader = ::open((dir / "stalled").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // The stalled FIFO is a second output beside frames.bin. The rate is taken from frames.bin, so
    // it drops if the stalled output holds up the other one.
    TProcess tavolir(Tavolir(dir, {"--lcd", "record:" + dir / "stalled"}), dir / "tavolir.err");
    const int port = ListeningPort(dir / "tavolir.err");
    ASSERT_GT(port, 0) << ReadFile(dir / "tavolir.err");
    TSender sender(port, SampleInterval);
    const double rate = FramesPerSecond(
        dir / "frames.bin", [] {}, 3s);
    Report("record FIFO stalled", rate);
    EXPECT_GE(rate, LeastFramesPerSecond);
    sender.Stop();
    // A Linux pipe holds 65,536 bytes by default and a recorded frame is 160 x 43 = 6,880, so the
    // FIFO has no room for a tenth frame, about a quarter of a second into the three. Exactly one
    // message is expected: none would mean that the skipping went untold, and more that it is
    // repeated while the stall lasts.
    EXPECT_EQ(Lines(ReadFile(dir / "tavolir.err"), "frames are skipped"), 1u)
        << ReadFile(dir / "tavolir.err");
    // The reader is still open and the FIFO still full here, so this times an exit with output
    // that cannot be written. Closing the reader earlier would test something easier.
    const auto start = TClock::now();
    tavolir.Signal(SIGTERM);
    const int status = tavolir.Wait(1s);
    std::cout << "SIGTERM to exit: "
              << std::chrono::duration<double, std::milli>(TClock::now() - start).count()
              << " ms\n";
    EXPECT_EQ(status, 0) << "SIGTERM did not end the program within a second";
    ::close(reader);
}

TEST(AbuseFaults, ARecordFifoWithNoReaderHoldsUpNeitherTheStartNorTheEnd) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        TTempDir dir;
        ASSERT_EQ(::mkfifo((dir / "unread").c_str(), 0600), 0);
        TProcess tavolir(
            Tavolir(dir, {"--lcd", "web:127.0.0.1:0", "--lcd", "record:" + dir / "unread"}),
            dir / "tavolir.err");
        const int port = ListeningPort(dir / "tavolir.err");
        ASSERT_GT(port, 0) << "the start waited for a reader: " << ReadFile(dir / "tavolir.err");
        const int webPort = PortAfter(dir / "tavolir.err", "browser view at http://127.0.0.1:");
        ASSERT_GT(webPort, 0) << ReadFile(dir / "tavolir.err");
        int viewer = Connect(webPort);
        ASSERT_TRUE(SendAll(viewer, "GET /frame.png HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        char status[12] = {};
        EXPECT_EQ(::recv(viewer, status, sizeof status, MSG_WAITALL), ssize_t(sizeof status));
        EXPECT_EQ(std::string(status, sizeof status), "HTTP/1.1 200");
        ::close(viewer);
        TSender sender(port, SampleInterval);
        const double rate = FramesPerSecond(dir / "frames.bin", [] {});
        Report("record FIFO without a reader", rate);
        EXPECT_GE(rate, LeastFramesPerSecond);
        sender.Stop();
        EXPECT_EQ(Lines(ReadFile(dir / "tavolir.err"), "waiting for a reader on " + dir / "unread"),
                  1u)
            << ReadFile(dir / "tavolir.err");
        tavolir.Signal(signal);
        EXPECT_EQ(tavolir.Wait(2s), 0) << "the signal did not end the program";
    }
}

TEST(AbuseFaults, StrangersSendingGarbageAtTheCapNeverCloseTheSimulator) {
    TTempDir dir;
    TProcess tavolir(Tavolir(dir, {}), dir / "tavolir.err");
    const int port = ListeningPort(dir / "tavolir.err");
    ASSERT_GT(port, 0) << ReadFile(dir / "tavolir.err");
    std::this_thread::sleep_for(200ms);
    // Taken once the start-up drawing has had time to be recorded, so that the difference at the
    // end holds only frames drawn after the simulator began.
    const std::size_t before = FrameCount(dir / "frames.bin");
    TSender sender(port, SampleInterval);
    // Gives the simulator about 300 / 25 = 12 samples before the strangers arrive, so it is an
    // established connection when the places run out.
    std::this_thread::sleep_for(300ms);
    // As many strangers as the cap, each sending a byte every 10 ms and coming
    // back at once when closed: always heard after the simulator.
    std::atomic<bool> stop{false};
    // The thread uses stop and port by reference, so it must be joined before they go out of
    // scope. No ASSERT may stand between here and the join: its early return would destroy a
    // joinable thread, which ends the whole test program.
    std::thread strangers([&] {
        // Minus one marks a place without a connection. With the simulator there is one connection
        // more than the cap allows, so the program has to keep choosing which to close.
        std::vector<int> fds(TTcpListener::DefaultMaxClients, -1);
        while (!stop) {
            for (int& fd : fds) {
                // MSG_DONTWAIT turns a full send buffer into EAGAIN, which keeps the connection
                // and does not hold up the round. Any other error means that the connection is
                // gone. MSG_NOSIGNAL keeps a write to a closed connection from ending the test
                // with SIGPIPE.
                if (fd >= 0 && ::send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
                    errno != EAGAIN) {
                    ::close(fd);
                    fd = -1;
                }
                // Reconnects in the same round as the close. If that fails, fd stays negative and
                // the next round, 10 ms later, tries again.
                if (fd < 0) fd = Connect(port, false);
            }
            std::this_thread::sleep_for(10ms);
        }
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    });
    const double rate = FramesPerSecond(
        dir / "frames.bin", [] {}, 4s);
    stop = true;
    strangers.join();
    Report("64 strangers sending garbage", rate);
    EXPECT_FALSE(sender.Failed) << "the simulator's connection was closed";
    EXPECT_GE(rate, LeastFramesPerSecond);
    sender.Stop();
    std::this_thread::sleep_for(200ms);
    // Each sample accounts for at most one frame, so more new frames than samples means that the
    // display was also redrawn by resets.
    EXPECT_LE(FrameCount(dir / "frames.bin") - before, sender.Samples.size()) << "resets happened";
}

TEST(AbuseFaults, AConnectionCapAboveTheDescriptorLimitIsLoweredAndStillCloses) {
    // This process holds the 3,000 idle connections itself.
    RaiseDescriptorLimit();
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    ASSERT_GE(limit.rlim_cur, 3300u) << "the test needs 3,300 descriptors of its own";
    TTempDir dir;
    std::vector<std::string> args = {"/usr/bin/prlimit", "--nofile=1024:1024", "--"};
    for (auto& arg : Tavolir(dir, {"--max-clients", "5000"}))
        args.push_back(arg);
    TProcess tavolir(args, dir / "tavolir.err");
    const int port = ListeningPort(dir / "tavolir.err");
    ASSERT_GT(port, 0) << ReadFile(dir / "tavolir.err");
    EXPECT_NE(ReadFile(dir / "tavolir.err").find("telemetry connections, not 5000"),
              std::string::npos)
        << ReadFile(dir / "tavolir.err");
    std::vector<int> idle;
    for (int i = 0; i < 3000; ++i)
        if (int fd = Connect(port, false); fd >= 0) idle.push_back(fd);
    EXPECT_EQ(idle.size(), 3000u);
    // A simulator connecting after them, once tavolir has taken them all: a
    // sender still queued behind them would have its first samples read as one.
    ASSERT_TRUE(AcceptQueueEmpties(port));
    TSender sender(port, SampleInterval);
    const double rate = FramesPerSecond(dir / "frames.bin", [] {});
    Report("--max-clients 5000, 1,024 descriptors, 3,000 idle connections", rate);
    EXPECT_GE(rate, LeastFramesPerSecond);
    sender.Stop();
    for (int fd : idle)
        ::close(fd);
}

// A number from /proc/PID/status ("VmHWM:" ...), in kB.
long ProcStatus(pid_t pid, const std::string& field) {
    const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
    const auto at = status.find(field + ":");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + field.size() + 1);
}

TEST(AbuseFaults, KeysFromAnEndlessSourceOfGarbageCostLittleAndSayLittle) {
    // Zeros are one line without end; random bytes are lines of garbage,
    // terminal escapes among them.
    for (const std::string source : {"/dev/zero", "/dev/urandom"}) {
        SCOPED_TRACE(source);
        TTempDir dir;
        TProcess tavolir(Tavolir(dir, {"--media-keys", "none", "--keys-from", source}),
                         dir / "tavolir.err");
        const int port = ListeningPort(dir / "tavolir.err");
        ASSERT_GT(port, 0) << ReadFile(dir / "tavolir.err");
        TSender sender(port, SampleInterval);
        std::this_thread::sleep_for(500ms);
        const long early = ProcStatus(tavolir.Pid(), "VmHWM");
        const double rate = FramesPerSecond(
            dir / "frames.bin", [] {}, 3s);
        Report(("keys from " + source).c_str(), rate);
        EXPECT_GE(rate, LeastFramesPerSecond);
        sender.Stop();
        // The peak memory stays where it was (random lines come and go, which
        // the sanitizers' quarantine would count).
        const long grown = ProcStatus(tavolir.Pid(), "VmHWM") - early;
        std::cout << "peak resident memory grew by " << grown << " kB\n";
        if (source == "/dev/zero") {
            EXPECT_LT(grown, 1024);
        }
        const std::string err = ReadFile(dir / "tavolir.err");
        EXPECT_LT(err.size(), 1000u) << err.substr(0, 2000);
        EXPECT_EQ(err.find_first_of("\x1b\x07\r"), std::string::npos) << "terminal control bytes";
        tavolir.Signal(SIGTERM);
        EXPECT_EQ(tavolir.Wait(2s), 0);
    }
}

// The bytes an evdev device gives for one key stroke: the key down (value 1), then up (value 0),
// each closed by a SYN_REPORT. The times stay zero. On 64-bit Linux that is 4 x 24 = 96 bytes, few
// enough for a FIFO to take in one piece.
std::string KeyEvents(std::uint16_t code) {
    input_event events[4]{};
    events[0] = {{}, EV_KEY, code, 1};
    events[1] = {{}, EV_SYN, SYN_REPORT, 0};
    events[2] = {{}, EV_KEY, code, 0};
    events[3] = {{}, EV_SYN, SYN_REPORT, 0};
    return std::string(reinterpret_cast<const char*>(events), sizeof events);
}

TEST(AbuseFaults, MediaKeysFromAFifoActForEveryWriter) {
    TTempDir dir;
    ASSERT_EQ(::mkfifo((dir / "input").c_str(), 0600), 0);
    // No writer when the program starts.
    TProcess tavolir(Tavolir(dir, {"--media-keys", "evdev:" + dir / "input"}), dir / "tavolir.err");
    const int port = ListeningPort(dir / "tavolir.err");
    ASSERT_GT(port, 0) << ReadFile(dir / "tavolir.err");
    TSender sender(port, SampleInterval);
    // The writers come and go while the rate is being measured, so a program kept busy by the
    // hang-up of a FIFO without writers would show here as lost frames.
    const double rate = FramesPerSecond(dir / "frames.bin", [&] {
        // A first writer that sends nothing, then a second with Stop (the
        // airfield target).
        for (const std::string& keys : {std::string(), KeyEvents(KEY_STOPCD)}) {
            // Lets the program notice that the previous writer has left before the next one opens
            // the FIFO; otherwise the two could look like a single writer.
            std::this_thread::sleep_for(300ms);
            // With O_NONBLOCK this fails with ENXIO when nobody has the FIFO open for reading. A
            // program that gave up after the first writer is thus reported at once, where a
            // blocking open would hang the test.
            int writer = ::open((dir / "input").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(writer, 0) << "the FIFO has no reader: " << std::strerror(errno);
            EXPECT_EQ(::write(writer, keys.data(), keys.size()), ssize_t(keys.size()));
            ::close(writer);
        }
    });
    Report("media keys from a FIFO, second writer", rate);
    EXPECT_GE(rate, LeastFramesPerSecond);
    sender.Stop();
    std::this_thread::sleep_for(200ms);
    // The same samples with the airfield target chosen by option must give the same last frame, so
    // the key is judged by its effect on the picture.
    EXPECT_EQ(FrameToText(LastFrame(dir / "frames.bin")),
              Undisturbed(dir, sender.Samples, {"--nav-target", "airfield"}))
        << "the second writer's Stop did not act";
    EXPECT_EQ(ReadFile(dir / "tavolir.err").find("went away"), std::string::npos)
        << ReadFile(dir / "tavolir.err");
}

TEST(AbuseFaults, AFailedSampleFromAnotherConnectionLeavesTheResetToTheOneShown) {
    TTempDir dir;
    TProcess tavolir(Tavolir(dir, {}), dir / "tavolir.err");
    const int port = ListeningPort(dir / "tavolir.err");
    ASSERT_GT(port, 0) << ReadFile(dir / "tavolir.err");
    std::this_thread::sleep_for(200ms);
    // Kept as the picture to which the display must return at the end.
    const TLcdFrame start = LastFrame(dir / "frames.bin"); // the template
    TSender sender(port, SampleInterval);
    int stranger = Connect(port);
    ASSERT_GE(stranger, 0);
    const double rate = FramesPerSecond(dir / "frames.bin", [] {});
    Report("a failed sample from a second connection", rate);
    EXPECT_GE(rate, LeastFramesPerSecond);
    sender.Stop();
    std::this_thread::sleep_for(100ms);
    // After the simulator's last sample, the stranger's marked read that fails
    // to parse: nothing is drawn.
    const std::string failing = "src=export.lua;hdg=1e4930;";
    EXPECT_TRUE(SendAll(stranger, failing.data(), failing.size()));
    std::this_thread::sleep_for(200ms);
    // Counted after the failed sample, so the close below must account for exactly one more frame.
    // No new frame would mean that the failed sample had taken over the display.
    const std::size_t frames = FrameCount(dir / "frames.bin");
    // The display must differ from the template before the close, or finding the template
    // afterwards would prove nothing.
    EXPECT_NE(FrameToText(LastFrame(dir / "frames.bin")), FrameToText(start));
    // The simulator closes: its sample is the one on display, so the display resets.
    sender.Close();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(FrameCount(dir / "frames.bin"), frames + 1);
    EXPECT_EQ(FrameToText(LastFrame(dir / "frames.bin")), FrameToText(start));
    ::close(stranger);
}

// A g15daemon that greets every connection and closes it a tenth of a second later.
class TFlappingDaemon {
  public:
    // The port is left zero in the address, so the system picks one, and getsockname reads it
    // back. The socket is listening before the constructor returns, so a program started
    // afterwards can connect at once, even before the thread first accepts. Clients are served one
    // at a time.
    TFlappingDaemon() {
        FServer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(FServer, reinterpret_cast<sockaddr*>(&address), size);
        ::listen(FServer, 8);
        ::getsockname(FServer, reinterpret_cast<sockaddr*>(&address), &size);
        FPort = ntohs(address.sin_port);
        FThread = std::thread([this] {
            while (!FStop) {
                pollfd ready{FServer, POLLIN, 0};
                // The 50 ms limit lets the loop look at FStop while nobody connects. With a client
                // in hand the destructor also waits out the 100 ms below.
                if (::poll(&ready, 1, 50) != 1) continue;
                int client = ::accept4(FServer, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) continue;
                SendAll(client, "G15 daemon HELLO", 16);
                std::this_thread::sleep_for(100ms);
                ::close(client);
                // Counted after the close, so the number never runs ahead of the connections
                // really ended.
                ++Closed;
            }
        });
    }
    ~TFlappingDaemon() {
        // The order matters: the thread polls FServer until it has ended, so the socket may be
        // closed only after the join.
        FStop = true;
        FThread.join();
        ::close(FServer);
    }
    int Port() const { return FPort; }
    std::atomic<int> Closed{0};

  private:
    int FServer = -1;
    int FPort = 0;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

TEST(AbuseFaults, AG15DaemonThatClosesEveryConnectionIsToldOnce) {
    TTempDir dir;
    // Declared before the program, so it is destroyed after it and the port answers for the
    // program's whole life.
    TFlappingDaemon daemon;
    TProcess tavolir(Tavolir(dir, {"--lcd", "g15daemon:127.0.0.1:" + std::to_string(daemon.Port()),
                                   "--media-keys", "none"}),
                     dir / "tavolir.err");
    const int port = ListeningPort(dir / "tavolir.err");
    ASSERT_GT(port, 0) << ReadFile(dir / "tavolir.err");
    TSender sender(port, SampleInterval);
    const double rate = FramesPerSecond(
        dir / "frames.bin", [] {}, 4s);
    Report("g15daemon closing every connection", rate);
    EXPECT_GE(rate, LeastFramesPerSecond);
    // Three closings within the four seconds show that the program came back at least twice, so
    // the silence checked below is not that of a program that gave up.
    EXPECT_GE(daemon.Closed, 3);
    const std::string err = ReadFile(dir / "tavolir.err");
    // Both messages are counted together: reporting every loss and every new connection would give
    // several for three closings, where one is allowed.
    EXPECT_EQ(Lines(err, "retrying") + Lines(err, "connected to g15daemon"), 1u) << err;
}

} // namespace
} // namespace tavolir::test
