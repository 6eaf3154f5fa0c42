// The words that say what the listener hears, at each state.
#include "telemetry/link_status.hpp"

#include "support/fake_ui_thread.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdio>
#include <vector>

namespace tavolir {
namespace {

using namespace std::chrono_literals;
using TTime = TLinkStatus::TTime;

// Carries no tsec, so in the cases that use it the expected rate follows from the spacing of the
// times passed to Read: 500 ms apart gives 2.0 samples/s.
const std::string Sample = "src=export.lua;asl=1000;";

// Samples every period from start until end (excluded).
void Send(TLinkStatus& status, TLinkStatus::TConnectionId id, TTime start, TTime end,
          std::chrono::milliseconds period) {
    // Because end is excluded, t0 to t0 + 10s at 500 ms sends 20 samples, the last at 9.5 s. The
    // silences expected below count from that last sample, not from end.
    for (TTime t = start; t < end; t += period)
        status.Read(id, Sample, t);
}

// A sample that carries the simulator's time.
std::string At(double tsec) {
    // std::to_string writes six decimals, so 100.5 becomes "tsec=100.500000".
    return "src=export.lua;asl=1;tstart=36000;tsec=" + std::to_string(tsec) + ";mawa=0;";
}

// Each case plays its events with explicit times, then asks for the words at its own time At. No
// clock runs, so a case can cover many seconds without waiting.
TEST(LinkStatus, WordsAtEachState) {
    const TTime t0{};
    struct TCase {
        const char* What;
        std::function<void(TLinkStatus&)> Events;
        TTime At;
        std::string Text;
    };
    // The lambdas capture t0 by reference, which holds because the loop below calls them while
    // this function is still running.
    const TCase cases[] = {
        {"nothing ever connected", [](TLinkStatus&) {}, t0 + 30s,
         "waiting for the simulator on port 7070"},
        {"connected, never a sample", [&](TLinkStatus& s) { s.Connected(1, "127.0.0.1", t0); },
         t0 + 12s, "connected, no samples for 12 s"},
        {"just connected", [&](TLinkStatus& s) { s.Connected(1, "127.0.0.1", t0); }, t0 + 2s,
         "waiting for the simulator on port 7070"},
        {"the demo's 2 samples a second",
         [&](TLinkStatus& s) {
             s.Connected(1, "127.0.0.1", t0);
             Send(s, 1, t0, t0 + 10s, 500ms);
         },
         t0 + 10s, "receiving 2.0 samples/s from 127.0.0.1"},
        {"the first sample alone",
         [&](TLinkStatus& s) {
             // A single sample leaves no interval to measure, so the expected words name the
             // sender without a figure.
             s.Connected(1, "127.0.0.1", t0);
             s.Read(1, Sample, t0);
         },
         t0 + 100ms, "receiving samples from 127.0.0.1"},
        {"20 a second",
         [&](TLinkStatus& s) {
             // An IPv4 address mapped into IPv6 has to be shown in its plain form, 10.0.0.7. At 50
             // ms apart the rate is 1000 / 50 = 20, far enough from the assumed 2/s to add the
             // warning.
             s.Connected(1, "::ffff:10.0.0.7", t0);
             Send(s, 1, t0, t0 + 10s, 50ms);
         },
         t0 + 10s,
         "receiving 20.0 samples/s from 10.0.0.7; samples arrive at 20/s: fuel flow and bingo "
         "assume 2/s"},
        {"one every two seconds",
         [&](TLinkStatus& s) {
             // Samples fall at 0, 2, 4, 6 and 8 s. Asking at 9 s, 1 s after the last, keeps the
             // link in the receiving state.
             s.Connected(1, "127.0.0.1", t0);
             Send(s, 1, t0, t0 + 10s, 2000ms);
         },
         t0 + 9s,
         "receiving 0.5 samples/s from 127.0.0.1; samples arrive at 0.5/s: fuel flow and bingo "
         "assume 2/s"},
        {"a thousand a second",
         [&](TLinkStatus& s) {
             // The two figures are written differently: the rate keeps one decimal (1000.0) while
             // the warning drops a zero decimal (1000). The 0.5/s case above keeps its decimal in
             // both.
             s.Connected(1, "127.0.0.1", t0);
             Send(s, 1, t0, t0 + 10s, 1ms);
         },
         t0 + 10s,
         "receiving 1000.0 samples/s from 127.0.0.1; samples arrive at 1000/s: fuel flow and "
         "bingo assume 2/s"},
        {"paused: the last sample again every 2 s",
         [&](TLinkStatus& s) {
             // Ten samples move tsec from 100 to 104.5, the last arriving at 4.5 s. The repeats
             // then keep tsec at 104.5 while arrival times go on.
             s.Connected(1, "127.0.0.1", t0);
             for (int i = 0; i < 10; ++i)
                 s.Read(1, At(100 + i * 0.5), t0 + i * 500ms);
             // Repeats arrive at 6.5, 8.5, 10.5, 12.5 and 14.5 s. The link still counts as
             // receiving, but with the simulator's time standing still no rate is given, and no
             // warning of a slow one.
             for (int i = 1; i <= 5; ++i)
                 s.Read(1, At(104.5), t0 + 4500ms + i * 2s);
         },
         t0 + 15s, "receiving samples from 127.0.0.1"},
        {"time accelerated 4 times: 0.5 s of its time apart",
         [&](TLinkStatus& s) {
             // Arrivals 125 ms apart would be 8/s, yet tsec advances 0.5 s per sample. The
             // expected 2.0 shows that the simulator's time, where a sample carries it, decides
             // the rate.
             s.Connected(1, "127.0.0.1", t0);
             for (int i = 0; i < 80; ++i)
                 s.Read(1, At(100 + i * 0.5), t0 + i * 125ms);
         },
         t0 + 10s, "receiving 2.0 samples/s from 127.0.0.1"},
        {"the demo at 20 a second: 0.05 s of its time apart",
         [&](TLinkStatus& s) {
             // Here both clocks agree: 50 ms between arrivals and 0.05 s of tsec give 20/s, so the
             // warning must appear even though the samples carry their own time.
             s.Connected(1, "127.0.0.1", t0);
             for (int i = 0; i < 200; ++i)
                 s.Read(1, At(i * 0.05), t0 + i * 50ms);
         },
         t0 + 10s,
         "receiving 20.0 samples/s from 127.0.0.1; samples arrive at 20/s: fuel flow and bingo "
         "assume 2/s"},
        {"samples stopped, still connected",
         [&](TLinkStatus& s) {
             // The last sample is at 9.5 s, which is why the case asks at 9500ms + 12s to get
             // exactly 12 s of silence.
             s.Connected(1, "127.0.0.1", t0);
             Send(s, 1, t0, t0 + 10s, 500ms);
         },
         t0 + 9500ms + 12s, "connected, no samples for 12 s"},
        {"the simulator went",
         [&](TLinkStatus& s) {
             // The last sample is only 0.5 s old when the words are asked for, so it is the
             // disconnection, not a silence, that brings back the waiting text.
             s.Connected(1, "127.0.0.1", t0);
             Send(s, 1, t0, t0 + 10s, 500ms);
             s.Disconnected(1);
         },
         t0 + 10s, "waiting for the simulator on port 7070"},
        {"a read after its connection closed",
         [&](TLinkStatus& s) {
             s.Connected(1, "127.0.0.1", t0);
             s.Connected(2, "10.0.0.7", t0);
             Send(s, 1, t0, t0 + 5s, 500ms);
             s.Disconnected(1);
             Send(s, 1, t0 + 5s, t0 + 7s, 250ms);
             Send(s, 2, t0 + 7s, t0 + 10s, 500ms);
         },
         t0 + 10s, "receiving 2.0 samples/s from 10.0.0.7"},
        {"garbage beside the simulator",
         [&](TLinkStatus& s) {
             s.Connected(1, "127.0.0.1", t0);
             // Three connections send bytes without a sample marker. Id 4 reads twice, yet the
             // count stays 3 because it is of connections, not of reads.
             for (int id : {2, 3, 4}) {
                 s.Connected(id, "10.0.0.9", t0);
                 s.Read(id, "GET / HTTP/1.1\r\n", t0);
             }
             s.Read(4, "more", t0 + 1s);
             Send(s, 1, t0, t0 + 10s, 500ms);
         },
         t0 + 10s, "receiving 2.0 samples/s from 127.0.0.1; connections that send no samples: 3"},
        {"garbage only",
         [&](TLinkStatus& s) {
             // Unlike a connection that has sent nothing, one that sent something other than a
             // sample doesn't give "connected, no samples"; the text stays at waiting, with the
             // stranger counted.
             s.Connected(2, "10.0.0.9", t0);
             s.Read(2, "\x01\x02", t0);
         },
         t0 + 10s, "waiting for the simulator on port 7070; connections that send no samples: 1"},
        {"garbage, then samples",
         [&](TLinkStatus& s) {
             // The first real sample takes the connection out of the count of those sending none,
             // so the earlier "hello" leaves no trace in the words.
             s.Connected(1, "127.0.0.1", t0);
             s.Read(1, "hello", t0);
             Send(s, 1, t0 + 1s, t0 + 10s, 500ms);
         },
         t0 + 10s, "receiving 2.0 samples/s from 127.0.0.1"},
        {"two senders",
         [&](TLinkStatus& s) {
             s.Connected(1, "127.0.0.1", t0);
             s.Connected(2, "10.0.0.7", t0);
             for (TTime t = t0; t < t0 + 10s; t += 500ms)
                 s.Read(t.time_since_epoch() % 1s == 0s ? 2 : 1, Sample, t);
         },
         t0 + 10s, "receiving 2.0 samples/s from 127.0.0.1 and 10.0.0.7"},
    };
    for (const auto& c : cases) {
        // A new status for each case, so no connection or rate carries over to the next.
        TLinkStatus status;
        c.Events(status);
        EXPECT_EQ(status.Words(c.At).Text(), c.Text) << c.What;
    }
}

TEST(LinkStatus, ALogLineOnlyWhenTheStateChanges) {
    test::TFakeUiThread ui;
    // The watch reads its time from the fake UI thread, so time passes only through ui.Advance and
    // timers fire at exact, repeatable moments.
    TLinkStatusWatch watch(ui, 7070, [&] { return TTime{} + std::chrono::milliseconds(ui.Now()); });
    std::vector<std::string> log, shown;
    watch.OnStateChange = [&](const TLinkWords& w) { log.push_back(w.Text()); };
    watch.OnChange = [&](const TLinkWords& w) { shown.push_back(w.Text()); };
    watch.Update();
    EXPECT_EQ(ui.ArmedTimers(), 0u) << "idle, nothing ticks";

    auto advance = [&](std::chrono::milliseconds by) {
        ui.Advance(static_cast<std::uint64_t>(by.count()));
    };
    watch.Connected(1, "127.0.0.1");
    for (int i = 0; i < 40; ++i) { // 20 s at 2 a second, a little uneven
        watch.Read(1, Sample);
        // The gaps alternate 520 and 480 ms, so each pair lasts 1 s and the mean is 2.0/s. The
        // first gap alone gives 1 / 0.52, about 1.9, which is a change of figure but not of state.
        advance(i % 2 ? 480ms : 520ms);
    }
    advance(13s);                   // silent
    for (int i = 0; i < 100; ++i) { // 20 a second
        watch.Read(1, Sample);
        advance(50ms);
    }
    watch.Disconnected(1);
    // Five states: waiting, receiving, silent, receiving with the warning, waiting. An assertion
    // that stops the test is needed here, as the lines below index into log.
    ASSERT_EQ(log.size(), 5u) << ::testing::PrintToString(log);
    EXPECT_EQ(log[0], "waiting for the simulator on port 7070");
    // Its first rate, from the first intervals: 1.9 or 2.0.
    EXPECT_TRUE(log[1].starts_with("receiving ")) << log[1];
    EXPECT_TRUE(log[1].ends_with(" samples/s from 127.0.0.1")) << log[1];
    // The silence goes on past 13 s, but the log keeps the text from the moment the state was
    // entered; the later seconds reach OnChange alone.
    EXPECT_EQ(log[2], "connected, no samples for 3 s");
    EXPECT_EQ(log[3], "receiving 20.0 samples/s from 127.0.0.1; samples arrive at 20/s: fuel flow "
                      "and bingo assume 2/s");
    EXPECT_EQ(log[4], "waiting for the simulator on port 7070");
    // The display follows the figures too, at most once a second and at a change.
    EXPECT_GT(shown.size(), log.size());
    // The run lasts 20 + 13 + 5 = 38 s and makes 140 reads, so showing the words at each read
    // would go far over this limit.
    EXPECT_LT(shown.size(), 40u);
    EXPECT_NE(std::find(shown.begin(), shown.end(), "connected, no samples for 12 s"), shown.end());
    EXPECT_NE(std::find(shown.begin(), shown.end(), "receiving 2.0 samples/s from 127.0.0.1"),
              shown.end());
    // Once the last connection has gone, no timer may stay armed, just as before the first one
    // came.
    EXPECT_EQ(ui.ArmedTimers(), 0u);
}

// Samples flowing wake nothing of their own: their reads bring the words up
// to date, and the timer is due only when the samples would have stopped.
TEST(LinkStatus, WhileSamplesArriveTheTimerWaitsForThemToStop) {
    test::TFakeUiThread ui;
    TLinkStatusWatch watch(ui, 7070, [&] { return TTime{} + std::chrono::milliseconds(ui.Now()); });
    std::vector<std::string> shown;
    watch.OnChange = [&](const TLinkWords& w) { shown.push_back(w.Text()); };
    watch.Update();
    watch.Connected(1, "127.0.0.1");
    for (int i = 0; i < 40; ++i) {
        watch.Read(1, Sample);
        // The next read is at most 550 ms away, so a timer due more than 1000 ms ahead is
        // overtaken by it. A plain one-second tick would fail here.
        EXPECT_GT(ui.NextDue(), ui.Now() + 1000) << "sample " << i;
        ui.Advance(i % 2 ? 450 : 550);
    }
    EXPECT_EQ(watch.Words().Text(), "receiving 2.0 samples/s from 127.0.0.1");
    // The last sample came 450 ms ago: silent once 3 s have passed since it.
    ui.Advance(2549);
    // 450 + 2549 = 2999 ms since the last sample, one short of the limit. The next 2 ms make it
    // 3001, and the words change without another read.
    EXPECT_EQ(watch.Words().Text(), "receiving 2.0 samples/s from 127.0.0.1");
    ui.Advance(2);
    EXPECT_EQ(watch.Words().Text(), "connected, no samples for 3 s");
    ui.Advance(1000);
    // 4001 ms of silence, shown in whole seconds. The timer now has to follow the passing seconds,
    // since no read will.
    EXPECT_EQ(watch.Words().Text(), "connected, no samples for 4 s");
    // Updated at most once a second while receiving, and at each change.
    EXPECT_GE(shown.size(), 4u);
    // The run takes 20 s of samples and 3.551 s of silence, so one update a second stays within
    // 24.
    EXPECT_LE(shown.size(), 24u);
}

// The fast paths against the plain ones: std::from_chars for the sample's
// time, std::snprintf for the rate's figure.
TEST(LinkStatus, NumbersReadAndWrittenAsTheStandardLibraryDoes) {
    // Picked for the edges: signs, missing digits, exponents cut short, text after the number, and
    // more digits than a double holds. 9007199254740993 is 2^53 + 1, which has no double of its
    // own and rounds to 9007199254740992.
    std::vector<std::string> texts = {"0",
                                      "100.05",
                                      "36000.123456",
                                      "-3.25",
                                      "007.50",
                                      "5.",
                                      ".5",
                                      "-.5",
                                      "-0",
                                      "1e5",
                                      "2E-3",
                                      "1e",
                                      "0x10",
                                      "+5",
                                      "inf",
                                      "nan",
                                      "",
                                      ".",
                                      "-",
                                      "--5",
                                      "12;mawa",
                                      "9007199254740993",
                                      "9007199254740992.5",
                                      "1234567890123456789",
                                      "12345678901234567890",
                                      "0.1234567890123456789",
                                      "0.00000000000000000000001",
                                      "1.0000000000000000000000000001",
                                      "4.35",
                                      "0.3"};
    // A fixed seed gives the same texts and rates on each run, so a failure can be repeated.
    std::uint64_t seed = 12345;
    auto next = [&] {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        // The low bits of such a generator repeat after short periods, so they are dropped before
        // the remainders below are taken.
        return seed >> 11;
    };
    for (int i = 0; i < 20000; ++i) {
        const int decimals = static_cast<int>(next() % 8);
        const double magnitude = static_cast<double>(next() % 1000000000) / 1000.0;
        char text[64];
        std::snprintf(text, sizeof text, "%.*f", decimals, i % 2 ? magnitude : -magnitude);
        texts.push_back(text);
        // Up to 17 digits, often above 2^53, so the conversion has to round and not just collect
        // digits.
        texts.push_back(std::to_string(next() % 100000000000000000u));
    }
    for (const auto& text : texts) {
        double plain = -1, fast = -1;
        const char* last = text.data() + text.size();
        const auto [stop, error] = std::from_chars(text.data(), last, plain);
        const char* end = ReadNumber(text.data(), last, fast);
        // ReadNumber must stop at the same character as std::from_chars, such as after "12" in
        // "12;mawa", and return null where that reports an error.
        ASSERT_EQ(end, error == std::errc() ? stop : nullptr) << "\"" << text << "\"";
        if (end) {
            // Comparing bits tells -0 from 0, which == would not, and lets a NaN match itself,
            // which == would refuse.
            ASSERT_EQ(std::bit_cast<std::uint64_t>(fast), std::bit_cast<std::uint64_t>(plain))
                << text;
        }
    }

    // Holds values near a rounding edge: 0.25 is an exact tie, while 9.95 is stored slightly below
    // its decimal form and so gives 9.9, and 9.96 carries over to 10.0. Others are negative, tiny
    // or beyond 64-bit integers.
    std::vector<double> rates = {0,    0.05, 0.25, 0.35,  0.45,   0.5,     1.5,     2.5,
                                 2.45, 9.95, 9.96, 19.95, 20,     1000,    0.0001,  1e14 + 0.5,
                                 1e15, 1e20, -0.0, -2.5,  5e-324, 1.0 / 3, 2.0 / 3, 123456.75};
    for (int i = 0; i < 20000; ++i) {
        rates.push_back(static_cast<double>(next() % 100000) / 1000.0);
        // 5 / 20 = 0.25 is an exact tie in binary, but 1 / 20 = 0.05 is not, so both real ties and
        // near ones occur.
        rates.push_back(static_cast<double>(next() % 2000) / 20.0); // ties at one decimal
        rates.push_back(std::bit_cast<double>(next() % 0x4330000000000000u));
    }
    for (double rate : rates)
        for (int decimals : {0, 1}) {
            // The largest double has 309 digits before the point, so 400 leaves room for the sign,
            // the point, one decimal and the terminator.
            char plain[400];
            std::snprintf(plain, sizeof plain, "%.*f", decimals, rate);
            ASSERT_EQ(RateFigure(rate, decimals), plain) << rate << " with " << decimals;
        }
}

// Strangers connecting and leaving are read at the next tick, not one by one;
// the last connection leaving is told at once, as the tick then stops.
TEST(LinkStatus, AfterAStormOfStrangersTheWordsAreRightAndTheLastToLeaveIsToldAtOnce) {
    test::TFakeUiThread ui;
    TLinkStatusWatch watch(ui, 7070, [&] { return TTime{} + std::chrono::milliseconds(ui.Now()); });
    watch.Update();
    watch.Connected(1, "127.0.0.1");
    for (int i = 0; i < 8; ++i) {
        watch.Read(1, Sample);
        ui.Advance(500);
    }
    // A thousand strangers come and go at one instant, as the fake clock stands still during the
    // loop. They must not disturb the rate of connection 1 or stay in the count of connections
    // without samples.
    for (TLinkStatus::TConnectionId id = 2; id < 1002; ++id) {
        watch.Connected(id, "10.0.0.9");
        watch.Disconnected(id);
    }
    // Comes 500 ms after the previous sample, so the rhythm of 2 a second is unbroken by the
    // storm.
    watch.Read(1, Sample);
    ui.Advance(500);
    // One second in all, enough for a one-second tick to catch up and well short of the 3 s that
    // would count as silence.
    ui.Advance(500);
    EXPECT_EQ(watch.Words().Text(), "receiving 2.0 samples/s from 127.0.0.1");
    watch.Disconnected(1);
    // Time is not advanced after the disconnection, so the waiting text can't come from a later
    // tick.
    EXPECT_EQ(watch.Words().Text(), "waiting for the simulator on port 7070");
}

} // namespace
} // namespace tavolir
