/*
 * Drives a listener over real loopback sockets and checks the order and content of the events it
 * raises. The fixture's callbacks append to vectors, and the tests run the loop in short slices on
 * their own thread until the expected events are there. Client sockets mostly use blocking calls,
 * which the kernel completes without the listener's help, so a test can line up connections, data
 * and closes before the listener sees them. Later tests use up file descriptors or set a client
 * cap to check that a sender still gets through.
 */
#include "platform/asio/tcp_listener.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace tavolir {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// Records the listener's events in order, e.g. "accept", "read", "error:104", "disconnect".
class TcpListenerTest : public ::testing::Test {
  protected:
    // Every callback only records, apart from the read hook. Port 0 lets the kernel pick a free
    // port, so tests running side by side do not collide.
    TcpListenerTest()
        : Listener(Io, TTcpListener::TEvents{
                           [this] { Events.push_back("accept"); },
                           [this](TTcpListener::TClientId id, std::string_view text) {
                               Events.push_back("read");
                               Texts.emplace_back(text);
                               ReadIds.push_back(id);
                               // The hook runs last, after the read is recorded, so a test that
                               // closes the listener from here still finds the read in its lists.
                               if (OnRead) OnRead();
                           },
                           [this](TTcpListener::TClientId id) {
                               Events.push_back("disconnect");
                               DisconnectIds.push_back(id);
                           },
                           [this](int& code) {
                               Events.push_back("error:" + std::to_string(code));
                               // The code is passed by reference and set to 0 here; the reset test
                               // expects the disconnect to follow all the same.
                               code = 0;
                           },
                           [this](TTcpListener::TClientId id, const std::string& peer) {
                               // Kept out of Events, so the tests that compare the whole event
                               // order need not list it.
                               Peers.emplace_back(id, peer);
                           }}) {
        Listener.Open("127.0.0.1", 0);
    }

    // Asks the listener for its port on every call, because the port may change when a test opens
    // the listener again.
    tcp::endpoint Endpoint() const {
        return tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), Listener.Port());
    }

    // Runs the loop until the condition holds or two seconds have passed.
    template <class TCondition> bool RunUntil(TCondition condition) {
        auto deadline = std::chrono::steady_clock::now() + 2s;
        while (!condition() && std::chrono::steady_clock::now() < deadline) {
            // A run that ends for lack of work leaves the context stopped, and later runs would
            // return at once without this. The 5 ms slices let the condition be checked often.
            Io.restart();
            Io.run_for(5ms);
        }
        return condition();
    }

    std::size_t Count(const std::string& event) const {
        return std::count(Events.begin(), Events.end(), event);
    }

    // Where one text ends and the next begins depends on timing, so tests of large transfers
    // compare the joined text.
    std::string AllText() const {
        std::string all;
        for (auto& text : Texts)
            all += text;
        return all;
    }

    asio::io_context Io;
    std::vector<std::string> Events;
    std::vector<std::string> Texts;
    std::vector<TTcpListener::TClientId> ReadIds, DisconnectIds;
    std::vector<std::pair<TTcpListener::TClientId, std::string>> Peers;
    std::function<void()> OnRead;
    // Declared last, so it is destroyed first, while the loop and the vectors its callbacks write
    // to still exist.
    TTcpListener Listener;
};

