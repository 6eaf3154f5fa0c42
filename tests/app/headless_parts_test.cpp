// The headless program's outputs and key sources, on an io_context of the test's.
#include "app/headless/key_lines.hpp"
#include "app/headless/key_source.hpp"
#include "app/headless/lcd_output.hpp"
#include "support/headless_fixture.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <malloc.h>
#include <sys/stat.h>

namespace tavolir::test {
namespace {

using namespace std::chrono_literals;

class HeadlessPartsTest : public THeadlessFixture {
  protected:
    TTempDir Dir;
};

TEST_F(HeadlessPartsTest, AFileIsPlayedInOrderSoftKeysPressedThenReleased) {
    // Blank lines, spaces, case and a last line without its newline are all
    // fine; an unknown name is skipped.
    std::ofstream(Dir / "keys") << "A\n\n  next \nbogus\r\nb\r\nPLAYPAUSE\nD";
    auto source = MakeKeySource(Dir / "keys", Context);
    source->Start();
    RunUntilMasks(6);
    Io.restart();
    Io.run_for(50ms);
    EXPECT_EQ(Masks, (std::vector<std::uint32_t>{1, 0, 2, 0, 8, 0}));
    EXPECT_TRUE(Latch.WasPressedSinceLastQuery(VkMediaNextTrack));
    EXPECT_TRUE(Latch.WasPressedSinceLastQuery(VkMediaPlayPause));
    EXPECT_FALSE(Latch.WasPressedSinceLastQuery(VkMediaStop));
}

TEST_F(HeadlessPartsTest, AFifoOutlivesItsWriters) {
    ASSERT_EQ(::mkfifo((Dir / "keys").c_str(), 0600), 0);
    auto source = MakeKeySource(Dir / "keys", Context);
    // Started before the first writer, because opening a FIFO for writing blocks until someone has
    // it open for reading.
    source->Start();
    // The temporary stream closes at the end of this statement, so the source sees its first
    // writer leave.
    std::ofstream(Dir / "keys") << "C\n";
    RunUntilMasks(2);
    EXPECT_EQ(Masks, (std::vector<std::uint32_t>{4, 0}));
    // The first writer has gone; a second one is still heard, line by line.
    {
        std::ofstream keys(Dir / "keys");
        // The flush sends the letter without its newline; without it the byte would stay in the
        // stream's buffer and the check below would pass for the wrong reason.
        keys << "B" << std::flush;
        Io.restart();
        Io.run_for(50ms);
        EXPECT_EQ(Masks.size(), 2u) << "half a line waits for its end";
        keys << "\n" << std::flush;
        // The writer is still open here, so it is the newline that completes the key and not the
        // end of the writer.
        RunUntilMasks(4);
    }
    EXPECT_EQ(Masks, (std::vector<std::uint32_t>{4, 0, 2, 0}));
}

// Heap in use by this process.
std::size_t HeapInUse() {
    return mallinfo2().uordblks;
}

TEST_F(HeadlessPartsTest, ALineWithoutEndHoldsNoMoreThanAKeyNameNeeds) {
    // 192 KB without a newline, as /dev/zero or a writer of A's gives them,
    // then the line's end and a key. (Taken in slowly: what is no key is read
    // at a key's pace.)
    std::ofstream(Dir / "keys") << std::string(192 * 1024, 'A') << "\nC\n";
    std::vector<std::string> reports;
    TKeyLines source(Dir / "keys", Context, [&](const std::string& m) { reports.push_back(m); });
    const std::size_t before = HeapInUse();
    std::size_t most = before;
    source.Start();
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (Masks.size() < 2 && std::chrono::steady_clock::now() < end) {
        Io.restart();
        Io.run_for(5ms);
        most = std::max(most, HeapInUse());
    }
    EXPECT_LT(most - before, 16u * 1024) << "the line was kept";
    EXPECT_EQ(Masks, (std::vector<std::uint32_t>{4, 0})) << "the key after the long line";
    ASSERT_GE(reports.size(), 1u);
    EXPECT_EQ(reports[0], "a line in " + Dir / "keys" +
                              " is longer than 64 bytes (key names are a few letters): the rest "
                              "of it is dropped");
    // The 64 A's it kept are an unknown name.
    EXPECT_EQ(reports.size(), 2u);
}

TEST_F(HeadlessPartsTest, UnknownNamesAreShownPrintableAndCutThenOnlyCounted) {
    std::string garbage = "\x1b]0;owned\x07\x1b[2J" + std::string(40, 'x') + "\n";
    std::string keys = garbage;
    for (int i = 0; i < 50; ++i)
        keys += "nope\n";
    std::ofstream(Dir / "keys") << keys << "D\n";
    std::vector<std::string> reports;
    TKeyLines source(Dir / "keys", Context, [&](const std::string& m) { reports.push_back(m); });
    source.Start();
    RunUntilMasks(2);
    Io.restart();
    Io.run_for(50ms);
    EXPECT_EQ(Masks, (std::vector<std::uint32_t>{8, 0}));
    // The file's end says the count at once; a FIFO's flood says it every ten seconds.
    EXPECT_EQ(reports,
              (std::vector<std::string>{
                  "unknown key name '\\x1B]0;owned\\x07\\x1B[2Jxxxxxxxxxxxxxxxxxx...' in " +
                      Dir / "keys" + " (A, B, C, D, next, previous, playpause or stop)",
                  "50 more unknown key names in " + Dir / "keys" + " (not shown)"}));
}

TEST_F(HeadlessPartsTest, PathsThatCannotBeReadFailWhenBuilt) {
    // Dir / "" names the folder itself. Linux opens a folder for reading without complaint and
    // only the read fails, so the two cases fail at different steps and both must be noticed while
    // the source is built.
    const struct {
        std::string Path;
        std::string Message;
    } cases[] = {
        {Dir / "missing", "cannot open " + Dir / "missing" + ": No such file or directory"},
        {Dir / "", "cannot read " + Dir / "" + ": Is a directory"},
    };
    for (const auto& c : cases) {
        try {
            MakeKeySource(c.Path, Context);
            ADD_FAILURE() << c.Path;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.Message);
        }
    }
}

TEST_F(HeadlessPartsTest, LcdOutputsFromTheirText) {
    EXPECT_EQ(MakeLcdOutput("none", Context), nullptr);
    EXPECT_NE(MakeLcdOutput("terminal", Context), nullptr);
    for (std::string text : {"printer", "record:", "record", "Terminal", "none:"}) {
        try {
            MakeLcdOutput(text, Context);
            ADD_FAILURE() << text;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), text.starts_with("record")
                                    ? "--lcd record:PATH needs the path to record to, as in --lcd "
                                      "record:frames.bin"
                                    : "unknown LCD output '" + text +
                                          "' (terminal[:blocks|:braille], web[:ADDRESS][:PORT], "
                                          "record:PATH, g15daemon[:HOST:PORT] or none)");
        }
    }
    EXPECT_THROW(MakeLcdOutput("record:" + Dir / "no/such/folder", Context), std::runtime_error);
}

