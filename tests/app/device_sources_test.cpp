// The keyboard's outputs and key sources of the headless program: g15daemon
// and the input devices, built from their option text.
#include "app/headless/g15daemon_output.hpp"
#include "app/headless/key_source.hpp"
#include "support/headless_fixture.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavolir::test {
namespace {

using namespace std::chrono_literals;

// From the fixture come the Io that runs the asynchronous work, the Context that outputs and
// sources are built with, and Masks, where the soft-key changes collect.
class DeviceSourcesTest : public THeadlessFixture {};

TEST_F(DeviceSourcesTest, G15DaemonAddressesFromTheirText) {
    // The text is what follows "g15daemon", its colon included; nothing at all means the default
    // host and port.
    auto where = [](std::string_view text) {
        auto o = ParseG15DaemonAddress(text);
        return o.Host + " " + std::to_string(o.Port);
    };
    EXPECT_EQ(where(""), "127.0.0.1 15550");
    EXPECT_EQ(where(":keyboard.local:15551"), "keyboard.local 15551");
    EXPECT_EQ(where(":[::1]:15552"), "::1 15552");
    EXPECT_NE(MakeLcdOutput("g15daemon", Context), nullptr);
    EXPECT_NE(MakeLcdOutput("g15daemon:10.0.0.2:15550", Context), nullptr);
    // A colon promises both a host and a port, so "g15daemon:" does not fall back to the default.
    // Ports 0, 65536 and "15x" are refused, and "g15daemonx" shows that a matching beginning is
    // not enough.
    for (std::string text : {"g15daemon:", "g15daemon:host", "g15daemon::15550", "g15daemon:h:0",
                             "g15daemon:h:65536", "g15daemon:h:15x", "g15daemonx"})
        EXPECT_THROW(MakeLcdOutput(text, Context), std::invalid_argument) << text;
}

TEST_F(DeviceSourcesTest, MediaKeySourcesFromTheirText) {
    // No source is built for these two, and null is a valid answer here, not an error; an unknown
    // name throws.
    EXPECT_EQ(MakeMediaKeySource("none", Context), nullptr);
    EXPECT_EQ(MakeMediaKeySource("terminal", Context), nullptr);
    EXPECT_NE(MakeMediaKeySource("evdev", Context), nullptr);
    EXPECT_NE(MakeMediaKeySource("evdev:/dev/input/event3", Context), nullptr);
    for (std::string text : {"evdev:", "usb", "Evdev", ""}) {
        try {
            MakeMediaKeySource(text, Context);
            ADD_FAILURE() << text;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(),
                      "unknown media-key source '" + text + "' (none, terminal or evdev[:DEVICE])");
        }
    }
}

// The output against a daemon of the test's: frames go out as GBUF, the keys
// under the LCD come back through the virtual LCD's soft-button callback.
TEST_F(DeviceSourcesTest, TheG15DaemonOutputSendsFramesAndBringsBackSoftKeys) {
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length);
    ::listen(server, 1);
    auto output =
        MakeLcdOutput("g15daemon:127.0.0.1:" + std::to_string(ntohs(address.sin_port)), Context);
    output->Start();
    TLcdFrame frame{};
    // Index 161 is 1 x 160 + 1, the second pixel of the second row, so a swapped or shifted layout
    // would show.
    frame[161] = LgLcdPixelOn;
    // Handed over before any connection exists; the output has to keep it until the daemon has
    // sent its greeting.
    output->Frame(frame);
    // Nothing asynchronous happens outside this call. The restart is needed because an io_context
    // that has run out of work stays stopped, and run_for would then return at once.
    auto run = [&] {
        Io.restart();
        Io.run_for(50ms);
    };
    run();
    pollfd p{server, POLLIN, 0};
    // Waits at most two seconds, so an output that never connects fails the test and does not
    // block it in accept.
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    int client = ::accept(server, nullptr, nullptr);
    ASSERT_EQ(::send(client, G15DaemonHello, 16, 0), 16);
    run();
    // One byte longer than the expected message, so that anything sent beyond it would show in the
    // length received.
    std::string got(4 + G15DaemonFrameSize + 1, '\0');
    ssize_t n = ::recv(client, got.data(), got.size(), MSG_DONTWAIT);
    ASSERT_EQ(n, static_cast<ssize_t>(4 + G15DaemonFrameSize));
    EXPECT_EQ(got.substr(0, 4), "GBUF");
    // The pixel keeps its index behind the four letters of the header, but its value on the wire
    // is 1.
    EXPECT_EQ(got[4 + 161], 1);
    // The frame has one lit byte, so it gives G15DaemonFrameSize - 1 zeros; the spare byte at the
    // end of the buffer, never received, makes up the last.
    EXPECT_EQ(std::count(got.begin() + 4, got.end(), '\0'), G15DaemonFrameSize);
    // L5 pressed and released: soft key D.
    std::uint64_t masks[2] = {G15DaemonKeyL5, 0}; // little-endian on this machine
    ASSERT_EQ(::send(client, masks, sizeof masks, 0), static_cast<ssize_t>(sizeof masks));
    run();
    EXPECT_EQ(Masks, (std::vector<std::uint32_t>{8, 0}));
    ::close(client);
    ::close(server);
}

} // namespace
} // namespace tavolir::test