TEST_F(TcpListenerTest, TwoClientsAreAcceptedAndBothDeliverTheirReads) {
    EXPECT_NE(Listener.Port(), 0);
    tcp::socket first(Io), second(Io);
    // A blocking connect returns once the kernel has queued the connection, so it works although
    // the loop is not running.
    first.connect(Endpoint());
    second.connect(Endpoint());
    ASSERT_TRUE(RunUntil([&] { return Listener.ClientCount() == 2; }));
    EXPECT_EQ(Count("accept"), 2u);

    asio::write(first, asio::buffer(std::string("src=export.lua;asl=1;")));
    // Waiting for the first text before the second write fixes the order of Texts and ReadIds.
    ASSERT_TRUE(RunUntil([&] { return Texts.size() == 1; }));
    asio::write(second, asio::buffer(std::string("src=export.lua;asl=2;")));
    ASSERT_TRUE(RunUntil([&] { return Texts.size() == 2; }));
    EXPECT_EQ(Texts, (std::vector<std::string>{"src=export.lua;asl=1;", "src=export.lua;asl=2;"}));
    // Each read and disconnect names its client.
    ASSERT_EQ(ReadIds.size(), 2u);
    EXPECT_NE(ReadIds[0], ReadIds[1]);
    second.close();
    ASSERT_TRUE(RunUntil([&] { return DisconnectIds.size() == 1; }));
    EXPECT_EQ(DisconnectIds[0], ReadIds[1]);
    // Each client's peer is told once, under the id its reads carry.
    EXPECT_EQ(Peers, (std::vector<std::pair<TTcpListener::TClientId, std::string>>{
                         {ReadIds[0], "127.0.0.1"}, {ReadIds[1], "127.0.0.1"}}));
    asio::write(first, asio::buffer(std::string("more")));
    ASSERT_TRUE(RunUntil([&] { return Texts.size() == 3; }));
    EXPECT_EQ(ReadIds[2], ReadIds[0]);
}

TEST_F(TcpListenerTest, WritesThatArrivedTogetherAreOneText) {
    tcp::socket client(Io);
    client.connect(Endpoint());
    // All three are waiting in the socket before the listener gets to read.
    for (const char* part : {"src=export.lua;", "asl=100;", "ias=50;"})
        asio::write(client, asio::buffer(std::string(part)));
    ASSERT_TRUE(RunUntil([&] { return !Texts.empty(); }));
    // The extra run would bring out a second text if the data had been split.
    Io.restart();
    Io.run_for(50ms);
    EXPECT_EQ(Texts, std::vector<std::string>{"src=export.lua;asl=100;ias=50;"});
}

TEST_F(TcpListenerTest, AFloodArrivesAsTextsOfAtMost64KiBThenOneDisconnect) {
    std::string flood(200 * 1024, '\0');
    // The alphabet makes misplaced data visible: 65536 leaves 16 when divided by 26, so swapping
    // two neighbouring full 64 KiB pieces would change the text.
    for (std::size_t i = 0; i < flood.size(); ++i)
        flood[i] = static_cast<char>('a' + i % 26);
    tcp::socket client(Io);
    client.connect(Endpoint());
    bool written = false;
    // Written asynchronously because the listener reads on this same thread: a blocking write
    // could fill the socket buffers and wait forever for a reader that never gets to run.
    asio::async_write(client, asio::buffer(flood), [&](auto error, std::size_t) {
        ASSERT_FALSE(error);
        written = true;
        client.shutdown(tcp::socket::shutdown_send);
    });
    ASSERT_TRUE(RunUntil([&] { return Count("disconnect") > 0; }));
    Io.restart();
    Io.run_for(50ms);

    EXPECT_TRUE(written);
    // 200 KiB is 204800 bytes, a little over three times 65536, so at least four reads are needed.
    EXPECT_GE(Texts.size(), 4u);
    for (auto& text : Texts)
        EXPECT_LE(text.size(), TTcpListener::MaxReadSize);
    EXPECT_EQ(AllText(), flood);
    EXPECT_EQ(Count("disconnect"), 1u);
    EXPECT_EQ(Events.back(), "disconnect");
    EXPECT_EQ(Listener.ClientCount(), 0u);
}

// More than one read's worth waiting, and nothing more arriving: the rest is
// read all the same (no new readiness comes for data already there).
TEST_F(TcpListenerTest, WhatOneReadLeftIsReadWithoutMoreArriving) {
    tcp::socket client(Io);
    client.connect(Endpoint());
    asio::write(client, asio::buffer(std::string("first")));
    ASSERT_TRUE(RunUntil([&] { return Texts.size() == 1; }));
    // Written whole before the listener looks again.
    const std::string more(TTcpListener::MaxReadSize + 100, 'x');
    // This blocking write returns only because the socket buffers can take all of it; nothing
    // reads in the meantime.
    asio::write(client, asio::buffer(more));
    ASSERT_TRUE(RunUntil([&] { return AllText().size() == 5 + more.size(); }));
    // These are "first", one full read of MaxReadSize and the remaining 100 bytes.
    EXPECT_EQ(Texts.size(), 3u);
    EXPECT_EQ(Count("disconnect"), 0u);
}