TEST_F(HeadlessPartsTest, TerminalAndBrowserOutputsFromTheirText) {
    for (const char* text : {"terminal:blocks", "terminal:braille", "web:127.0.0.1:0"})
        EXPECT_NE(MakeLcdOutput(text, Context), nullptr) << text;
    for (const char* text : {"terminal:wide", "webby"})
        EXPECT_THROW(MakeLcdOutput(text, Context), std::invalid_argument) << text;
    // Here the form is right but the host is a name, so the message says what is wrong with the
    // address in place of listing the outputs.
    try {
        MakeLcdOutput("web:example.org", Context);
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "--lcd web:example.org: 'example.org' is not an IP address");
    }
    // A taken port stops the program before it starts, naming the address.
    auto first = MakeLcdOutput("web:127.0.0.1:0", Context);
    std::string url = first->Address();
    std::string port = url.substr(url.rfind(':') + 1, url.size() - url.rfind(':') - 2);
    try {
        MakeLcdOutput("web:127.0.0.1:" + port, Context);
        ADD_FAILURE() << url;
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot serve the browser view on 127.0.0.1:" + port +
                                             ": Address already in use");
    }
}

TEST_F(HeadlessPartsTest, TheRecordAppendsEveryFrameWhole) {
    // The file already holds one blank frame, so a record that truncated it would end up with two
    // frames and not three.
    std::ofstream(Dir / "frames.bin") << std::string(LcdPixelCount, '\0');
    TLcdFrame lit{};
    lit[0] = 128;
    lit[LcdPixelCount - 1] = 128;
    {
        // The inner block destroys the record before the file is read, so nothing can still be
        // waiting in a buffer. First and last pixel are lit, which makes a frame that is cut short
        // or shifted visible. The expected size is 3 x 6,880 = 20,640 bytes.
        auto record = MakeLcdOutput("record:" + Dir / "frames.bin", Context);
        record->Frame(lit);
        record->Frame(lit);
    }
    std::string data = ReadFile(Dir / "frames.bin");
    ASSERT_EQ(data.size(), 3 * LcdPixelCount);
    EXPECT_EQ(data.substr(LcdPixelCount, LcdPixelCount),
              std::string(reinterpret_cast<const char*>(lit.data()), LcdPixelCount));
    EXPECT_EQ(data.substr(2 * LcdPixelCount), data.substr(LcdPixelCount, LcdPixelCount));
}

} // namespace
} // namespace tavolir::test
