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
#include <pty.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

// Starts the built program as a child, sends it samples over TCP and keys through a FIFO, a file
// or a pseudo-terminal, and reads back the frames it records to a file. The expected pictures come
// from tavolir-render, run on the same samples, and the two are compared as text. The child works
// at its own pace, so tests poll the record: they wait for the three frames of the start, keep
// that count as a base, and then expect an exact number of frames for each action. Most checks
// depend on that base being taken before the first sample or key is sent.
extern char** environ;

namespace tavolir::test {
namespace {

using namespace std::chrono_literals;

// A plain blocking client on the loopback address. The constructor does not fail a test by itself;
// Connected tells whether the program accepted the connection.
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
        // MSG_NOSIGNAL turns a connection closed by the program into a failed assertion; without
        // it SIGPIPE would end the whole test run. A short send fails too.
        ASSERT_EQ(::send(FFd, text.data(), text.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(text.size()));
    }
    void Close() {
        if (FFd >= 0) ::close(FFd);
        // Marks the descriptor as closed, so the destructor does not close the same number again
        // after a test has called Close().
        FFd = -1;
    }
    bool Connected = false;

  private:
    int FFd = -1;
};

std::vector<TLcdFrame> Frames(const std::string& path) {
    std::string data = ReadFile(path);
    // The record is plain frames of LcdPixelCount bytes, one after another. The division drops a
    // frame that is still being written: two and a half frames give two.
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
        // On a timeout it returns what there is and reports no failure, so callers check the size
        // themselves. Their exact comparisons catch missing frames and also surplus ones already
        // recorded.
        if (frames.size() >= count || std::chrono::steady_clock::now() > end) return frames;
        std::this_thread::sleep_for(20ms);
    }
}

std::string Render(const std::string& samplesPath, const std::vector<std::string>& options,
                   const TTempDir& dir) {
    std::vector<std::string> args{Binary("tavolir-render"), samplesPath};
    args.insert(args.end(), options.begin(), options.end());
    TProcess render(args, dir / "render.err", "/dev/null", dir / "render.txt");
    // The wait makes sure render.txt is complete before it is read. A failed run is reported here,
    // but the text is still returned and compared.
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
        // Port 0 lets the system pick a free port, so the real number has to be learned from what
        // the program writes to its error file.
        Program = std::make_unique<TProcess>(args, Dir / "tavolir.err");
        Port = LoopbackListeningPort(Dir / "tavolir.err");
        ASSERT_GT(Port, 0) << ReadFile(Dir / "tavolir.err");
    }
    void TearDown() override {
        // Null when a test stopped before Launch. Otherwise each test in this fixture also checks
        // that SIGTERM gives status 0, whatever the test did before.
        if (Program) {
            Program->Signal(SIGTERM);
            EXPECT_EQ(Program->Wait(5s), 0) << "SIGTERM ends it cleanly";
        }
    }
    // Declared before Program, so the process object is destroyed first and the folder with its
    // files after it.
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
        // Waits for this sample's frame before the next is sent, so that one send stands for one
        // frame.
        FramesAtLeast(Dir / "frames.bin", start + i + 1);
    }
    auto frames = Frames(Dir / "frames.bin");
    // Exactly one frame for each of the three samples. The renderer gets all three as well, not
    // just the last, so both sides have the same history behind the final picture.
    ASSERT_EQ(frames.size(), start + 3);
    EXPECT_EQ(FrameToText(frames.back()), Render(Dir / "samples.txt", {}, Dir));

    // Two failures: the failure grid is the last frame, sent twice.
    client.Send(samples[3]);
    frames = FramesAtLeast(Dir / "frames.bin", start + 5);
    // Three frames for the samples before and two for the failure grid.
    ASSERT_EQ(frames.size(), start + 5);
    std::ofstream(Dir / "samples.txt", std::ios::app) << samples[3] << "\n";
    EXPECT_EQ(FrameToText(frames.back()), Render(Dir / "samples.txt", {}, Dir));
    EXPECT_EQ(frames[start + 3], frames[start + 4]);

    // Closing the connection leaves the flight template.
    client.Close();
    frames = FramesAtLeast(Dir / "frames.bin", start + 6);
    ASSERT_EQ(frames.size(), start + 6);
    // An empty sample file makes the renderer draw the page as it is with no data.
    std::ofstream(Dir / "none.txt") << "";
    EXPECT_EQ(FrameToText(frames.back()), Render(Dir / "none.txt", {}, Dir));
}

