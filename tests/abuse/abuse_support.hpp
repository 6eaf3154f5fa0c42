// The abuse layer's tools: the headless program's port from its status line,
// loopback sockets, the record file's frames and a simulator that streams
// samples at a steady rate on a thread of its own.
#pragma once

#include "frame_output.hpp"
#include "platform/asio/tcp_listener.hpp"
#include "support/engine_fixture.hpp"
#include "support/process.hpp"
#include "support/record_file.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace tavolir::test {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// Waits (at most 30 s) until the listening socket on port has no connection
// left in its accept queue: tavolir has taken every connection made so far.
// Read from /proc/net/tcp and tcp6, where a listening socket's rx_queue is
// its accept queue. False when it never empties.
inline bool AcceptQueueEmpties(int port) {
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    const auto deadline = TClock::now() + 30s;
    for (;;) {
        bool waiting = false;
        for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
            std::ifstream in(table);
            std::string line;
            std::getline(in, line); // the heading
            while (std::getline(in, line)) {
                // sl local_address rem_address st tx_queue:rx_queue ...
                char local[64], remote[64], state[8];
                unsigned long tx = 0, rx = 0;
                if (std::sscanf(line.c_str(), " %*s %63s %63s %7s %lx:%lx", local, remote, state,
                                &tx, &rx) != 5)
                    continue;
                const std::string_view address(local);
                if (std::string_view(state) == "0A" && address.ends_with(wanted) && rx > 0)
                    waiting = true;
            }
        }
        if (!waiting) return true;
        if (TClock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

// The number after a text in tavolir's standard error, once it is there; -1
// after ten seconds without it.
inline int PortAfter(const std::string& errPath, const std::string& text) {
    auto end = TClock::now() + 10s;
    while (TClock::now() < end) {
        std::string err = ReadFile(errPath);
        if (auto at = err.find(text); at != std::string::npos)
            return std::atoi(err.c_str() + at + text.size());
        std::this_thread::sleep_for(20ms);
    }
    return -1;
}

inline int ListeningPort(const std::string& errPath) {
    return PortAfter(errPath, "listening on 127.0.0.1:");
}

// A loopback TCP socket to the port; blocking unless told otherwise. -1 on failure.
inline int Connect(int port, bool blocking = true) {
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

inline bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

inline bool SendAll(int fd, std::string_view data) {
    return SendAll(fd, data.data(), data.size());
}

// The frames a record file gains per second while attack runs (at least two
// seconds, so that one late frame does not count for much).
inline double FramesPerSecond(const std::string& path, const std::function<void()>& attack,
                              std::chrono::milliseconds least = 2s) {
    const auto start = TClock::now();
    const std::size_t first = FrameCount(path);
    attack();
    std::this_thread::sleep_until(std::max(TClock::now(), start + least));
    const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
    return (FrameCount(path) - first) / seconds;
}

// The simulator: a sample every interval on one connection until stopped, each
// one different (heading turning, speed changing), every sample also kept for
// the undisturbed run.
class TSender {
  public:
    TSender(int port, std::chrono::milliseconds interval)
        : FFd(Connect(port)), FInterval(interval) {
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
    // Closes the connection (after the stream has stopped).
    void Close() {
        Stop();
        if (FFd >= 0) ::close(FFd);
        FFd = -1;
    }
    // One more sample, on its own.
    bool Send(const std::string& sample) {
        Samples.push_back(sample);
        return SendAll(FFd, sample.data(), sample.size());
    }
    std::vector<std::string> Samples;
    std::atomic<std::size_t> Sent{0};
    std::atomic<bool> Failed{false};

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
            if (FFd < 0 || !SendAll(FFd, sample.data(), sample.size())) {
                Failed = true;
                return;
            }
            Samples.push_back(sample);
            ++Sent;
            next += FInterval;
            std::this_thread::sleep_until(next);
        }
    }
    int FFd;
    std::chrono::milliseconds FInterval;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// What tavolir-render draws for the samples given in order (and its options):
// the display an undisturbed run of them ends with, as text art.
inline std::string Undisturbed(const TTempDir& dir, const std::vector<std::string>& samples,
                               const std::vector<std::string>& options = {}) {
    {
        std::ofstream out(dir / "samples.txt");
        for (const auto& s : samples)
            out << s << "\n";
    }
    std::vector<std::string> args = {Binary("tavolir-render"), dir / "samples.txt"};
    args.insert(args.end(), options.begin(), options.end());
    TProcess render(args, dir / "render.err", "/dev/null", dir / "render.txt");
    if (render.Wait(10s) != 0) return "tavolir-render failed: " + ReadFile(dir / "render.err");
    return ReadFile(dir / "render.txt");
}

} // namespace tavolir::test
