// tavolir-latency-probe: how long a telemetry sample takes to come out of one
// of tavolir's outputs. Starts tavolir (and, for the keyboard, g15daemon on the
// fake USB layer), sends samples at a fixed rate and times each one from the
// moment its last byte was written to the telemetry socket until its frame is
// read whole where the output delivers it: a FIFO (record:), WebSocket viewers
// (web), the fake keyboard's frame FIFO (g15daemon) or a pty (terminal).
//
// One sample is in flight at a time: the next is sent at its scheduled time or
// once the frame of the one before has come out everywhere, whichever is later,
// so every frame is known to be the last sample's. Every sample changes the
// altitude, so every frame differs from the one before.
//
// Usage: tavolir-latency-probe OUTPUT --tavolir PATH [--rate N] [--seconds N]
//        [--viewers N] [--daemon PATH --fake-usb DIR]
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t RecordFrameBytes = 6880; // one byte per pixel
constexpr std::size_t PackedFrameBytes = 860;  // one bit per pixel

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what);
}

std::uint64_t Hash(const char* data, std::size_t size) {
    std::uint64_t h = 14695981039346656037ull;
    for (std::size_t i = 0; i < size; ++i)
        h = (h ^ static_cast<unsigned char>(data[i])) * 1099511628211ull;
    return h;
}

std::string Sample(int i) {
    // A flight sample; the altitude climbs a metre a sample.
    return "src=export.lua;asl=" + std::to_string(1000 + i) +
           ".0;agl=800;mbr=0;vvi=5.2;ias=150;tas=160;tki=3000;tke=1200;rpl=87.4;rpr=88.1;"
           "bea=0.1;lat=44.5;lon=38.2;hdg=1.2;mod=NAV;sub=0;acs=OFF;wpt=1;wpx=0;wpy=0;wpz=0;"
           "wpn=0;tstart=36000;tsec=" +
           std::to_string(754 + i) +
           ";mawa=0;flen=0;fren=0;fhyd=0;facs=0;frad=0;feos=0;fmlw=0;frws=0;fecm=0;fgea=0;"
           "fmfd=0;fhud=0;fhel=0;fftd=0;fauf=0;fcan=0;";
}

// A child process; its standard error goes to a pipe read for its status lines.
struct TChild {
    pid_t Pid = -1;
    int Err = -1;
    int Pty = -1; // with a terminal: its master side
    std::string ErrText;

    void Stop() {
        if (Pid <= 0) return;
        ::kill(Pid, SIGTERM);
        for (int i = 0; i < 200; ++i) {
            if (::waitpid(Pid, nullptr, WNOHANG) == Pid) {
                Pid = -1;
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
        ::kill(Pid, SIGKILL);
        ::waitpid(Pid, nullptr, 0);
        Pid = -1;
    }
    ~TChild() {
        Stop();
        if (Err >= 0) ::close(Err);
        if (Pty >= 0) ::close(Pty);
    }

    // Waits for a line of standard error holding `prefix`; gives what follows it.
    std::string WaitFor(const std::string& prefix, std::chrono::milliseconds limit) {
        const auto end = TClock::now() + limit;
        while (true) {
            if (auto at = ErrText.find(prefix); at != std::string::npos) {
                auto stop = ErrText.find_first_of(";\n", at);
                if (stop != std::string::npos)
                    return ErrText.substr(at + prefix.size(), stop - at - prefix.size());
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - TClock::now());
            if (left <= 0ms) Fail("no \"" + prefix + "\" from the program:\n" + ErrText);
            pollfd p{Err, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            ssize_t n = ::read(Err, buffer, sizeof buffer);
            if (n <= 0) Fail("the program ended:\n" + ErrText);
            ErrText.append(buffer, static_cast<std::size_t>(n));
        }
    }
};

void Spawn(TChild& child, const std::vector<std::string>& args, bool withPty) {
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) Fail("pipe");
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (withPty) {
        winsize size{60, 200, 0, 0};
        pid = ::forkpty(&child.Pty, nullptr, nullptr, &size);
    } else {
        pid = ::fork();
    }
    if (pid < 0) Fail("fork");
    if (pid == 0) {
        ::dup2(err[1], STDERR_FILENO);
        if (!withPty) {
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
        }
        ::execv(argv[0], argv.data());
        std::perror(argv[0]);
        ::_exit(127);
    }
    ::close(err[1]);
    child.Pid = pid;
    child.Err = err[0];
}

int Connect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        Fail("cannot connect to port " + std::to_string(port) + ": " + std::strerror(errno));
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

void WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) Fail(std::string("write: ") + std::strerror(errno));
        done += static_cast<std::size_t>(n);
    }
}

