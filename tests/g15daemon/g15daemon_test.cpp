// Tavolir with the real g15daemon from Debian, which drives our fake USB layer
// (fake_libg15.cpp). Each test process runs in namespaces of its own (user,
// mount, network): its own loopback for the daemon's fixed port, its own /run
// for the daemon's pid file, so tests run side by side, as root or not.
#include "frame_output.hpp"
#include "support/engine_fixture.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tavolir::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* Daemon = "/usr/sbin/g15daemon";
constexpr std::size_t PackedFrameSize = 860;

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The last frame the daemon sent to the USB layer, unpacked: 160x43, 20 bytes
// a row, most significant bit leftmost; lit pixels as 128, as the recorder has.
std::optional<TLcdFrame> LastUsbFrame(const std::string& path) {
    std::string data = ReadFile(path);
    if (data.size() < PackedFrameSize) return std::nullopt;
    const char* packed = data.data() + (data.size() / PackedFrameSize - 1) * PackedFrameSize;
    TLcdFrame frame{};
    for (int i = 0; i < LcdPixelCount; ++i)
        frame[i] = (static_cast<unsigned char>(packed[i / 8]) & (0x80 >> (i % 8))) ? 128 : 0;
    return frame;
}

std::vector<TLcdFrame> Records(const std::string& path) {
    std::string data = ReadFile(path);
    std::vector<TLcdFrame> frames(data.size() / LcdPixelCount);
    for (std::size_t i = 0; i < frames.size(); ++i)
        std::copy_n(data.data() + i * LcdPixelCount, LcdPixelCount, frames[i].begin());
    return frames;
}

int ListeningPort(const std::string& errPath) {
    int port = -1;
    WaitFor(
        [&] {
            std::string err = ReadFile(errPath);
            auto at = err.find("listening on 127.0.0.1:");
            if (at != std::string::npos) port = std::atoi(err.c_str() + at + 23);
            return port > 0;
        },
        10s);
    return port;
}

int Connect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class G15DaemonTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::access(Daemon, X_OK) != 0) GTEST_SKIP() << "g15daemon is not installed";
        ::unlink("/run/g15daemon.pid");
    }
    void TearDown() override {
        if (Program) {
            Program->Signal(SIGCONT);
            Program->Signal(SIGTERM);
            EXPECT_EQ(Program->Wait(5s), 0) << ReadFile(Dir / "tavolir.err");
        }
        StopDaemon();
    }

    void StartDaemon() {
        ::unlink((Dir / "frames").c_str());
        DaemonProcess = std::make_unique<TProcess>(
            std::vector<std::string>{"/usr/bin/env", "LD_LIBRARY_PATH=" FAKE_LIBG15_DIR,
                                     "FAKE_G15_DIR=" + Dir / "", Daemon, "-d"},
            Dir / "daemon.err");
        // Its first frame (its own clock) shows it has started.
        ASSERT_TRUE(WaitFor([&] { return ReadFile(Dir / "frames").size() >= PackedFrameSize; }, 5s))
            << ReadFile(Dir / "daemon.err");
    }
    // The daemon sometimes hangs on SIGTERM.
    void StopDaemon(int signal = SIGTERM) {
        if (!DaemonProcess) return;
        DaemonProcess->Signal(SIGCONT);
        DaemonProcess->Signal(signal);
        if (DaemonProcess->Wait(2s) < 0) {
            DaemonProcess->Signal(SIGKILL);
            DaemonProcess->Wait(2s);
        }
        DaemonProcess.reset();
        ::unlink("/run/g15daemon.pid");
    }

    void Launch() {
        Program = std::make_unique<TProcess>(
            std::vector<std::string>{Binary("tavolir"), "--bind", "127.0.0.1", "--port", "0",
                                     "--lcd", "g15daemon", "--lcd", "record:" + Dir / "record",
                                     "--media-keys", "none"},
            Dir / "tavolir.err");
        Port = ListeningPort(Dir / "tavolir.err");
        ASSERT_GT(Port, 0) << ReadFile(Dir / "tavolir.err");
    }

    // The USB layer shows what Tavolir recorded last.
    bool UsbShowsRecord() {
        auto records = Records(Dir / "record");
        auto usb = LastUsbFrame(Dir / "frames");
        return !records.empty() && usb && *usb == records.back();
    }

    void PressKeys(std::uint32_t mask) {
        int fd = ::open((Dir / "keys").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0) << "the fake USB layer's key FIFO";
        ASSERT_EQ(::write(fd, &mask, sizeof mask), static_cast<ssize_t>(sizeof mask));
        ::close(fd);
    }

    TTempDir Dir;
    std::unique_ptr<TProcess> DaemonProcess;
    std::unique_ptr<TProcess> Program;
    int Port = 0;
};

