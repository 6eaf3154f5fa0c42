// The record output under failing writes, and the event loop under a handler
// that throws.
#include "app/headless/record_output.hpp"
#include "app/headless/run_loop.hpp"
#include "support/process.hpp"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace tavolir::test {
namespace {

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
    for (std::size_t at = 0; at + LcdPixelCount <= data.size(); at += LcdPixelCount)
        numbers.push_back(static_cast<unsigned char>(data[at]));
    if (data.size() % LcdPixelCount) numbers.push_back(-1);
    return numbers;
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
            Previous = std::signal(SIGXFSZ, SIG_IGN);
            rlimit small = Saved;
            small.rlim_cur = LcdPixelCount * 5 / 2;
            setrlimit(RLIMIT_FSIZE, &small);
        }
        ~TFileLimit() { Lift(); }
        void Lift() {
            setrlimit(RLIMIT_FSIZE, &Saved);
            std::signal(SIGXFSZ, Previous);
        }
        rlimit Saved{};
        void (*Previous)(int) = nullptr;
    } limit;
    for (std::uint8_t n : {1, 2, 3, 4})
        record.Frame(Numbered(n));
    EXPECT_EQ(Recorded(dir / "frames.bin"), (std::vector<int>{1, 2}));
    limit.Lift();
    record.Frame(Numbered(5));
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
    for (std::uint8_t n : {1, 2, 3})
        record.Frame(Numbered(n));
    EXPECT_TRUE(record.Recording());
    EXPECT_EQ(reports, std::vector<std::string>{
                           "record:/dev/full: cannot write a frame (No space left on device); "
                           "frames are dropped until writing works again"});
}

TEST(RecordOutput, AFifoWhoseReaderHasGoneEndsTheRecording) {
    TTempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    auto previous = std::signal(SIGPIPE, SIG_IGN); // as the program does
    int reader = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::vector<std::string> reports;
    TRecordOutput record(dir / "fifo", [&](const std::string& m) { reports.push_back(m); });
    record.Frame(Numbered(1));
    std::string got(LcdPixelCount, '\0');
    EXPECT_EQ(::read(reader, got.data(), got.size()), LcdPixelCount);
    ::close(reader);
    record.Frame(Numbered(2));
    record.Frame(Numbered(3));
    std::signal(SIGPIPE, previous);
    EXPECT_FALSE(record.Recording());
    EXPECT_EQ(reports, std::vector<std::string>{"record:" + dir / "fifo" +
                                                ": the reader has gone; recording ends"});
}

TEST(RunLoop, AHandlerThatThrowsIsReportedAndTheLoopRunsOn) {
    boost::asio::io_context io;
    std::vector<std::string> events;
    boost::asio::post(io, [] { throw std::runtime_error("Floating point overflow"); });
    boost::asio::post(io, [&] { events.push_back("next handler"); });
    boost::asio::post(io, [] { throw 42; });
    boost::asio::post(io, [&] { events.push_back("last handler"); });
    RunReportingErrors(io, [&](const std::string& m) { events.push_back("report: " + m); });
    EXPECT_EQ(events, (std::vector<std::string>{"report: Floating point overflow", "next handler",
                                                "report: unknown error", "last handler"}));
}

} // namespace
} // namespace tavolir::test