TEST_F(TcpListenerTest, DataThenEndOfStreamGivesTheTextThenOneDisconnect) {
    tcp::socket client(Io);
    client.connect(Endpoint());
    // Connection, data and end of stream are all waiting before the loop first runs, so the
    // listener may meet the end together with the data and must still deliver the text first.
    asio::write(client, asio::buffer(std::string("src=export.lua;")));
    client.shutdown(tcp::socket::shutdown_send);
    ASSERT_TRUE(RunUntil([&] { return Count("disconnect") > 0; }));
    Io.restart();
    Io.run_for(50ms);
    EXPECT_EQ(Events, (std::vector<std::string>{"accept", "read", "disconnect"}));
}

TEST_F(TcpListenerTest, AResetIsReportedAsAnErrorThenADisconnect) {
    tcp::socket client(Io);
    client.connect(Endpoint());
    // The reset must hit a connection the listener has already accepted, or the accept event might
    // not come first.
    ASSERT_TRUE(RunUntil([&] { return Listener.ClientCount() == 1; }));
    client.set_option(asio::socket_base::linger(true, 0)); // close sends RST
    client.close();
    ASSERT_TRUE(RunUntil([&] { return Count("disconnect") > 0; }));
    EXPECT_EQ(Events, (std::vector<std::string>{"accept", "error:" + std::to_string(ECONNRESET),
                                                "disconnect"}));
    EXPECT_EQ(Listener.ClientCount(), 0u);
}

TEST_F(TcpListenerTest, CloseFromInsideAReadStopsEverythingWithoutEvents) {
    OnRead = [this] { Listener.Close(); };
    tcp::socket first(Io), second(Io);
    first.connect(Endpoint());
    second.connect(Endpoint());
    ASSERT_TRUE(RunUntil([&] { return Listener.ClientCount() == 2; }));
    asio::write(first, asio::buffer(std::string("one")));
    ASSERT_TRUE(RunUntil([&] { return !Texts.empty(); }));
    // Sent after the listener has closed, so this must not appear as a read.
    asio::write(second, asio::buffer(std::string("two")));
    Io.restart();
    Io.run_for(100ms);

    // Two clients were open, yet Close() raises no disconnect for either.
    EXPECT_EQ(Events, (std::vector<std::string>{"accept", "accept", "read"}));
    EXPECT_EQ(Listener.ClientCount(), 0u);
    EXPECT_EQ(Listener.Port(), 0);
    // The clients see their connections closed.
    char byte;
    boost::system::error_code error;
    // A blocking read. The listener had consumed "one" before closing, so the client sees an
    // orderly end of stream, not a reset.
    first.read_some(asio::buffer(&byte, 1), error);
    EXPECT_EQ(error, asio::error::eof);

    // It can listen again afterwards.
    OnRead = nullptr;
    Listener.Open("127.0.0.1", 0);
    tcp::socket third(Io);
    third.connect(Endpoint());
    asio::write(third, asio::buffer(std::string("three")));
    // The second text overall: "one" came before the close, and "two" was never delivered.
    ASSERT_TRUE(RunUntil([&] { return Texts.size() == 2; }));
    EXPECT_EQ(Texts.back(), "three");
}

TEST_F(TcpListenerTest, APortInUseFailsOpenWithAClearMessage) {
    asio::io_context io;
    TTcpListener other(io, {});
    try {
        other.Open("127.0.0.1", Listener.Port());
        FAIL() << "Open succeeded on a port that is taken";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "cannot listen on 127.0.0.1:" + std::to_string(Listener.Port()) +
                      ": address already in use");
    }
    // A failed Open leaves no port behind, and a host name in place of a numeric address is
    // refused with the same exception type.
    EXPECT_EQ(other.Port(), 0);
    EXPECT_THROW(other.Open("localhost", 0), std::runtime_error);
}