// One place a frame comes out. Feed() takes what was read and gives the hash of
// the last whole frame in it, if any.
struct TReader {
    enum class TKind { Fixed, Terminal, WebSocket } Kind;
    int Fd;
    std::size_t FrameBytes = 0; // Fixed
    std::string Buffer;
    std::uint64_t LastFrame = 0;
    bool Fresh = false; // a frame other than LastFrame has come

    void Feed() {
        char buffer[65536];
        ssize_t n = ::read(Fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (n <= 0) Fail("an output closed (" + std::to_string(n) + ")");
        Buffer.append(buffer, static_cast<std::size_t>(n));
        switch (Kind) {
        case TKind::Fixed:
            while (Buffer.size() >= FrameBytes) {
                Take(Hash(Buffer.data(), FrameBytes));
                Buffer.erase(0, FrameBytes);
            }
            break;
        case TKind::Terminal:
            // A frame is drawn from the cursor's home to the clear below it.
            for (std::size_t end; (end = Buffer.find("\x1b[J")) != std::string::npos;) {
                auto start = Buffer.rfind("\x1b[H", end);
                if (start != std::string::npos) Take(Hash(Buffer.data() + start, end - start));
                Buffer.erase(0, end + 3);
            }
            break;
        case TKind::WebSocket:
            while (Buffer.size() >= 2) {
                const auto b0 = static_cast<unsigned char>(Buffer[0]);
                std::size_t length = static_cast<unsigned char>(Buffer[1]) & 0x7F;
                std::size_t head = 2;
                if (length == 126) {
                    if (Buffer.size() < 4) break;
                    length = static_cast<std::size_t>(static_cast<unsigned char>(Buffer[2]) << 8 |
                                                      static_cast<unsigned char>(Buffer[3]));
                    head = 4;
                } else if (length == 127) {
                    Fail("a WebSocket message far larger than a frame");
                }
                if (Buffer.size() < head + length) break;
                if ((b0 & 0x0F) == 0x2) Take(Hash(Buffer.data() + head, length));
                if ((b0 & 0x0F) == 0x9 && length <= 125) {
                    // Answer the server's ping, masked (with a zero mask) as a client must.
                    std::string pong = {
                        static_cast<char>(0x8A), static_cast<char>(0x80 | length), 0, 0, 0, 0};
                    pong.append(Buffer, head, length);
                    WriteAll(Fd, pong);
                }
                Buffer.erase(0, head + length);
            }
            break;
        }
    }
    void Take(std::uint64_t frame) {
        if (frame != LastFrame) Fresh = true;
        LastFrame = frame;
    }
};

int OpenViewer(int port) {
    int fd = Connect(port);
    std::string host = "127.0.0.1:" + std::to_string(port);
    WriteAll(fd, "GET /ws HTTP/1.1\r\nHost: " + host +
                     "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                     "Origin: http://" +
                     host + "\r\n\r\n");
    // The answer's head, byte by byte so that no frame after it is taken.
    std::string head;
    char c;
    while (head.size() < 8192 && !head.ends_with("\r\n\r\n")) {
        if (::read(fd, &c, 1) != 1) Fail("the browser view closed a viewer");
        head += c;
    }
    if (!head.starts_with("HTTP/1.1 101")) Fail("the browser view refused a viewer:\n" + head);
    return fd;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    auto i = static_cast<std::size_t>(p / 100 * static_cast<double>(v.size()));
    return v[std::min(i, v.size() - 1)];
}

struct TOptions {
    std::string Output, Tavolir, Daemon, FakeUsb;
    double Rate = 60, Seconds = 10;
    int Viewers = 1;
};

int Run(const TOptions& o) {
    std::signal(SIGPIPE, SIG_IGN);
    char dirTemplate[] = "/tmp/tavolir-latency-XXXXXX";
    if (!::mkdtemp(dirTemplate)) Fail("mkdtemp");
    const std::string dir = dirTemplate;

    std::vector<TReader> readers;
    std::vector<std::string> args = {o.Tavolir, "--bind",       "127.0.0.1", "--port",
                                     "0",       "--media-keys", "none",      "--lcd"};
    TChild daemon, tavolir;
    bool pty = false;
    int fifo = -1;
    if (o.Output == "record" || o.Output == "g15daemon") {
        // Opened for reading and writing: the FIFO always has a reader, so
        // neither tavolir nor the fake USB layer waits to open it.
        const std::string path = dir + (o.Output == "record" ? "/record" : "/frames");
        if (::mkfifo(path.c_str(), 0600) != 0) Fail("mkfifo " + path);
        fifo = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ::fcntl(fifo, F_SETPIPE_SZ, 1 << 20);
        readers.push_back({TReader::TKind::Fixed,
                           fifo,
                           o.Output == "record" ? RecordFrameBytes : PackedFrameBytes,
                           {}});
        if (o.Output == "record") {
            args.push_back("record:" + path);
        } else {
            Spawn(daemon,
                  {"/usr/bin/env", "LD_LIBRARY_PATH=" + o.FakeUsb, "FAKE_G15_DIR=" + dir, o.Daemon,
                   "-d"},
                  false);
            args.push_back("g15daemon");
            // The daemon's own first screen shows it is up.
            pollfd p{fifo, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) Fail("g15daemon sent no frame to the fake USB layer");
            std::this_thread::sleep_for(300ms);
        }
    } else if (o.Output == "web") {
        args.push_back("web:127.0.0.1:0");
    } else if (o.Output == "terminal") {
        args.push_back("terminal:blocks");
        pty = true;
    } else {
        Fail("unknown output " + o.Output + " (record, web, g15daemon, terminal)");
    }
    Spawn(tavolir, args, pty);
    const int port = std::stoi(tavolir.WaitFor("listening on 127.0.0.1:", 10s));
    if (o.Output == "web") {
        const int webPort = std::stoi(tavolir.WaitFor("browser view at http://127.0.0.1:", 10s));
        for (int i = 0; i < o.Viewers; ++i)
            readers.push_back({TReader::TKind::WebSocket, OpenViewer(webPort), 0, {}});
    }
    if (pty) readers.push_back({TReader::TKind::Terminal, tavolir.Pty, 0, {}});
    for (auto& r : readers)
        ::fcntl(r.Fd, F_SETFL, ::fcntl(r.Fd, F_GETFL) | O_NONBLOCK);
    const int telemetry = Connect(port);

    std::vector<pollfd> polls;
    for (auto& r : readers)
        polls.push_back({r.Fd, POLLIN, 0});
    // Sends one sample; gives the time from its last byte written to its frame
    // out on each reader (negative where none came within a second).
    std::vector<double> got(readers.size());
    auto one = [&](int i) {
        for (auto& r : readers)
            r.Fresh = false;
        // The clock starts as the sample is handed to the kernel: tavolir, woken
        // on this core, may well have drawn the frame before write() returns.
        const std::string sample = Sample(i);
        const auto sent = TClock::now();
        WriteAll(telemetry, sample);
        std::fill(got.begin(), got.end(), -1.0);
        std::size_t waiting = readers.size();
        while (waiting > 0) {
            int left = static_cast<int>(
                1000 - std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - sent)
                           .count());
            if (left <= 0) break;
            if (::poll(polls.data(), polls.size(), left) <= 0) continue;
            for (std::size_t k = 0; k < readers.size(); ++k) {
                if (!(polls[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                readers[k].Feed();
                if (readers[k].Fresh && got[k] < 0) {
                    got[k] =
                        std::chrono::duration<double, std::milli>(TClock::now() - sent).count();
                    --waiting;
                }
            }
        }
    };

    // Warm up: the first samples open the page and the connections.
    const int warmup = 20;
    for (int i = 0; i < warmup; ++i) {
        one(i);
        std::this_thread::sleep_for(10ms);
    }
    const int count = std::max(1, static_cast<int>(o.Rate * o.Seconds));
    std::vector<double> last, each;
    int missed = 0, late = 0;
    const auto start = TClock::now();
    const auto period = std::chrono::duration<double>(1 / o.Rate);
    for (int i = 0; i < count; ++i) {
        const auto due = start + std::chrono::duration_cast<TClock::duration>(period * i);
        if (TClock::now() > due + period / 2)
            ++late;
        else
            std::this_thread::sleep_until(due);
        one(warmup + i);
        double worst = 0;
        bool all = true;
        for (double g : got) {
            if (g < 0) all = false;
            if (g >= 0) each.push_back(g);
            worst = std::max(worst, g);
        }
        if (all)
            last.push_back(worst);
        else
            ++missed;
    }

    std::string what = o.Output;
    if (o.Output == "web")
        what += ", " + std::to_string(o.Viewers) + (o.Viewers == 1 ? " viewer" : " viewers");
    std::printf("%-24s %3g/s %5d samples: p50 %6.3f ms  p99 %6.3f ms  max %7.3f ms", what.c_str(),
                o.Rate, count, Percentile(last, 50), Percentile(last, 99),
                last.empty() ? 0.0 : *std::max_element(last.begin(), last.end()));
    if (o.Viewers > 1 && o.Output == "web")
        std::printf("  (every viewer: p50 %.3f p99 %.3f)", Percentile(each, 50),
                    Percentile(each, 99));
    if (missed) std::printf("  %d without a frame within 1 s", missed);
    if (late) std::printf("  %d sent late", late);
    std::printf("\n");
    std::fflush(stdout);

    ::close(telemetry);
    for (auto& r : readers)
        if (r.Fd != tavolir.Pty) ::close(r.Fd);
    tavolir.Stop();
    daemon.Stop();
    ::unlink((dir + "/record").c_str());
    ::unlink((dir + "/frames").c_str());
    ::unlink((dir + "/keys").c_str());
    ::rmdir(dir.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    TOptions o;
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr,
                     "usage: %s record|web|g15daemon|terminal --tavolir PATH [--rate N] "
                     "[--seconds N] [--viewers N] [--daemon PATH --fake-usb DIR]\n",
                     argv[0]);
        return 2;
    }
    o.Output = argv[1];
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string name = argv[i], value = argv[i + 1];
        if (name == "--tavolir")
            o.Tavolir = value;
        else if (name == "--rate")
            o.Rate = std::stod(value);
        else if (name == "--seconds")
            o.Seconds = std::stod(value);
        else if (name == "--viewers")
            o.Viewers = std::stoi(value);
        else if (name == "--daemon")
            o.Daemon = value;
        else if (name == "--fake-usb")
            o.FakeUsb = value;
        else {
            std::fprintf(stderr, "%s: unknown option %s\n", argv[0], name.c_str());
            return 2;
        }
    }
    try {
        return Run(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavolir-latency-probe (%s): %s\n", o.Output.c_str(), e.what());
        return 1;
    }
}
