// Media keys from input events, end to end: the program reads Linux input
// event records from a FIFO named as its device, as it reads /dev/input.
#include "frame_output.hpp"
#include "support/process.hpp"
#include "support/record_file.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <linux/input.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tavolir::test {
namespace {

using namespace std::chrono_literals;

std::string KeyEvents(std::uint16_t code, std::int32_t value) {
    input_event events[2]{};
    events[0].type = EV_KEY;
    events[0].code = code;
    events[0].value = value;
    events[1].type = EV_SYN;
    events[1].code = SYN_REPORT;
    return std::string(reinterpret_cast<const char*>(events), sizeof events);
}

bool WaitForFrames(const std::string& path, std::size_t count) {
    auto end = std::chrono::steady_clock::now() + 5s;
    while (FrameCount(path) < count) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST(MediaKeys, InputEventsFromADeviceActAsTheMediaKeys) {
    TTempDir dir;
    ASSERT_EQ(::mkfifo((dir / "keys").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "input").c_str(), 0600), 0);
    // Held open for writing first, so the program finds a writer at once.
    int input = ::open((dir / "input").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(input, 0);
    TProcess program({Binary("tavolir"), "--bind", "127.0.0.1", "--port", "0", "--lcd",
                      "record:" + dir / "frames", "--keys-from", dir / "keys", "--media-keys",
                      "evdev:" + dir / "input"},
                     dir / "tavolir.err");
    ASSERT_TRUE(WaitForFrames(dir / "frames", 2)) << ReadFile(dir / "tavolir.err");
    {
        std::ofstream keys(dir / "keys");
        keys << "B\n" << std::flush; // the airfield page, where Stop and Next redraw
    }
    ASSERT_TRUE(WaitForFrames(dir / "frames", 3));
    std::this_thread::sleep_for(100ms);
    std::size_t start = FrameCount(dir / "frames");

    auto render = [&](const std::string& airfield) {
        std::ofstream(dir / "none.txt") << "";
        TProcess r({Binary("tavolir-render"), dir / "none.txt", "--page", "airfield", "--airfield",
                    airfield},
                   dir / "render.err", "/dev/null", dir / "render.txt");
        EXPECT_EQ(r.Wait(10s), 0);
        return ReadFile(dir / "render.txt");
    };
    // Stop pressed and released, with other keys around it: the first airfield, once.
    std::string events = KeyEvents(KEY_A, 1) + KeyEvents(KEY_STOPCD, 1) + KeyEvents(KEY_A, 0) +
                         KeyEvents(KEY_STOPCD, 0) + KeyEvents(KEY_VOLUMEUP, 1);
    ASSERT_EQ(::write(input, events.data(), events.size()), static_cast<ssize_t>(events.size()));
    ASSERT_TRUE(WaitForFrames(dir / "frames", start + 1)) << ReadFile(dir / "tavolir.err");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(FrameCount(dir / "frames"), start + 1);
    EXPECT_EQ(FrameToText(LastFrame(dir / "frames")), render("0"));
    // Next: the second airfield.
    events = KeyEvents(KEY_NEXTSONG, 1) + KeyEvents(KEY_NEXTSONG, 0);
    ASSERT_EQ(::write(input, events.data(), events.size()), static_cast<ssize_t>(events.size()));
    ASSERT_TRUE(WaitForFrames(dir / "frames", start + 2));
    EXPECT_EQ(FrameToText(LastFrame(dir / "frames")), render("1"));

    // The writer closes and another one comes, as a script run again: the FIFO
    // is read on, its keys act.
    ::close(input);
    std::this_thread::sleep_for(200ms);
    input = ::open((dir / "input").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(input, 0) << "the FIFO is no longer read";
    ASSERT_EQ(::write(input, events.data(), events.size()), static_cast<ssize_t>(events.size()));
    ASSERT_TRUE(WaitForFrames(dir / "frames", start + 3));
    EXPECT_EQ(FrameToText(LastFrame(dir / "frames")), render("2"));
    ::close(input);
    EXPECT_EQ(ReadFile(dir / "tavolir.err").find("went away"), std::string::npos)
        << ReadFile(dir / "tavolir.err");
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(5s), 0);
}

} // namespace
} // namespace tavolir::test