// Lowers this process's descriptor limit and fills the table for as long as it lives.
class TDescriptorExhaustion {
  public:
    // Lowering the soft limit to at most 256 keeps the number of files to open small. The loop
    // then opens /dev/null until the process can open no more.
    TDescriptorExhaustion() {
        getrlimit(RLIMIT_NOFILE, &FSaved);
        rlimit lowered = FSaved;
        lowered.rlim_cur = std::min<rlim_t>(FSaved.rlim_cur, 256);
        setrlimit(RLIMIT_NOFILE, &lowered);
        for (;;) {
            int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) break;
            FFiles.push_back(fd);
        }
    }
    ~TDescriptorExhaustion() {
        for (int fd : FFiles)
            close(fd);
        // Restored only after the files are closed. The soft limit alone was lowered, so raising
        // it again needs no privilege.
        setrlimit(RLIMIT_NOFILE, &FSaved);
    }
    // Probes by opening one more file and closes it again if that works, so the probe uses up
    // nothing. EMFILE means this process's own table is full, as opposed to the system's.
    bool Exhausted() const {
        int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) close(fd);
        return fd < 0 && errno == EMFILE;
    }

  private:
    rlimit FSaved{};
    std::vector<int> FFiles;
};

TEST_F(TcpListenerTest, RunningOutOfDescriptorsDoesNotStopTheListener) {
    tcp::socket client(Io);
    client.open(tcp::v4()); // its descriptor is taken before the table is full
    {
        TDescriptorExhaustion exhaustion;
        ASSERT_TRUE(exhaustion.Exhausted());
        client.connect(Endpoint()); // completes in the kernel's backlog
        // The listener's accepts fail with EMFILE now; it must neither stop nor
        // throw out of the loop.
        Io.restart();
        Io.run_for(350ms);
    }
    // Checked once descriptors are back: the sanitizers' runtime needs some.
    EXPECT_EQ(Count("accept"), 0u);
    // The client does not connect again: its connection stayed in the kernel's backlog and is
    // accepted once the listener can get a descriptor.
    ASSERT_TRUE(RunUntil([&] { return Count("accept") == 1; }));
    asio::write(client, asio::buffer(std::string("src=export.lua;")));
    ASSERT_TRUE(RunUntil([&] { return Texts.size() == 1; }));
    EXPECT_EQ(Texts[0], "src=export.lua;");
}

TEST_F(TcpListenerTest, AtTheCapANewcomerClosesTheLongestSilentNeverASender) {
    Listener.SetMaxClients(3);
    tcp::socket sender(Io);
    sender.connect(Endpoint());
    asio::write(sender, asio::buffer(std::string("src=export.lua;asl=1;")));
    ASSERT_TRUE(RunUntil([&] { return Texts.size() == 1; }));
    std::vector<tcp::socket> idle;
    for (std::size_t i = 0; i < 10; ++i) {
        idle.emplace_back(Io).connect(Endpoint());
        // The sender's accept is the first, so idle number i brings the count to i + 2. Waiting
        // here makes the order of arrival certain.
        ASSERT_TRUE(RunUntil([&] { return Count("accept") == i + 2; }));
    }
    EXPECT_EQ(Listener.ClientCount(), 3u);
    // Eleven connections under a cap of three leave eight closed. The sender and idle 0 and 1 fill
    // the cap, idle 2 pushes out idle 0, and so on until idle 9 pushes out idle 7.
    EXPECT_EQ(Count("disconnect"), 8u);
    for (auto id : DisconnectIds)
        EXPECT_NE(id, ReadIds[0]) << "the sender was closed";
    asio::write(sender, asio::buffer(std::string("src=export.lua;asl=2;")));
    ASSERT_TRUE(RunUntil([&] { return Texts.size() == 2; }));

    // The oldest idle ones were closed, the newest two are open.
    char byte;
    boost::system::error_code error;
    for (std::size_t i = 0; i < idle.size(); ++i) {
        // Idle 8 and 9 are still open with nothing to read; a blocking read on them would hang,
        // while this one returns would_block.
        idle[i].non_blocking(true);
        idle[i].read_some(asio::buffer(&byte, 1), error);
        const boost::system::error_code expected =
            i < 8 ? boost::system::error_code(asio::error::eof)
                  : boost::system::error_code(asio::error::would_block);
        EXPECT_EQ(error, expected) << "idle " << i;
    }
}

