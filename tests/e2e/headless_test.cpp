// The headless program end to end over real loopback sockets.
#include "frame_output.hpp"
#include "support/engine_fixture.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tavolir::test {
namespace {

using namespace std::chrono_literals;

// Waits for the "listening on ADDRESS:PORT" line and returns the port.
int ListeningPort(const std::string& errPath) {
    auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        std::string err = ReadFile(errPath);
        auto at = err.find("listening on 127.0.0.1:");
        if (at != std::string::npos) return std::atoi(err.c_str() + at + 23);
        std::this_thread::sleep_for(20ms);
    }
    return -1;
}

class TClient {
  public:
    explicit TClient(int port) {
        FFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Connected = ::connect(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~TClient() { Close(); }
    void Send(const std::string& text) {
        ASSERT_EQ(::send(FFd, text.data(), text.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(text.size()));
    }
    void Close() {
        if (FFd >= 0) ::close(FFd);
        FFd = -1;
    }
    bool Connected = false;

  private:
    int FFd = -1;
};

std::vector<TLcdFrame> Frames(const std::string& path) {
    std::string data = ReadFile(path);
    std::vector<TLcdFrame> frames(data.size() / LcdPixelCount);
    for (std::size_t i = 0; i < frames.size(); ++i)
        std::copy_n(data.data() + i * LcdPixelCount, LcdPixelCount, frames[i].begin());
    return frames;
}

// Waits until the record holds at least count frames.
std::vector<TLcdFrame> FramesAtLeast(const std::string& path, std::size_t count,
                                     std::chrono::milliseconds limit = 5s) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto frames = Frames(path);
        if (frames.size() >= count || std::chrono::steady_clock::now() > end) return frames;
        std::this_thread::sleep_for(20ms);
    }
}

std::string Render(const std::string& samplesPath, const std::vector<std::string>& options,
                   const TTempDir& dir) {
    std::vector<std::string> args{Binary("tavolir-render"), samplesPath};
    args.insert(args.end(), options.begin(), options.end());
    TProcess render(args, dir / "render.err", "/dev/null", dir / "render.txt");
    EXPECT_EQ(render.Wait(10s), 0) << ReadFile(dir / "render.err");
    return ReadFile(dir / "render.txt");
}

class HeadlessTest : public ::testing::Test {
  protected:
    void Launch(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{Binary("tavolir")};
        args.insert(args.end(), extra.begin(), extra.end());
        for (std::string a : {"--bind", "127.0.0.1", "--port", "0", "--lcd"})
            args.push_back(a);
        args.push_back("record:" + Dir / "frames.bin");
        Program = std::make_unique<TProcess>(args, Dir / "tavolir.err");
        Port = ListeningPort(Dir / "tavolir.err");
        ASSERT_GT(Port, 0) << ReadFile(Dir / "tavolir.err");
    }
    void TearDown() override {
        if (Program) {
            Program->Signal(SIGTERM);
            EXPECT_EQ(Program->Wait(5s), 0) << "SIGTERM ends it cleanly";
        }
    }
    TTempDir Dir;
    std::unique_ptr<TProcess> Program;
    int Port = 0;
};

TEST_F(HeadlessTest, LiveFramesEqualTheRenderedFramesForTheSameSamples) {
    Launch();
    const std::vector<std::string> samples = {
        Sample({{"tki=", "5000"}, {"tke=", "0"}}),
        Sample({{"tki=", "4990"}, {"tke=", "0"}, {"acs=", "BARO_HOLD"}}),
        Sample({{"tki=", "4980"}, {"tke=", "0"}, {"hdg=", "2.5"}}),
        Sample({{"flen=", "1"}, {"fftd=", "1"}}),
    };
    std::ofstream(Dir / "samples.txt") << samples[0] << "\n"
                                       << samples[1] << "\n"
                                       << samples[2] << "\n";
    TClient client(Port);
    ASSERT_TRUE(client.Connected);
    std::size_t start = FramesAtLeast(Dir / "frames.bin", 3).size();
    for (int i = 0; i < 3; ++i) {
        client.Send(samples[i]);
        FramesAtLeast(Dir / "frames.bin", start + i + 1);
    }
    auto frames = Frames(Dir / "frames.bin");
    ASSERT_EQ(frames.size(), start + 3);
    EXPECT_EQ(FrameToText(frames.back()), Render(Dir / "samples.txt", {}, Dir));

    // Two failures: the failure grid is the last frame, sent twice.
    client.Send(samples[3]);
    frames = FramesAtLeast(Dir / "frames.bin", start + 5);
    ASSERT_EQ(frames.size(), start + 5);
    std::ofstream(Dir / "samples.txt", std::ios::app) << samples[3] << "\n";
    EXPECT_EQ(FrameToText(frames.back()), Render(Dir / "samples.txt", {}, Dir));
    EXPECT_EQ(frames[start + 3], frames[start + 4]);

    // Closing the connection leaves the flight template.
    client.Close();
    frames = FramesAtLeast(Dir / "frames.bin", start + 6);
    ASSERT_EQ(frames.size(), start + 6);
    std::ofstream(Dir / "none.txt") << "";
    EXPECT_EQ(FrameToText(frames.back()), Render(Dir / "none.txt", {}, Dir));
}

TEST_F(HeadlessTest, KeysFromAFifoChangePages) {
    ASSERT_EQ(::mkfifo((Dir / "keys").c_str(), 0600), 0);
    Launch({"--keys-from", Dir / "keys"});
    std::size_t start = FramesAtLeast(Dir / "frames.bin", 3).size();
    {
        std::ofstream keys(Dir / "keys");
        keys << "C\n" << std::flush; // failure page: drawn and sent twice (no client)
        auto frames = FramesAtLeast(Dir / "frames.bin", start + 2);
        ASSERT_EQ(frames.size(), start + 2);
        std::ofstream(Dir / "none.txt") << "";
        EXPECT_EQ(FrameToText(frames.back()),
                  Render(Dir / "none.txt", {"--page", "failures"}, Dir));
        keys << "B\nstop\n" << std::flush; // airfield page, then airfield 0
        frames = FramesAtLeast(Dir / "frames.bin", start + 4);
        ASSERT_EQ(frames.size(), start + 4);
        EXPECT_EQ(FrameToText(frames.back()),
                  Render(Dir / "none.txt", {"--page", "airfield", "--airfield", "0"}, Dir));
    }
}

TEST_F(HeadlessTest, SilenceResetsTheDisplayAfterAboutSixSeconds) {
    Launch();
    TClient client(Port);
    std::size_t start = FramesAtLeast(Dir / "frames.bin", 3).size();
    client.Send(Sample({{"flen=", "1"}}));
    ASSERT_EQ(FramesAtLeast(Dir / "frames.bin", start + 2).size(), start + 2);
    auto sent = std::chrono::steady_clock::now();
    auto frames = FramesAtLeast(Dir / "frames.bin", start + 3, 9s);
    auto waited = std::chrono::steady_clock::now() - sent;
    ASSERT_EQ(frames.size(), start + 3);
    EXPECT_GT(waited, 5s);
    std::ofstream(Dir / "none.txt") << "";
    EXPECT_EQ(FrameToText(frames.back()), Render(Dir / "none.txt", {}, Dir));
}

TEST(Headless, PortInUseStopsWithAMessage) {
    TTempDir dir;
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    TProcess program({Binary("tavolir"), "--bind", "127.0.0.1", "--port",
                      std::to_string(ntohs(address.sin_port)), "--lcd", "none"},
                     dir / "err");
    EXPECT_EQ(program.Wait(10s), 1);
    EXPECT_NE(ReadFile(dir / "err").find("address already in use"), std::string::npos)
        << ReadFile(dir / "err");
    ::close(listener);
}

TEST(Headless, BadOptionsAreRejected) {
    TTempDir dir;
    for (std::vector<std::string> args : {std::vector<std::string>{"--bullseye-north", "48:0:0"},
                                          {"--lcd", "printer"},
                                          {"--port", "0", "-zumtax"}}) {
        args.insert(args.begin(), Binary("tavolir"));
        TProcess program(args, dir / "err");
        EXPECT_EQ(program.Wait(10s), 2) << args[1];
        EXPECT_FALSE(ReadFile(dir / "err").empty());
    }
}

} // namespace
} // namespace tavolir::test