TEST_F(HeadlessTest, KeysFromAFifoChangePages) {
    // The FIFO must exist before the program starts, because the program is given its path to
    // open.
    ASSERT_EQ(::mkfifo((Dir / "keys").c_str(), 0600), 0);
    Launch({"--keys-from", Dir / "keys"});
    std::size_t start = FramesAtLeast(Dir / "frames.bin", 3).size();
    {
        // Opening a FIFO for writing blocks until someone has it open for reading, so this line
        // waits for the program. The stream stays open for both writes, so the program sees no end
        // of file in between.
        std::ofstream keys(Dir / "keys");
        keys << "C\n" << std::flush; // failure page: drawn and sent twice (no client)
        auto frames = FramesAtLeast(Dir / "frames.bin", start + 2);
        ASSERT_EQ(frames.size(), start + 2);
        std::ofstream(Dir / "none.txt") << "";
        EXPECT_EQ(FrameToText(frames.back()),
                  Render(Dir / "none.txt", {"--page", "failures"}, Dir));
        keys << "B\nstop\n" << std::flush; // airfield page, then airfield 0
        frames = FramesAtLeast(Dir / "frames.bin", start + 4);
        // One frame for the page change and one for the airfield, after the failure page's two.
        ASSERT_EQ(frames.size(), start + 4);
        EXPECT_EQ(FrameToText(frames.back()),
                  Render(Dir / "none.txt", {"--page", "airfield", "--airfield", "0"}, Dir));
    }
}

TEST_F(HeadlessTest, EveryLineOfAKeysFileIsAPressOfItsOwnInOrder) {
    // Media keys written at once: each must still reach the media poll on its
    // own, in the file's order (stop before next, and next three times).
    std::ofstream(Dir / "keys") << "B\nstop\nnext\nnext\nnext\nprevious\n";
    Launch({"--keys-from", Dir / "keys"});
    std::ofstream(Dir / "none.txt") << "";
    // Stop selects airfield 0, three times next leads to 3, and previous back to 2. A lost or
    // merged press would end on another number.
    const std::string expected =
        Render(Dir / "none.txt", {"--page", "airfield", "--airfield", "2"}, Dir);
    // The last frame once no new one has come for half a second.
    std::size_t count = 0;
    std::string last;
    const auto end = std::chrono::steady_clock::now() + 10s;
    // Each growth of the record restarts the half second, and end stops the loop after 10 seconds
    // even if frames keep coming. Frames are not counted against a base here, because the keys
    // file may be read while the program is still starting.
    for (auto quiet = std::chrono::steady_clock::now();
         std::chrono::steady_clock::now() - quiet < 500ms &&
         std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(20ms);
        const auto frames = Frames(Dir / "frames.bin");
        if (frames.size() == count) continue;
        count = frames.size();
        last = FrameToText(frames.back());
        quiet = std::chrono::steady_clock::now();
    }
    EXPECT_EQ(last, expected);
}

