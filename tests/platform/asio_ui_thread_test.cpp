/*
 * Exercises TAsioUiThread's timers and posted work on a real io_context that the test thread pumps
 * by hand, so callbacks run only while a test is inside a run call. The callbacks store clock
 * readings, counts or a thread id in locals captured by reference. Elapsed times are compared with
 * lower bounds rather than exact values. The io_context is declared before the thread object and
 * the timer, so it is destroyed after both.
 */
#include "platform/asio/asio_ui_thread.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace tavolir::test {
namespace {

using namespace std::chrono_literals;

TEST(AsioUiThread, TimerTicksPeriodicallyAndRestartsWhenSwitchedOn) {
    boost::asio::io_context io;
    TAsioUiThread ui(io);
    auto timer = ui.CreateTimer();
    std::vector<std::chrono::steady_clock::time_point> ticks;
    timer->OnTimer = [&] { ticks.push_back(std::chrono::steady_clock::now()); };
    timer->SetInterval(30);
    auto start = std::chrono::steady_clock::now();
    timer->SetEnabled(true);
    // A busy machine may delay ticks, never bring them forward.
    auto runUntil = [&](std::size_t count) {
        // restart() clears the stopped state a previous run may have left; without it run_one_for
        // would return at once and the loop would spin until its deadline.
        io.restart();
        auto end = std::chrono::steady_clock::now() + 2s;
        while (ticks.size() < count && std::chrono::steady_clock::now() < end)
            io.run_one_for(50ms);
    };
    runUntil(3);
    ASSERT_EQ(ticks.size(), 3u);
    EXPECT_GE(ticks[0] - start, 29ms);
    // The third tick closes three periods of 30 ms, so 90 ms, less one millisecond of slack.
    EXPECT_GE(ticks[2] - start, 89ms);

    // Off then on: the period starts again from now.
    ticks.clear();
    timer->SetEnabled(false);
    timer->SetEnabled(true);
    // Read after the timer was enabled, so the measured gap can be slightly shorter than the
    // period; the 29 ms bound leaves a millisecond for that.
    auto restarted = std::chrono::steady_clock::now();
    runUntil(1);
    ASSERT_EQ(ticks.size(), 1u);
    EXPECT_GE(ticks.front() - restarted, 29ms);

    timer->SetEnabled(false);
    ticks.clear();
    io.restart();
    io.run_for(70ms);
    EXPECT_TRUE(ticks.empty());
}

// The watchdog's pattern: off and on again for every sample. Each restart moves
// the next tick a full period away from it, however the wait underneath is kept.
TEST(AsioUiThread, RestartsInQuickSuccessionPushTheTickBack) {
    boost::asio::io_context io;
    TAsioUiThread ui(io);
    auto timer = ui.CreateTimer();
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> ticks, restarts;
    timer->OnTimer = [&] { ticks.push_back(Clock::now()); };
    timer->SetInterval(40);
    for (int i = 0; i < 8; ++i) {
        timer->SetEnabled(false);
        timer->SetEnabled(true);
        restarts.push_back(Clock::now());
        io.restart();
        io.run_for(10ms);
    }
    io.restart();
    auto end = Clock::now() + 2s;
    auto sinceLast = [&] {
        return std::count_if(ticks.begin(), ticks.end(),
                             [&](auto t) { return t >= restarts.back(); });
    };
    while (sinceLast() < 2 && Clock::now() < end)
        io.run_one_for(50ms);
    ASSERT_EQ(sinceLast(), 2);
    for (auto tick : ticks) {
        // The latest restart at or before the tick. upper_bound needs restarts in ascending order,
        // and prev needs an entry before its result: the loop first runs after the first restart
        // is stored, so one exists.
        auto last = *std::prev(std::upper_bound(restarts.begin(), restarts.end(), tick));
        EXPECT_GE(tick - last, 39ms) << "a tick came early";
    }
    EXPECT_GE(ticks.back() - restarts.back(), 79ms);
}

TEST(AsioUiThread, WorkPostedFromAnotherThreadRunsOnTheLoop) {
    boost::asio::io_context io;
    TAsioUiThread ui(io);
    std::thread::id ranOn;
    std::thread other([&] { ui.Post([&] { ranOn = std::this_thread::get_id(); }); });
    other.join();
    io.run_for(50ms);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(AsioUiThread, DestroyingATimerWithATickPendingIsSafe) {
    boost::asio::io_context io;
    TAsioUiThread ui(io);
    int ticks = 0;
    {
        auto timer = ui.CreateTimer();
        timer->OnTimer = [&] { ++ticks; };
        timer->SetInterval(1);
        timer->SetEnabled(true);
        std::this_thread::sleep_for(5ms); // the expiry is due before the loop runs
    }
    io.run_for(20ms);
    EXPECT_EQ(ticks, 0);
}

} // namespace
} // namespace tavolir::test
