/*
 * Feeds raw kernel input records through a pipe or a FIFO and checks which media keys end up
 * latched. The fixture's tests write bytes to a pipe, run the loop for a moment and then query the
 * latch that the reader's key callback fills. The other two tests point TEvdevMediaKeys at a
 * temporary directory, with a FIFO in place of a device, and also compare the lines it reports.
 * The loop advances only when a test runs it, so a key is checked after a write and a run.
 */
#include "lcd/device/key_state.hpp"
#include "platform/posix/evdev_media_keys.hpp"
#include "platform/posix/input_event_reader.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tavolir {
namespace {

using namespace std::chrono_literals;

// Value-initialising leaves the timestamp zero. The struct's bytes are copied as they lie in
// memory, the form in which the kernel hands out records; on 64-bit Linux one record is 24 bytes.
std::string Event(std::uint16_t type, std::uint16_t code, std::int32_t value) {
    input_event event{};
    event.type = type;
    event.code = code;
    event.value = value;
    return std::string(reinterpret_cast<const char*>(&event), sizeof event);
}

// Ends the key with a SYN_REPORT, as a real device ends each group of changes. The value is 1 for
// down, 0 for up and 2 for auto-repeat.
std::string Key(std::uint16_t code, std::int32_t value) {
    return Event(EV_KEY, code, value) + Event(EV_SYN, SYN_REPORT, 0);
}

class InputEventReaderTest : public ::testing::Test {
  protected:
    // The pipe stands in for a device: its non-blocking read end goes to the reader, and the
    // fixture itself closes only the write end.
    InputEventReaderTest() {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
        Write = fds[1];
        Reader = std::make_unique<TInputEventReader>(
            Io, fds[0],
            [this](std::uint16_t code) {
                // Only codes that map to a media key reach the latch.
                if (auto key = MediaKeyFromInputCode(code)) Latch.Press(*key);
                Codes.push_back(code);
            },
            [this](const std::string& why) { Ends.push_back(why); });
    }
    // A test that has closed the write end itself sets it to -1, so the descriptor is not closed
    // twice.
    ~InputEventReaderTest() override {
        if (Write >= 0) ::close(Write);
    }
    void Send(const std::string& bytes) {
        ASSERT_EQ(::write(Write, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // restart() clears the stopped state left by a run that ended for lack of work; without it the
    // next run would return at once. The 30 ms bound ends the run while the reader still waits for
    // input.
    void Run() {
        Io.restart();
        Io.run_for(30ms);
    }
    // The virtual keys latched, in the media poll's order, used up.
    std::vector<std::uint32_t> Latched() {
        std::vector<std::uint32_t> keys;
        // Asking clears the latch for that key, and all four are asked each time, so no press
        // carries over into the next check.
        for (auto key : {VkMediaPrevTrack, VkMediaNextTrack, VkMediaPlayPause, VkMediaStop})
            if (Latch.WasPressedSinceLastQuery(key)) keys.push_back(key);
        return keys;
    }

    // The loop and the latch are declared before the reader, so they are built first and destroyed
    // after it.
    boost::asio::io_context Io;
    TKeyLatch Latch;
    int Write = -1;
    std::unique_ptr<TInputEventReader> Reader;
    std::vector<std::uint16_t> Codes;
    std::vector<std::string> Ends;
};

TEST_F(InputEventReaderTest, EachMediaKeyDownLatchesItsKeyAndNothingElseDoes) {
    const std::pair<std::uint16_t, std::uint32_t> cases[] = {{KEY_PREVIOUSSONG, VkMediaPrevTrack},
                                                             {KEY_NEXTSONG, VkMediaNextTrack},
                                                             {KEY_PLAYPAUSE, VkMediaPlayPause},
                                                             {KEY_STOPCD, VkMediaStop}};
    for (auto [code, key] : cases) {
        Send(Key(code, 1));
        Run();
        EXPECT_EQ(Latched(), std::vector<std::uint32_t>{key}) << "code " << code;
        // Release and auto-repeat latch nothing.
        Send(Key(code, 2) + Key(code, 0));
        Run();
        EXPECT_TRUE(Latched().empty()) << "code " << code;
    }
    // Other keys, and a media key's code under another event type, are ignored.
    Send(Key(KEY_A, 1) + Key(KEY_VOLUMEUP, 1) + Key(KEY_PLAYCD, 1) +
         Event(EV_MSC, KEY_NEXTSONG, 1));
    // KEY_PLAYCD counts as another key here: play/pause latches on KEY_PLAYPAUSE.
    Run();
    EXPECT_TRUE(Latched().empty());
    EXPECT_TRUE(Ends.empty());
}

TEST_F(InputEventReaderTest, RecordsSplitAcrossReadsAndADeviceThatVanishesMidRecord) {
    // On 64-bit Linux this is 96 bytes, 48 for each key. The cut at 10 falls inside the first
    // timestamp; the next piece is bytes 10 to 57, of which 38 finish Next and 10 begin Stop.
    std::string both = Key(KEY_NEXTSONG, 1) + Key(KEY_STOPCD, 1);
    Send(both.substr(0, 10));
    Run();
    EXPECT_TRUE(Latched().empty());
    Send(both.substr(10, 48)); // Next whole, 10 bytes of Stop's key record
    Run();
    EXPECT_EQ(Latched(), std::vector<std::uint32_t>{VkMediaNextTrack});
    // The rest of the Stop record never comes: the device is gone.
    ::close(Write);
    Write = -1;
    Run();
    EXPECT_TRUE(Latched().empty());
    // Closing the only write end gives the reader end of file: the 10 leftover bytes yield no key,
    // and the end is told exactly once.
    ASSERT_EQ(Ends.size(), 1u);
    EXPECT_EQ(Ends[0], "end of input");
}

TEST(EvdevMediaKeys, NoUsableDeviceIsToldOnceWithItsCause) {
    char pattern[] = "/tmp/tavolir-input-XXXXXX";
    // mkdtemp writes the final name into the array it is given, so the pattern cannot be a string
    // literal.
    std::string dir = ::mkdtemp(pattern);
    boost::asio::io_context io;
    TKeyLatch latch;
    std::vector<std::string> lines;
    auto report = [&](const std::string& line) { lines.push_back(line); };
    auto press = [&](std::uint32_t key) { latch.Press(key); };
    {
        TEvdevMediaKeys keys(io, press, {dir, ""}, report);
        keys.Start();
        // The line is there as soon as Start() returns, before the loop has run.
        EXPECT_EQ(lines, std::vector<std::string>{"no input devices in " + dir +
                                                  "; media keys off until one appears"});
        // A node that is no input device appears: looked at, told once.
        ::close(::open((dir + "/event7").c_str(), O_CREAT | O_WRONLY, 0644));
        io.run_for(100ms);
        EXPECT_EQ(keys.DeviceCount(), 0u);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1], "no input device in " + dir +
                                " reports the media keys; media keys off until one appears");
    }
    // A named FIFO of input events is read as a device.
    std::string fifo = dir + "/keys";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // On Linux O_RDWR opens a FIFO at once; a blocking O_WRONLY open would wait for a reader, and
    // none exists yet.
    int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    lines.clear();
    {
        TEvdevMediaKeys keys(io, press, {dir, fifo}, report);
        keys.Start();
        EXPECT_EQ(keys.DeviceCount(), 1u);
        std::string record = Key(KEY_PLAYPAUSE, 1);
        ASSERT_EQ(::write(writer, record.data(), record.size()),
                  static_cast<ssize_t>(record.size()));
        io.restart();
        io.run_for(50ms);
        EXPECT_TRUE(latch.WasPressedSinceLastQuery(VkMediaPlayPause));
    }
    ::close(writer);
    // Opening the FIFO may have added a line of its own, which would upset the count below.
    lines.clear();
    {
        TEvdevMediaKeys keys(io, press, {dir, dir + "/missing"}, report);
        keys.Start();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "cannot open " + dir + "/missing: No such file or directory");
    }
    std::system(("rm -rf " + dir).c_str());
}

TEST(EvdevMediaKeys, AFifoIsReadAcrossWritersAndBeforeTheFirst) {
    char pattern[] = "/tmp/tavolir-input-XXXXXX";
    std::string dir = ::mkdtemp(pattern);
    std::string fifo = dir + "/keys";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    boost::asio::io_context io;
    TKeyLatch latch;
    std::vector<std::string> lines;
    {
        TEvdevMediaKeys keys(
            io, [&](std::uint32_t key) { latch.Press(key); }, {dir, fifo},
            [&](const std::string& line) { lines.push_back(line); });
        keys.Start(); // no writer yet
        io.run_for(50ms);
        // One writer after another, each with one key, as a script run twice.
        for (auto [code, key] :
             {std::pair{KEY_NEXTSONG, VkMediaNextTrack}, std::pair{KEY_STOPCD, VkMediaStop}}) {
            // A non-blocking open for writing fails with ENXIO when nobody has the FIFO open for
            // reading. Success in the second round therefore shows that the reader kept its end
            // open after the first writer left.
            int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(writer, 0) << "a writer cannot open the FIFO: " << std::strerror(errno);
            std::string record = Key(code, 1);
            ASSERT_EQ(::write(writer, record.data(), record.size()),
                      static_cast<ssize_t>(record.size()));
            ::close(writer);
            // The writer has already closed, so the record and the hang-up are both waiting when
            // the loop runs; the key must still come through.
            io.restart();
            io.run_for(50ms);
            EXPECT_TRUE(latch.WasPressedSinceLastQuery(key)) << code;
        }
        EXPECT_EQ(keys.DeviceCount(), 1u);
    }
    // Writers coming and going add no lines: the opening is the only thing told.
    EXPECT_EQ(lines, std::vector<std::string>{"media keys from " + fifo});
    std::system(("rm -rf " + dir).c_str());
}

} // namespace
} // namespace tavolir