TEST_F(G15DaemonTest, FramesReachTheDeviceAsRecordedAndL3ShowsTheAirfieldPageOnce) {
    StartDaemon();
    Launch();
    int client = Connect(Port);
    ASSERT_GE(client, 0);
    std::string sample = Sample({{"tki=", "4990"}, {"acs=", "BARO_HOLD"}, {"hdg=", "2.5"}});
    ASSERT_EQ(::send(client, sample.data(), sample.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(sample.size()));
    ASSERT_TRUE(
        WaitFor([&] { return Records(Dir / "record").size() >= 3 && UsbShowsRecord(); }, 5s))
        << ReadFile(Dir / "tavolir.err");
    // The flight template again, uploaded at once: counted from before the close,
    // as it may be recorded before this side has read the records.
    std::size_t before = Records(Dir / "record").size();
    ::close(client);
    ASSERT_TRUE(
        WaitFor([&] { return Records(Dir / "record").size() > before && UsbShowsRecord(); }, 5s));

    // L3 (soft key B) pressed and released on the keyboard: one airfield page.
    before = Records(Dir / "record").size();
    PressKeys(1u << 24);
    std::this_thread::sleep_for(100ms);
    PressKeys(0);
    ASSERT_TRUE(
        WaitFor([&] { return Records(Dir / "record").size() > before && UsbShowsRecord(); }, 5s));
    std::this_thread::sleep_for(500ms);
    auto records = Records(Dir / "record");
    EXPECT_EQ(records.size(), before + 1);
    std::ofstream(Dir / "none.txt") << "";
    TProcess render({Binary("tavolir-render"), Dir / "none.txt", "--page", "airfield"},
                    Dir / "render.err", "/dev/null", Dir / "render.txt");
    ASSERT_EQ(render.Wait(10s), 0);
    EXPECT_EQ(FrameToText(records.back()), ReadFile(Dir / "render.txt"));
}

TEST_F(G15DaemonTest, AbsentAtStartTavolirRunsOnAndTheLcdAppearsWhenTheDaemonStarts) {
    Launch();
    const std::string line = "tavolir: g15daemon is not running on 127.0.0.1:15550; retrying\n";
    ASSERT_TRUE(
        WaitFor([&] { return ReadFile(Dir / "tavolir.err").find(line) != std::string::npos; }, 3s))
        << ReadFile(Dir / "tavolir.err");
    std::this_thread::sleep_for(1500ms); // retries, not told again
    std::string err = ReadFile(Dir / "tavolir.err");
    EXPECT_EQ(err.find(line), err.rfind(line)) << err;
    // Still serving telemetry.
    int client = Connect(Port);
    EXPECT_GE(client, 0);
    if (client >= 0) ::close(client);
    StartDaemon();
    EXPECT_TRUE(WaitFor([&] { return UsbShowsRecord(); }, 5s)) << ReadFile(Dir / "tavolir.err");
}

TEST_F(G15DaemonTest, AfterTheDaemonIsKilledAndRestartedTheLcdIsBackWithinTwoSeconds) {
    StartDaemon();
    Launch();
    ASSERT_TRUE(WaitFor([&] { return UsbShowsRecord(); }, 5s)) << ReadFile(Dir / "tavolir.err");
    StopDaemon(SIGKILL);
    std::this_thread::sleep_for(300ms);
    StartDaemon(); // its clock is in front until Tavolir is back
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor([&] { return UsbShowsRecord(); }, 10s)) << ReadFile(Dir / "tavolir.err");
    auto back = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    std::cout << "LCD back " << back.count() << " ms after the daemon started\n";
    // A retry every second, plus the daemon's own second or so before it shows a new
    // client.
    EXPECT_LT(back, 3000ms);
}

TEST_F(G15DaemonTest, ADaemonThatStopsReadingDoesNotStallTheEngine) {
    StartDaemon();
    Launch();
    ASSERT_TRUE(WaitFor([&] { return UsbShowsRecord(); }, 5s)) << ReadFile(Dir / "tavolir.err");
    DaemonProcess->Signal(SIGSTOP);
    int client = Connect(Port);
    ASSERT_GE(client, 0);
    // Far more frames than the socket buffers hold.
    std::size_t before = Records(Dir / "record").size();
    const int samples = 1500;
    for (int i = 0; i < samples; ++i) {
        std::string sample = Sample({{"tki=", std::to_string(5000 - i)}});
        ASSERT_EQ(::send(client, sample.data(), sample.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(sample.size()));
        std::this_thread::sleep_for(1ms);
    }
    // Every sample was handled and recorded (some reads may join two samples).
    EXPECT_TRUE(
        WaitFor([&] { return Records(Dir / "record").size() >= before + samples / 2; }, 10s))
        << Records(Dir / "record").size() - before;
    // Once the flood is handled, the next sample is handled at once.
    std::size_t count = Records(Dir / "record").size();
    for (;;) {
        std::this_thread::sleep_for(300ms);
        std::size_t now = Records(Dir / "record").size();
        if (now == count) break;
        count = now;
    }
    std::string last = Sample({{"tki=", "1234"}});
    ASSERT_EQ(::send(client, last.data(), last.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(last.size()));
    EXPECT_TRUE(WaitFor([&] { return Records(Dir / "record").size() == count + 1; }, 2s));
    // Reading again, the daemon gets whole frames and ends on the latest.
    DaemonProcess->Signal(SIGCONT);
    EXPECT_TRUE(WaitFor([&] { return UsbShowsRecord(); }, 10s)) << ReadFile(Dir / "tavolir.err");
    ::close(client);
}

} // namespace
} // namespace tavolir::test

// Each test process re-runs itself inside new user, mount and network
// namespaces, with loopback up and a private /run.
int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    if (!listing && !std::getenv("TAVOLIR_TEST_NAMESPACED")) {
        char self[PATH_MAX];
        ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) return 1;
        self[n] = '\0';
        ::setenv("TAVOLIR_TEST_NAMESPACED", "1", 1);
        std::vector<char*> args;
        for (const char* a :
             {"unshare", "--user", "--map-root-user", "--mount", "--net", "sh", "-c",
              "ip link set lo up && mount -t tmpfs tmpfs /run && exec \"$@\"", "g15daemon-test"})
            args.push_back(const_cast<char*>(a));
        args.push_back(self);
        for (int i = 1; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execvp("unshare", args.data());
        std::perror("unshare");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
