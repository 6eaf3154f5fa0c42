// What the headless program says it hears, at each state: on the terminal's
// status line, and without a terminal one log line per change.
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>

namespace tavolir::test {
namespace {

// Waits until the file holds text after position from; returns where it ends.
std::size_t WaitFor(const std::string& path, const std::string& text, std::size_t from = 0,
                    std::chrono::seconds limit = 15s) {
    auto end = std::chrono::steady_clock::now() + limit;
    do {
        const std::string all = ReadFile(path);
        const auto at = all.find(text, std::min(from, all.size()));
        if (at != std::string::npos) return at + text.size();
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < end);
    ADD_FAILURE() << "no \"" << text << "\" in " << path << " after " << limit.count() << " s:\n"
                  << ReadFile(path).substr(std::min(from, ReadFile(path).size()));
    return std::string::npos;
}

int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

std::unique_ptr<TProcess> Sim(const TTempDir& dir, int port, const std::string& rate = "") {
    std::vector<std::string> args{Binary("tavolir-sim"), "--demo", "--port", std::to_string(port)};
    if (!rate.empty()) args.insert(args.end(), {"--rate", rate});
    return std::make_unique<TProcess>(args, dir / "sim.err");
}

// The status line under the LCD drawn in a terminal (standard input a
// pseudo-terminal, the drawing kept in a file), through every state.
TEST(LinkStatusWords, OnTheTerminalStatusLine) {
    TTempDir dir;
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const std::string out = dir / "out";
    std::unique_ptr<TProcess> program;
    {
        // Standard input from the terminal: TProcess opens it by name.
        char name[256];
        ASSERT_EQ(::ttyname_r(slave, name, sizeof name), 0);
        program = std::make_unique<TProcess>(
            std::vector<std::string>{Binary("tavolir"), "--bind", "127.0.0.1", "--port", "0",
                                     "--lcd", "terminal", "--media-keys", "none"},
            dir / "err", name, out);
    }
    const int port = LoopbackListeningPort(dir / "err");
    ASSERT_GT(port, 0) << ReadFile(dir / "err");
    std::size_t at = WaitFor(out, "waiting for the simulator on port " + std::to_string(port));

    // Connected and silent (a server that forbids export): counted in seconds.
    const int silent = Connect(port);
    at = WaitFor(out, "connected, no samples for ", at);

    // The demo at its own rate, and garbage beside it.
    auto sim = Sim(dir, port);
    at = WaitFor(out, "receiving 2.0 samples/s from 127.0.0.1", at);
    const int garbage = Connect(port);
    ASSERT_EQ(::send(garbage, "GET / HTTP/1.1\r\n\r\n", 18, MSG_NOSIGNAL), 18);
    at = WaitFor(out, "receiving 2.0 samples/s from 127.0.0.1; connections that send no samples: 1",
                 at);
    ::close(garbage);
    sim.reset();
    ::close(silent);
    at = WaitFor(out, "waiting for the simulator on port " + std::to_string(port), at);

    // Ten times too fast: the fuel flow would be ten times too low.
    sim = Sim(dir, port, "20");
    at = WaitFor(out,
                 "receiving 20.0 samples/s from 127.0.0.1; samples arrive at 20/s: fuel flow and "
                 "bingo assume 2/s",
                 at);
    sim.reset();
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(5s), 0);
    ::close(master);
    ::close(slave);
}

// Without a terminal: one line on standard error when the state changes,
// never one per sample.
TEST(LinkStatusWords, OneLogLinePerChange) {
    TTempDir dir;
    TProcess program({Binary("tavolir"), "--bind", "127.0.0.1", "--port", "0", "--lcd", "none"},
                     dir / "err");
    const int port = LoopbackListeningPort(dir / "err");
    ASSERT_GT(port, 0) << ReadFile(dir / "err");
    const std::string err = dir / "err";
    std::size_t at =
        WaitFor(err, "tavolir: waiting for the simulator on port " + std::to_string(port) + "\n");
    {
        auto sim = Sim(dir, port, "20");
        at = WaitFor(err,
                     "tavolir: receiving 20.0 samples/s from 127.0.0.1; samples arrive at 20/s: "
                     "fuel flow and bingo assume 2/s\n",
                     at);
        // Three seconds of samples more: not a line of them.
        std::this_thread::sleep_for(3s);
    }
    at = WaitFor(err, "tavolir: waiting for the simulator on port " + std::to_string(port) + "\n",
                 at);
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(5s), 0);
    const std::string log = ReadFile(err);
    std::size_t lines = 0;
    for (char c : log)
        lines += c == '\n';
    EXPECT_EQ(lines, 5u) << log; // listening, waiting, receiving, waiting, stopped
}

} // namespace
} // namespace tavolir::test
