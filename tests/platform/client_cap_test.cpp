#include "platform/client_cap.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace tavolir {
namespace {

// Plays a listener's events against the cap and returns the connections it
// closed, in order. Events: "+A" A connects, "A" A sends a sample, "A?" A
// sends a read without the marker, "-A" A closes.
std::string Evictions(std::size_t limit, const std::string& events) {
    TClientCap<std::string> cap(limit);
    std::istringstream in(events);
    std::string evicted, event;
    while (in >> event) {
        if (event[0] == '+') {
            if (auto victim = cap.ToEvict()) {
                evicted += *victim + " ";
                cap.Closed(*victim);
            }
            cap.Accepted(event.substr(1));
        } else if (event[0] == '-') {
            cap.Closed(event.substr(1));
        } else if (event.back() == '?') {
            cap.Read(event.substr(0, event.size() - 1), "GET / HTTP/1.0\r\n\r\n");
        } else {
            cap.Read(event, "src=export.lua;asl=1;");
        }
        EXPECT_LE(cap.Count(), limit) << "after " << event;
    }
    return evicted;
}

TEST(ClientCap, ANewcomerAtTheCapClosesTheConnectionSilentTheLongest) {
    struct TCase {
        const char* What;
        std::size_t Limit;
        const char* Events;
        const char* Evicted;
    };
    const TCase cases[] = {
        {"room below the cap", 3, "+A +B +C", ""},
        {"idle ones go in the order they came", 2, "+A +B +C +D", "A B "},
        {"a sender outlives every idle newcomer", 2, "+S S +A +B +C", "A B "},
        {"a sender accepted last is kept all the same", 2, "+A +S S +B", "A "},
        {"among senders, the oldest last read goes", 3, "+A +B +C A B C A +D", "B "},
        {"a read moves a sender to the back again", 2, "+A +B A B A +C C +D", "B A "},
        {"a closed connection frees its place", 2, "+A +B -A +C +D", "B "},
        {"a cap of one keeps only the newest", 1, "+A A +B +C", "A B "},
        {"events for unknown or closed ones change nothing", 2, "X -X +A -A A +B +C +D", "B "},
        {"garbage makes no sender", 2, "+S S +G G? G? G? +H", "G "},
        {"nor does it refresh one", 2, "+A A +B B A? A? +C", "A "},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Evictions(c.Limit, c.Events), c.Evicted) << c.What;
}

TEST(ClientCap, AConnectStormNeverClosesTheSimulator) {
    // The default cap, a simulator that sends now and then, and 1,100
    // connections that never send.
    std::string events = "+sim sim";
    for (int i = 0; i < 1100; ++i) {
        events += " +idle" + std::to_string(i);
        if (i % 100 == 0) events += " sim";
    }
    std::string evicted = Evictions(DefaultMaxClients, events);
    EXPECT_EQ(evicted.find("sim"), std::string::npos);
    EXPECT_EQ(evicted.rfind("idle1036 "), evicted.size() - 9) << "the last one closed";
}

TEST(ClientCap, TheCapStaysWithinTheDescriptorLimit) {
    struct TCase {
        std::size_t Requested, Limit, InUse, Reserved, Cap;
    };
    const TCase cases[] = {
        {64, 1024, 10, 256, 64},    // room enough: as asked
        {5000, 1024, 10, 256, 742}, // lowered: 1024 - 10 - 256 - 16
        {5000, 1048576, 10, 256, 5000},
        {64, 100, 90, 256, 1}, // no room at all: still one
        {1, 1024, 10, 0, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CapWithinDescriptorLimit(c.Requested, c.Limit, c.InUse, c.Reserved), c.Cap)
            << c.Requested << " within " << c.Limit;
}

TEST(ClientCap, RejectsACapOfZero) {
    EXPECT_THROW(TClientCap<int>(0), std::invalid_argument);
}

} // namespace
} // namespace tavolir
