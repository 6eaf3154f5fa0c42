// The record output under failing writes, and the event loop under a handler
// that throws.
#include "app/headless/record_output.hpp"
#include "app/headless/run_loop.hpp"
#include "support/process.hpp"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <future>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

namespace tavolir::test {
namespace {

using namespace std::chrono_literals;

// Each pixel byte carries the frame's number, so one byte is enough to recognise a frame and two
// different bytes inside one show a tear.
TLcdFrame Numbered(std::uint8_t n) {
    TLcdFrame frame{};
    frame.fill(n);
    return frame;
}

// The frames a record file holds, by their number; a size that is not a whole
// number of frames shows as -1 at the end.
std::vector<int> Recorded(const std::string& path) {
    std::string data = ReadFile(path);
    std::vector<int> numbers;
    // The bound leaves out a cut-off last frame: of two and a half frames, the first two give a
    // number and the half is left to the size check below. Only the first byte of a frame is
    // looked at.
    for (std::size_t at = 0; at + LcdPixelCount <= data.size(); at += LcdPixelCount)
        numbers.push_back(static_cast<unsigned char>(data[at]));
    if (data.size() % LcdPixelCount) numbers.push_back(-1);
    return numbers;
}

// A file that takes every frame at once gets each before Frame returns: the
// writer thread is not woken for it.
TEST(RecordOutput, AFileThatKeepsUpHasEachFrameWhenFrameReturns) {
    TTempDir dir;
    TRecordOutput record(dir / "frames.bin");
    for (std::uint8_t n = 1; n <= 3; ++n) {
        record.Frame(Numbered(n));
        ASSERT_EQ(Recorded(dir / "frames.bin").size(), n);
    }
    EXPECT_EQ(Recorded(dir / "frames.bin"), (std::vector<int>{1, 2, 3}));
}

TEST(RecordOutput, AFrameCutShortIsTakenBackAndRecordingResumes) {
    TTempDir dir;
    std::vector<std::string> reports;
    TRecordOutput record(dir / "frames.bin", [&](const std::string& m) { reports.push_back(m); });
    // A file size limit two and a half frames on: the third frame's write is
    // cut short, the fourth fails (EFBIG) as a full disk would (ENOSPC).
    struct TFileLimit {
        TFileLimit() {
            getrlimit(RLIMIT_FSIZE, &Saved);
            // Going over the limit raises SIGXFSZ, whose default action would end the test
            // process; ignored, the write fails with EFBIG instead. So this comes before the limit
            // is lowered.
            Previous = std::signal(SIGXFSZ, SIG_IGN);
            rlimit small = Saved;
            // Multiplied before it is divided: 5 / 2 on its own is 2, and the limit would fall on
            // a frame boundary. Only the soft limit moves, so it can be raised again without
            // privileges.
            small.rlim_cur = LcdPixelCount * 5 / 2;
            setrlimit(RLIMIT_FSIZE, &small);
        }
        // Also covers an ASSERT that leaves the test early, so the limit does not stay on for
        // later tests. After a Lift by hand it sets the same saved values again.
        ~TFileLimit() { Lift(); }
        void Lift() {
            setrlimit(RLIMIT_FSIZE, &Saved);
            std::signal(SIGXFSZ, Previous);
        }
        rlimit Saved{};
        void (*Previous)(int) = nullptr;
    } limit;
    for (std::uint8_t n : {1, 2, 3, 4}) {
        record.Frame(Numbered(n));
        // Waiting for each frame before handing over the next keeps a frame from being skipped, so
        // frames 3 and 4 both meet the limit, in that order.
        ASSERT_TRUE(record.Flush(5s));
    }
    EXPECT_EQ(Recorded(dir / "frames.bin"), (std::vector<int>{1, 2}));
    limit.Lift();
    record.Frame(Numbered(5));
    ASSERT_TRUE(record.Flush(5s));
    // Frame 5 follows frame 2 directly. With half of frame 3 left in the file this would read 1,
    // 2, 3, -1.
    EXPECT_EQ(Recorded(dir / "frames.bin"), (std::vector<int>{1, 2, 5}));
    ASSERT_EQ(reports.size(), 1u) << "the first error of a kind, once";
    EXPECT_NE(
        reports[0].find("record:" + dir / "frames.bin" + ": cannot write a frame (File too large)"),
        std::string::npos)
        << reports[0];
}

TEST(RecordOutput, AFullDeviceSaysSoOnce) {
    std::vector<std::string> reports;
    TRecordOutput record("/dev/full", [&](const std::string& m) { reports.push_back(m); });
    for (std::uint8_t n : {1, 2, 3}) {
        record.Frame(Numbered(n));
        // True although nothing could be written: Flush tells that no frame is waiting any more,
        // not that the frames reached the file.
        ASSERT_TRUE(record.Flush(5s));
    }
    // A full device may have room again, so the recording stays on; a reader that has gone ends
    // it, as the next test shows.
    EXPECT_TRUE(record.Recording());
    EXPECT_EQ(reports, std::vector<std::string>{
                           "record:/dev/full: cannot write a frame (No space left on device); "
                           "frames are dropped until writing works again"});
}

TEST(RecordOutput, AFifoWhoseReaderHasGoneEndsTheRecording) {
    TTempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    auto previous = std::signal(SIGPIPE, SIG_IGN); // as the program does
    // Opened without blocking, since a plain open for reading would wait for a writer, and the
    // writer is only created further down on this same thread.
    int reader = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::vector<std::string> reports;
    TRecordOutput record(dir / "fifo", [&](const std::string& m) { reports.push_back(m); });
    record.Frame(Numbered(1));
    ASSERT_TRUE(record.Flush(5s));
    std::string got(LcdPixelCount, '\0');
    EXPECT_EQ(::read(reader, got.data(), got.size()), LcdPixelCount);
    ::close(reader);
    record.Frame(Numbered(2));
    ASSERT_TRUE(record.Flush(5s));
    // By now the recording has ended: a further frame still leaves nothing to wait for and adds no
    // second report.
    record.Frame(Numbered(3));
    ASSERT_TRUE(record.Flush(5s));
    std::signal(SIGPIPE, previous);
    EXPECT_FALSE(record.Recording());
    EXPECT_EQ(reports, std::vector<std::string>{"record:" + dir / "fifo" +
                                                ": the reader has gone; recording ends"});
}

// What a FIFO's reader gets once it reads again.
std::string ReadAvailable(int reader) {
    std::string data;
    char buffer[65536];
    // Ends at 0 when no writer is left, or at -1 when the pipe is empty for the moment. The reader
    // must be non-blocking, or this would hang while the output is still open.
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;)
        data.append(buffer, static_cast<std::size_t>(n));
    return data;
}

// Frames by number; -1 for a torn one.
std::vector<int> Frames(const std::string& data) {
    std::vector<int> numbers;
    for (std::size_t at = 0; at < data.size(); at += LcdPixelCount) {
        // Torn means too few bytes left for a frame, or a byte unlike the frame's first one before
        // the frame ends. If the rest of the data is all alike the search gives npos, which lies
        // beyond any frame's end.
        if (data.size() - at < LcdPixelCount ||
            data.find_first_not_of(data[at], at) < at + LcdPixelCount) {
            numbers.push_back(-1);
            // After a tear the frame boundaries are no longer known, so later numbers would mean
            // nothing.
            break;
        }
        numbers.push_back(static_cast<unsigned char>(data[at]));
    }
    return numbers;
}

TEST(RecordOutput, AFifoWhoseReaderStallsNeverHoldsUpTheCallerAndGetsWholeFrames) {
    TTempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    int reader = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::vector<std::string> reports;
    auto record = std::make_unique<TRecordOutput>(
        dir / "fifo", [&](const std::string& m) { reports.push_back(m); });
    // The reader takes nothing while 200 frames come (the pipe holds about
    // nine): handing them over must never wait for it.
    auto handing = std::async(std::launch::async, [&] {
        for (int n = 1; n <= 200; ++n) {
            record->Frame(Numbered(static_cast<std::uint8_t>(n)));
            std::this_thread::sleep_for(1ms);
        }
    });
    if (handing.wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "the caller was held up";
        // The future from std::async waits for its thread when destroyed, so returning at once
        // would hang too. Draining the pipe lets a blocked caller finish first.
        while (handing.wait_for(10ms) != std::future_status::ready)
            ReadAvailable(reader);
        return;
    }
    EXPECT_FALSE(record->Flush(100ms)) << "the writer waits for room";
    // Of 200 frames about nine fit in the pipe and few more can be in hand, which leaves the count
    // well above 150.
    EXPECT_GT(record->Skipped(), 150u);
    // Reading again: whole frames, the last of them the latest one.
    std::string data = ReadAvailable(reader);
    // The first read made room, so the writer can finish what it holds; the second read fetches
    // what arrived in between.
    ASSERT_TRUE(record->Flush(5s));
    data += ReadAvailable(reader);
    const std::vector<int> got = Frames(data);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(std::count(got.begin(), got.end(), -1), 0) << "a frame arrived torn";
    // Skipping may leave gaps but must not change the order. Numbers up to 200 fit in a byte, so
    // they do not wrap.
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
    EXPECT_EQ(got.back(), 200);
    ASSERT_EQ(reports.size(), 1u) << "skipping is said once";
    EXPECT_EQ(reports[0], "record:" + dir / "fifo" +
                              ": the file does not take frames as fast as they come; frames are "
                              "skipped, the latest is written when it can be");
    // Stalled again at the end of the program: the output lets go at once.
    for (int n = 1; n <= 20; ++n)
        record->Frame(Numbered(static_cast<std::uint8_t>(n)));
    // Destroyed on another thread, so that a destructor stuck on the full pipe shows as a timeout
    // here.
    auto ending = std::async(std::launch::async, [&] { record.reset(); });
    EXPECT_EQ(ending.wait_for(10s), std::future_status::ready) << "the end waited for the reader";
    ::close(reader);
}

TEST(RecordOutput, AFifoWithoutAReaderWaitsForOneWithoutHoldingAnythingUp) {
    TTempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::vector<std::string> reports;
    std::unique_ptr<TRecordOutput> record;
    auto building = std::async(std::launch::async, [&] {
        record = std::make_unique<TRecordOutput>(
            dir / "fifo", [&](const std::string& m) { reports.push_back(m); });
    });
    if (building.wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "opening waited for a reader";
        int reader = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
        building.wait();
        ::close(reader);
        return;
    }
    // Frames while nobody reads: none is skipped, the latest waits.
    for (int n = 1; n <= 30; ++n)
        record->Frame(Numbered(static_cast<std::uint8_t>(n)));
    EXPECT_EQ(reports, std::vector<std::string>{"record:" + dir / "fifo" +
                                                ": waiting for a reader on " + dir / "fifo"});
    int reader = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    pollfd ready{reader, POLLIN, 0};
    EXPECT_EQ(::poll(&ready, 1, 10000), 1) << "the reader got nothing";
    ASSERT_TRUE(record->Flush(5s));
    record->Frame(Numbered(31));
    ASSERT_TRUE(record->Flush(5s));
    EXPECT_EQ(Frames(ReadAvailable(reader)), (std::vector<int>{30, 31}));
    EXPECT_EQ(reports.size(), 1u) << reports.back();
    ::close(reader);
    // No reader again and none to come: the end never waits.
    TRecordOutput waiting(dir / "fifo", [](const std::string&) {});
    waiting.Frame(Numbered(1));
}

TEST(RunLoop, AHandlerThatThrowsIsReportedAndTheLoopRunsOn) {
    boost::asio::io_context io;
    std::vector<std::string> events;
    boost::asio::post(io, [] { throw std::runtime_error("Floating point overflow"); });
    boost::asio::post(io, [&] { events.push_back("next handler"); });
    // Not a std::exception, so there is no what() to report and the text is "unknown error".
    boost::asio::post(io, [] { throw 42; });
    boost::asio::post(io, [&] { events.push_back("last handler"); });
    // An exception leaves io_context::run, so the handlers queued behind it run only if the loop
    // is entered again. The call returns once the queue is empty.
    RunReportingErrors(io, [&](const std::string& m) { events.push_back("report: " + m); });
    EXPECT_EQ(events, (std::vector<std::string>{"report: Floating point overflow", "next handler",
                                                "report: unknown error", "last handler"}));
}

} // namespace
} // namespace tavolir::test