TEST_F(TcpListenerTest, ReadsWithoutTheMarkerNeverMakeASenderThatOutlivesTheSimulator) {
    Listener.SetMaxClients(3);
    tcp::socket sender(Io);
    sender.connect(Endpoint());
    asio::write(sender, asio::buffer(std::string("src=export.lua;asl=1;")));
    ASSERT_TRUE(RunUntil([&] { return Texts.size() == 1; }));
    const auto senderId = ReadIds[0];
    // Strangers that keep sending garbage, always after the simulator's last sample.
    std::vector<tcp::socket> strangers;
    for (int round = 0; round < 4; ++round) {
        strangers.emplace_back(Io).connect(Endpoint());
        ASSERT_TRUE(RunUntil([&] { return Count("accept") == std::size_t(round) + 2; }));
        for (auto& stranger : strangers) {
            boost::system::error_code ignored;
            // A stranger that the listener has already closed may fail to write, which is expected
            // here, so the error is dropped.
            asio::write(stranger, asio::buffer(std::string("\x01")), ignored);
        }
        Io.restart();
        Io.run_for(30ms);
    }
    EXPECT_EQ(Listener.ClientCount(), 3u);
    // Five connections in all under a cap of three: the strangers of rounds 2 and 3 each push one
    // out, and it must be another stranger.
    EXPECT_EQ(Count("disconnect"), 2u);
    for (auto id : DisconnectIds)
        EXPECT_NE(id, senderId) << "the simulator was closed for a stranger sending garbage";
}

std::size_t OpenDescriptors() {
    std::size_t count = 0;
    // F_GETFD fails only for a number that is not open, so this counts the descriptors in use
    // below 4096.
    for (int fd = 0; fd < 4096; ++fd)
        count += fcntl(fd, F_GETFD) != -1;
    return count;
}

TEST_F(TcpListenerTest, IdleConnectionsBeyondTheDescriptorLimitDoNotLockOutASender) {
    // Puts the limit back on every way out, including a failed ASSERT, so later tests in the
    // process do not inherit the lowered one.
    struct TRestoreLimit {
        TRestoreLimit() { getrlimit(RLIMIT_NOFILE, &Saved); }
        ~TRestoreLimit() { setrlimit(RLIMIT_NOFILE, &Saved); }
        rlimit Saved{};
    } restore;
    // Open raises the soft limit to the hard one.
    rlimit lowered = restore.Saved;
    lowered.rlim_cur = std::min<rlim_t>(restore.Saved.rlim_max, 512);
    setrlimit(RLIMIT_NOFILE, &lowered);
    // The fixture has already opened the listener once, so the limit is lowered first and the
    // listener opened again to watch the limit rise.
    Listener.Open("127.0.0.1", 0);
    rlimit raised{};
    getrlimit(RLIMIT_NOFILE, &raised);
    EXPECT_EQ(raised.rlim_cur, restore.Saved.rlim_max);

    // The clients' own descriptors are taken first; the table then has room
    // for a few more: without a cap the listener's accepts fill it.
    Listener.SetMaxClients(8);
    tcp::socket sender(Io);
    // Opened now, so the later connect needs no new descriptor on the client's side, however full
    // the table is by then.
    sender.open(tcp::v4());
    std::vector<tcp::socket> idle;
    for (int i = 0; i < 80; ++i)
        idle.emplace_back(Io).open(tcp::v4());
    // Leaves about 20 free descriptors for 80 idle connections. With the cap of 8 the listener
    // needs only a few of them.
    lowered.rlim_cur = OpenDescriptors() + 20;
    setrlimit(RLIMIT_NOFILE, &lowered);
    for (auto& socket : idle) {
        socket.connect(Endpoint());
        Io.restart();
        // poll() handles what is ready without waiting, so the listener can accept and evict
        // between connects.
        Io.poll();
    }
    Io.restart();
    Io.run_for(100ms);
    sender.connect(Endpoint());
    asio::write(sender, asio::buffer(std::string("src=export.lua;")));
    // The sender arrives after all the idle ones and must still be accepted and read.
    EXPECT_TRUE(RunUntil([&] { return Texts.size() == 1; }));
    EXPECT_LE(Listener.ClientCount(), 8u);
}

} // namespace
} // namespace tavolir