TEST_F(HeadlessTest, SilenceResetsTheDisplayAfterAboutSixSeconds) {
    Launch();
    TClient client(Port);
    std::size_t start = FramesAtLeast(Dir / "frames.bin", 3).size();
    client.Send(Sample({{"flen=", "1"}}));
    // One failure is enough for the failure page, which is sent twice. Both frames must be in
    // before the clock starts, or the second would pass for the reset.
    ASSERT_EQ(FramesAtLeast(Dir / "frames.bin", start + 2).size(), start + 2);
    auto sent = std::chrono::steady_clock::now();
    // The client stays connected, so the next frame can come only from the silence, not from a
    // closed connection. The 9 second limit leaves room above the expected six.
    auto frames = FramesAtLeast(Dir / "frames.bin", start + 3, 9s);
    auto waited = std::chrono::steady_clock::now() - sent;
    ASSERT_EQ(frames.size(), start + 3);
    EXPECT_GT(waited, 5s);
    std::ofstream(Dir / "none.txt") << "";
    EXPECT_EQ(FrameToText(frames.back()), Render(Dir / "none.txt", {}, Dir));
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST_F(HeadlessTest, FailingRecordsSaySoOnceAndTavolirRunsOn) {
    // A full device, and a FIFO whose reader goes away (SIGPIPE must not end it).
    const std::string fifo = Dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reading end is opened first, and O_NONBLOCK lets that succeed with no writer yet.
    // O_CLOEXEC keeps the program from inheriting it: with a copy of its own, the FIFO would still
    // have a reader after the close below.
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // Launch adds the frames.bin record after these two, so the program writes to three records
    // and the working one shows whether it carries on.
    Launch({"--lcd", "record:/dev/full", "--lcd", "record:" + fifo});
    TClient client(Port);
    ASSERT_TRUE(client.Connected);
    std::size_t start = FramesAtLeast(Dir / "frames.bin", 3).size();
    client.Send(Sample({{"tki=", "5000"}}));
    FramesAtLeast(Dir / "frames.bin", start + 1);
    ::close(reader);
    for (int i = 1; i <= 3; ++i) {
        client.Send(Sample({{"tki=", std::to_string(5000 - i)}}));
        // Every frame now fails on both other records, yet this one must still grow by exactly one
        // per sample.
        EXPECT_EQ(FramesAtLeast(Dir / "frames.bin", start + 1 + i).size(), start + 1 + i);
    }
    std::string err = ReadFile(Dir / "tavolir.err");
    // /dev/full refuses every write with "No space left on device". At least seven frames have
    // been tried by now, the three of the start and four samples, but the message may appear only
    // once.
    EXPECT_EQ(Occurrences(err, "tavolir: record:/dev/full: cannot write a frame (No space left on "
                               "device); frames are dropped until writing works again\n"),
              1u)
        << err;
    EXPECT_EQ(
        Occurrences(err, "tavolir: record:" + fifo + ": the reader has gone; recording ends\n"), 1u)
        << err;
    // TearDown: SIGTERM still ends it with status 0 (not 141 from SIGPIPE).
}

TEST(Headless, PortInUseStopsWithAMessage) {
    TTempDir dir;
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in address is still 0, so the system chooses one; getsockname then reads it back
    // for the command line. The listener stays open until the program has ended, or the port would
    // be free.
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

// The program with a pseudo-terminal as its standard input, as when started in a
// terminal window; standard output and error go to files.
class TOnTerminal {
  public:
    TOnTerminal(std::vector<std::string> args, const std::string& errPath,
                const std::string& outPath) {
        ::openpty(&Master, &Slave, nullptr, nullptr, nullptr);
        ::tcgetattr(Slave, &Before);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Sharing one open file matters because O_NONBLOCK belongs to the open file, not the
        // descriptor. If the program left it set on its standard input, it would show on Slave
        // here.
        posix_spawn_file_actions_adddup2(&actions, Slave, 0); // the same open file
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        // The actions run in the order they were added, so the program's copies of both ends are
        // closed only after Slave has become its standard input.
        posix_spawn_file_actions_addclose(&actions, Master);
        posix_spawn_file_actions_addclose(&actions, Slave);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        // posix_spawn needs a null pointer at the end of the list. The other pointers lead into
        // args, which is a copy that lives until the constructor returns.
        argv.push_back(nullptr);
        // The path is used as given, with no search in PATH. On failure Pid is -1, which the
        // destructor and the signalling code below test for.
        if (posix_spawn(&Pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) Pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~TOnTerminal() {
        // After Wait() has collected the process its number may belong to another one, so it must
        // not be signalled again. Otherwise the process is killed and collected here, for instance
        // after a timeout.
        if (Pid > 0 && !Exited) {
            ::kill(Pid, SIGKILL);
            ::waitpid(Pid, nullptr, 0);
        }
        ::close(Master);
        ::close(Slave);
    }
    // What is written to Master arrives at the program as if typed on the terminal.
    void Type(const std::string& keys) {
        ASSERT_EQ(::write(Master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    int Wait(std::chrono::milliseconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(Pid, &status, WNOHANG) == Pid) {
                Exited = true;
                // A normal end gives the program's own status, and an end by signal 128 plus its
                // number: SIGTERM, 15, gives 143. The callers' expected 0 thus also rules out a
                // death by signal.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        // Still running at the limit. No exit status can be negative, so -1 is distinct.
        return -1;
    }
    // The terminal's line mode, echo and blocking reads as they were before.
    void ExpectTerminalAsItWas() {
        termios now{};
        ASSERT_EQ(::tcgetattr(Slave, &now), 0);
        EXPECT_EQ(now.c_lflag, Before.c_lflag);
        EXPECT_EQ(now.c_cc[VMIN], Before.c_cc[VMIN]);
        EXPECT_EQ(::fcntl(Slave, F_GETFL) & O_NONBLOCK, 0);
    }
    int Master = -1;
    int Slave = -1;
    pid_t Pid = -1;
    bool Exited = false;
    termios Before{};
};

// The terminal display is asked for as well, so the failed start must also leave the terminal's
// settings unchanged.
TEST(HeadlessInATerminal, AKeysPathThatCannotBeOpenedEndsWithAMessage) {
    TTempDir dir;
    TOnTerminal program({Binary("tavolir"), "--bind", "127.0.0.1", "--port", "0", "--lcd",
                         "terminal", "--keys-from", dir / "missing"},
                        dir / "err", dir / "out");
    EXPECT_EQ(program.Wait(10s), 1);
    // Compares the whole error output, so the message must be the only thing written there.
    EXPECT_EQ(ReadFile(dir / "err"),
              "tavolir: cannot open " + dir / "missing" + ": No such file or directory\n");
    program.ExpectTerminalAsItWas();
}

TEST(HeadlessInATerminal, KeysFromTheTerminalAndEveryWayOutRestoresIt) {
    for (const std::string end : {"q", "SIGTERM", "SIGINT", "port"}) {
        SCOPED_TRACE(end);
        TTempDir dir;
        std::vector<std::string> args{Binary("tavolir"),
                                      "--bind",
                                      "127.0.0.1",
                                      "--lcd",
                                      "terminal",
                                      "--lcd",
                                      "record:" + dir / "frames.bin"};
        int taken = -1;
        if (end == "port") {
            // Taken: the program ends after the terminal was set up.
            taken = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address);
            ::listen(taken, 1);
            socklen_t length = sizeof address;
            ::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
            args.insert(args.end(), {"--port", std::to_string(ntohs(address.sin_port))});
        } else {
            args.insert(args.end(), {"--port", "0"});
        }
        // Only this round turns media keys off; the q round needs them on.
        if (end == "SIGTERM") args.insert(args.end(), {"--media-keys", "none"});
        TOnTerminal program(args, dir / "err", dir / "out");
        if (end == "port") {
            EXPECT_EQ(program.Wait(10s), 1);
            ::close(taken);
        } else {
            // Also makes sure the program is up before keys are typed or signals sent.
            ASSERT_GT(LoopbackListeningPort(dir / "err"), 0) << ReadFile(dir / "err");
            std::size_t start = FramesAtLeast(dir / "frames.bin", 3).size();
            program.Type("3"); // soft key C: the failure page, sent twice
            auto frames = FramesAtLeast(dir / "frames.bin", start + 2);
            ASSERT_EQ(frames.size(), start + 2);
            std::ofstream(dir / "none.txt") << "";
            EXPECT_EQ(FrameToText(frames.back()),
                      Render(dir / "none.txt", {"--page", "failures"}, dir));
            if (end == "q") {
                // 2, s and n as the browser view's shortcuts: soft key B (the
                // airfield page), stop (airfield 0), next (airfield 1). Media keys
                // are read by a poll, so n waits until stop has been drawn.
                program.Type("2s");
                // Four frames past the base: two for the failure page, one for the airfield page
                // and one for airfield 0.
                frames = FramesAtLeast(dir / "frames.bin", start + 4);
                ASSERT_EQ(frames.size(), start + 4);
                EXPECT_EQ(FrameToText(frames.back()),
                          Render(dir / "none.txt", {"--page", "airfield", "--airfield", "0"}, dir));
                program.Type("n");
                frames = FramesAtLeast(dir / "frames.bin", start + 5);
                ASSERT_EQ(frames.size(), start + 5);
                EXPECT_EQ(FrameToText(frames.back()),
                          Render(dir / "none.txt", {"--page", "airfield", "--airfield", "1"}, dir));
                program.Type("q");
            } else if (program.Pid > 0) {
                if (end == "SIGTERM") {
                    // Media keys from none: the n between the airfield page and
                    // the flight page changes nothing.
                    program.Type("2n1");
                    frames = FramesAtLeast(dir / "frames.bin", start + 4);
                    // Only 2 and 1 may draw, one frame each. Had n selected an airfield, the
                    // flight page would differ from the one rendered without options.
                    ASSERT_EQ(frames.size(), start + 4);
                    EXPECT_EQ(FrameToText(frames.back()), Render(dir / "none.txt", {}, dir));
                }
                ::kill(program.Pid, end == "SIGTERM" ? SIGTERM : SIGINT);
            }
            EXPECT_EQ(program.Wait(5s), 0) << ReadFile(dir / "err");
        }
        std::string out = ReadFile(dir / "out");
        // 10 characters at the start and 7 at the end, so the two checks below cannot overlap and
        // substr cannot be given a position past the end.
        ASSERT_GE(out.size(), 17u);
        // Clears the screen and hides the cursor. The check also holds for the port round, where
        // the program ends early but has already set up the terminal.
        EXPECT_EQ(out.substr(0, 10), "\x1b[2J\x1b[?25l");
        EXPECT_EQ(out.substr(out.size() - 7), "\x1b[?25h\n") << "the cursor is shown again";
        program.ExpectTerminalAsItWas();
    }
}

} // namespace
} // namespace tavolir::test
