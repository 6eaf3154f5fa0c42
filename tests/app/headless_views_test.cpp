// The headless program's views of a frame: braille text for narrow terminals,
// the browser's 1-bit wire format, the browser view's option and query text,
// and its server over loopback: Host names, the connection limit, the picture.
#include "app/headless/braille_lcd.hpp"
#include "app/headless/terminal_output.hpp"
#include "app/web/http_session.hpp"
#include "app/web/web_server.hpp"
#include "frame_output.hpp"
#include "platform/png/lcd_png.hpp"
#include "support/hoarding_viewer.hpp"
#include "tool_support.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/host_name.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <netinet/in.h>
#include <png.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace tavolir::test {
namespace {

using namespace std::chrono_literals;

std::string Fixture(const std::string& path) {
    return ReadInput(std::string(TAVOLIR_TEST_FIXTURES) + "/" + path);
}

// Reads braille text back into pixels, independently of the renderer: the
// braille dot numbering (1-2-3-7 down the left column, 4-5-6-8 down the right).
TLcdFrame FrameFromBraille(const std::string& text) {
    static constexpr int DotX[8] = {0, 0, 0, 1, 1, 1, 0, 1};
    static constexpr int DotY[8] = {0, 1, 2, 0, 1, 2, 3, 3};
    TLcdFrame frame{};
    int row = 0;
    int column = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\n') {
            ++row, column = 0, ++i;
            continue;
        }
        // U+2800..U+28FF in UTF-8.
        EXPECT_EQ(static_cast<unsigned char>(text[i]), 0xE2u);
        unsigned bits = ((static_cast<unsigned char>(text[i + 1]) & 0x03u) << 6) |
                        (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
        for (int dot = 0; dot < 8; ++dot) {
            int x = column * 2 + DotX[dot];
            int y = row * 4 + DotY[dot];
            if (bits & (1u << dot)) {
                EXPECT_LT(y, LcdHeight) << "a dot below the LCD";
                if (y < LcdHeight) frame[y * LcdWidth + x] = LcdPixelOn;
            }
        }
        ++column, i += 3;
    }
    return frame;
}

TEST(BrailleView, GoldenFrameAsBrailleText) {
    TLcdFrame frame = FrameFromText(Fixture("frames/flight_autopilot.txt"));
    std::string braille = FrameToBraille(frame);
    const std::string goldenPath =
        std::string(TAVOLIR_TEST_FIXTURES) + "/braille/flight_autopilot.txt";
    // With this variable set the expected file is rewritten first, so the comparison then passes
    // and the change has to be judged from the file itself.
    if (std::getenv("TAVOLIR_UPDATE_GOLDENS")) WriteOutput(goldenPath, braille);
    EXPECT_EQ(braille, Fixture("braille/flight_autopilot.txt"));
}

TEST(BrailleView, EveryGoldenFitsEightyColumnsAndReadsBackPixelExact) {
    for (const char* name : {"flight_autopilot", "flight_imperial_bullseye_extras",
                             "airfield_selected", "failures_several"}) {
        SCOPED_TRACE(name);
        TLcdFrame frame = FrameFromText(Fixture(std::string("frames/") + name + ".txt"));
        std::string braille = FrameToBraille(frame);
        // 11 x (80 x 3 + 1) = 2,651 bytes: three for each character and one newline a row. It is
        // an ASSERT because FrameFromBraille takes three bytes at a time without looking for the
        // end of the text.
        ASSERT_EQ(braille.size(), std::size_t(BrailleRows * (BrailleColumns * 3 + 1)));
        EXPECT_EQ(BrailleColumns, 80);
        EXPECT_EQ(BrailleRows, 11);
        EXPECT_EQ(FrameToText(FrameFromBraille(braille)), FrameToText(frame));
    }
}

TEST(BrailleView, ChosenByTerminalWidthUnlessForced) {
    // The choice turns between 161 and 162 columns. A width of zero counts as wide, and a forced
    // view wins over the width in either direction.
    struct TCase {
        int Columns;
        std::optional<TTerminalView> Forced;
        TTerminalView Expected;
    } cases[] = {
        {80, {}, TTerminalView::Braille},
        {161, {}, TTerminalView::Braille},
        {162, {}, TTerminalView::Blocks},
        {250, {}, TTerminalView::Blocks},
        {0, {}, TTerminalView::Blocks}, // not a terminal, or size unknown
        {250, TTerminalView::Braille, TTerminalView::Braille},
        {80, TTerminalView::Blocks, TTerminalView::Blocks},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseTerminalView(c.Columns, c.Forced), c.Expected) << c.Columns;
}

TEST(BrailleView, StatusLinesFitTheTerminal) {
    const std::string status = "Tavolir listening on 127.0.0.1:7070  |  browser view "
                               "http://127.0.0.1:7080/  |  keys: 1-4 soft keys A-D, q quit";
    // A line that is too long is broken at its separators, and parts stay together while they fit:
    // at 80 columns the first two make 75 characters, and the third moves to a line of its own. At
    // 24 each part stands alone and is cut to 23, one less than the width. Zero means that the
    // width is unknown, so nothing is cut.
    struct TCase {
        int Columns;
        std::string Expected;
    } cases[] = {
        {0, status + "\n"},
        {200, status + "\n"},
        {80, "Tavolir listening on 127.0.0.1:7070  |  browser view http://127.0.0.1:7080/\n"
             "keys: 1-4 soft keys A-D, q quit\n"},
        {24, "Tavolir listening on 12\nbrowser view http://127\nkeys: 1-4 soft keys A-D\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FitStatus(status, c.Columns), c.Expected) << c.Columns;
}

// The lines a terminal shows for the screen text: escape sequences left out,
// each line's width in characters (UTF-8 code points).
std::vector<std::pair<std::string, std::size_t>> ShownLines(const std::string& screen) {
    std::vector<std::pair<std::string, std::size_t>> lines(1);
    for (std::size_t i = 0; i < screen.size(); ++i) {
        if (screen[i] == '\x1b') {
            i = screen.find_first_of("ABCDHJKhl", i + 1); // the end of "\x1b[...X"
            continue;
        }
        if (screen[i] == '\n') {
            lines.emplace_back();
            continue;
        }
        lines.back().first.push_back(screen[i]);
        if ((static_cast<unsigned char>(screen[i]) & 0xC0) != 0x80) ++lines.back().second;
    }
    if (lines.back().first.empty()) lines.pop_back();
    return lines;
}

TEST(TerminalView, ANarrowTerminalGetsOneLineSayingTheWidthThenTheStatus) {
    const TLcdFrame frame = FrameFromText(Fixture("frames/flight_autopilot.txt"));
    const std::string status = "Tavolir listening on 127.0.0.1:7070  |  keys: 1-4 soft keys A-D";
    struct TCase {
        int Columns;
        std::optional<TTerminalView> Forced;
        std::size_t LcdLines; // 0: instead of the LCD, the line below
        std::string Instead;
    } cases[] = {
        {0, {}, 24, ""},
        {162, {}, 24, ""},
        {80, {}, BrailleRows, ""},
        {79, {}, 0, "The LCD needs 80 columns (the terminal has 79)"},
        {60, {}, 0, "The LCD needs 80 columns (the terminal has 60)"},
        {20, {}, 0, "The LCD needs 80 co"},
        {100, TTerminalView::Blocks, 0,
         "The LCD in half blocks needs 162 columns (the terminal has 100)  |  terminal:braille "
         "needs 80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Columns);
        const std::string screen = TerminalScreen(frame, status, c.Columns, c.Forced);
        const auto lines = ShownLines(screen);
        for (const auto& [text, width] : lines) {
            if (c.Columns > 0) {
                EXPECT_LE(width, std::size_t(c.Columns)) << text;
            }
        }
        // The status lines last, as they fit.
        std::vector<std::string> expected;
        std::istringstream statusLines(FitStatus(status, c.Columns));
        for (std::string line; std::getline(statusLines, line);)
            expected.push_back(line);
        ASSERT_EQ(lines.size(), (c.LcdLines ? c.LcdLines : 1) + expected.size()) << screen;
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(lines[lines.size() - expected.size() + i].first, expected[i]);
        if (c.LcdLines == 0) {
            EXPECT_EQ(lines[0].first, c.Instead);
            EXPECT_EQ(screen.find("\xE2\xA0"), std::string::npos) << "braille drawn";
            EXPECT_EQ(screen.find("\xE2\x94"), std::string::npos) << "half blocks drawn";
        }
    }
}

TEST(TerminalView, TheKeyLegendOfEachPageIsAPartOfItsOwnWholeAtEightyColumns) {
    const std::string words = "waiting for the simulator on port 7070";
    for (std::int32_t page : {1, 2, 3}) {
        const std::string legend = TerminalLegend(page);
        EXPECT_NE(legend.find("A "), std::string::npos) << page;
        std::istringstream lines(FitStatus(words + "  |  " + legend, 80));
        std::string last;
        for (std::string line; std::getline(lines, line);)
            last = line;
        EXPECT_TRUE(last == legend || last == words + "  |  " + legend) << page << ": " << last;
    }
    EXPECT_NE(TerminalLegend(1), TerminalLegend(2));
    EXPECT_NE(TerminalLegend(2), TerminalLegend(3));
}

TEST(WebFrame, OneBitPerPixelRowsOfTwentyBytesLeftmostInTheHighBit) {
    TLcdFrame frame{};
    for (auto [x, y] : {std::pair{0, 0}, {7, 0}, {8, 0}, {159, 0}, {0, 1}, {159, 42}})
        frame[y * LcdWidth + x] = LcdPixelOn;
    std::string packed = PackWebFrame(frame);
    ASSERT_EQ(packed.size(), 860u);
    std::string expected(860, '\0');
    expected[0] = char(0x81), expected[1] = char(0x80), expected[19] = char(0x01);
    expected[20] = char(0x80), expected[859] = char(0x01);
    EXPECT_EQ(packed, expected);
}

TEST(WebOptions, AddressAndPortFromTheOptionText) {
    // After the leading colon, digits alone are a port and anything else starts with an address;
    // whichever is left out keeps its default. ":::1" is the address ::1 without a port, since an
    // IPv6 address needs brackets before a port can follow. Port 0 is accepted here.
    struct TCase {
        const char* Text;
        const char* Address;
        std::uint16_t Port;
    } cases[] = {
        {"", "127.0.0.1", 7080},       {":8080", "127.0.0.1", 8080},
        {":0.0.0.0", "0.0.0.0", 7080}, {":0.0.0.0:9000", "0.0.0.0", 9000},
        {":[::1]:9000", "::1", 9000},  {":[::]", "::", 7080},
        {":::1", "::1", 7080},         {":127.0.0.1:0", "127.0.0.1", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        TWebAddress a = ParseWebAddress(c.Text);
        EXPECT_EQ(a.Address, c.Address);
        EXPECT_EQ(a.Port, c.Port);
    }
    for (const char* bad :
         {"x", ":localhost", ":1.2.3.4:", ":70000", ":[::1", ":[::1]9000", ":1.2.3.4:http"})
        EXPECT_THROW(ParseWebAddress(bad), std::invalid_argument) << bad;
}

TEST(WebOptions, PngQuery) {
    // Parameters may come in either order, and an unknown one is ignored. A known one with a value
    // outside its range (1 to 8 for the scale) is an error and does not fall back to the default.
    struct TCase {
        const char* Query;
        int Scale;
        bool LcdLook;
    } cases[] = {
        {"", 4, true},
        {"scale=1", 1, true},
        {"scale=8&look=mono", 8, false},
        {"look=lcd&scale=3", 3, true},
        {"other=1", 4, true},
    };
    for (const auto& c : cases) {
        TPngRequest r = ParsePngQuery(c.Query);
        EXPECT_EQ(r.Scale, c.Scale) << c.Query;
        EXPECT_EQ(r.LcdLook, c.LcdLook) << c.Query;
    }
    for (const char* bad : {"scale=0", "scale=9", "scale=2x", "scale=", "look=blue", "look="})
        EXPECT_THROW(ParsePngQuery(bad), std::invalid_argument) << bad;
}

TEST(WebHost, OnlyNamesOfThisMachineWhole) {
    // The whole name must match, apart from letter case, one closing dot and a port. A known name
    // at the beginning of a longer one therefore counts for nothing, and neither does a port that
    // is empty, too long or not a number. Brackets may hold only an IPv6 address.
    struct TCase {
        const char* Host;
        bool OnLoopback; // served when listening on loopback
        bool Elsewhere;  // served when listening on another address
    } cases[] = {
        {"localhost", true, true},
        {"LocalHost:7080", true, true},
        {"localhost.:7080", true, true},
        {"127.0.0.1:7080", true, true},
        {"127.4.5.6", true, true},
        {"[::1]:7080", true, true},
        {"[::1]", true, true},
        {"192.168.1.20:7080", false, true},
        {"[fe80::1]:7080", false, true},
        {"tavbox:7080", false, true},
        {"TAVBOX", false, true},
        {"tavbox.local:7080", false, true},
        {"phone-view.LOCAL.", false, true},
        // Another site's name, however it is dressed.
        {"attacker.example:7080", false, false},
        {"tavbox.attacker.example", false, false},
        {"localhost.attacker.example", false, false},
        {"127.0.0.1.attacker.example", false, false},
        {"tavbox.local.attacker.example", false, false},
        {"[::1]evil.example:7080", false, false},
        {"localhost:evil", false, false},
        {"127.0.0.1:80:80", false, false},
        {"localhost:", false, false},
        {"localhost:123456", false, false},
        {".local", false, false},
        {"[::1", false, false},
        {"[localhost]:7080", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        // On loopback no machine name is given, so only localhost and loopback addresses pass. The
        // second call adds other IP addresses, the machine's own name and names ending in .local.
        EXPECT_EQ(IsOwnHost(c.Host, true, ""), c.OnLoopback) << c.Host;
        EXPECT_EQ(IsOwnHost(c.Host, false, "tavbox"), c.Elsewhere) << c.Host;
    }
}

// Blocking loopback client calls; each waits at most three seconds.
int ConnectTo(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ADD_FAILURE() << "cannot connect to port " << port;
        if (fd >= 0) ::close(fd);
        return -1;
    }
    // Makes recv give up after three seconds, so a server that never answers fails a test and does
    // not hang it.
    timeval timeout{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

struct TReply {
    // Stays 0 when no complete reply arrived, which equals none of the expected statuses.
    int Status = 0;
    std::string Body;
};

// One request on its own connection; the reply's status and body (none for a
// WebSocket upgrade).
TReply Exchange(std::uint16_t port, const std::string& request) {
    int fd = ConnectTo(port);
    if (fd < 0) return {};
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string data;
    char buffer[4096];
    TReply reply;
    for (;;) {
        // The data is examined before each read, so the loop ends as soon as the reply is complete
        // and does not depend on the server closing the connection.
        std::size_t headEnd = data.find("\r\n\r\n");
        if (headEnd != data.npos) {
            std::size_t lengthAt = data.find("Content-Length: ");
            // A missing header gives npos, which is not below headEnd, so the length is 0 and a
            // 101 reply is complete with its head alone. The same test ignores such text when it
            // stands in the body. The 16 is the length of "Content-Length: ".
            std::size_t length = lengthAt < headEnd ? std::stoul(data.substr(lengthAt + 16)) : 0;
            if (data.size() >= headEnd + 4 + length) {
                // "HTTP/1.1 " has nine characters, so the status digits start at offset 9.
                reply.Status = std::atoi(data.c_str() + 9);
                reply.Body = data.substr(headEnd + 4, length);
                break;
            }
        }
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        data.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return reply;
}

// The server on an io_context run by a thread of its own; the test reaches it
// only through that thread.
class WebServer : public ::testing::Test {
  protected:
    // Opens the server and reads its port before the loop's thread exists, so neither needs
    // OnLoop. The port is the system's choice, as 0 is asked for.
    void Start(const std::string& address, TWebLimits limits = {}) {
        Server.emplace(
            Io, [](std::string_view) { return true; }, limits);
        Server->Open(address, 0);
        Port = Server->Port();
        Loop = std::thread([this] { Io.run(); });
    }
    // Runs f on the loop's thread and hands back its result; an exception from f comes out of get.
    // The caller blocks until then, so it may be used only after Start, and never from the loop's
    // own thread, which would wait for itself.
    template <class F> auto OnLoop(F f) {
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        boost::asio::post(Io, [&task] { task(); });
        return result.get();
    }
    ~WebServer() override {
        if (Loop.joinable()) {
            // The server is destroyed on the thread that runs its handlers, so none of them can be
            // using it at that moment. Only then may the loop be stopped; stopped earlier, it
            // would never run this task and the call would wait for ever.
            OnLoop([&] { Server.reset(); });
            Work.reset();
            Io.stop();
            Loop.join();
        }
    }
    // Declared before the server, so it is destroyed after it; the server refers to it, also when
    // a failed Start leaves no thread behind.
    boost::asio::io_context Io;
    // Keeps run from returning while there is nothing to do, for example between two requests.
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> Work{
        Io.get_executor()};
    std::optional<TWebServer> Server;
    std::uint16_t Port = 0;
    std::thread Loop;
};

TEST_F(WebServer, OffLoopbackOnlyThisMachinesNamesAreServed) {
    // A v4-mapped address: reachable over loopback alone, but not a loopback
    // address to the server, which so answers as on a network.
    Start("::ffff:127.0.0.1");
    const std::string port = ":" + std::to_string(Port);
    const std::string machine = boost::asio::ip::host_name();
    auto get = [](const std::string& host) {
        return "GET / HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    };
    auto upgrade = [](const std::string& host, const std::string& origin) {
        return "GET /ws HTTP/1.1\r\nHost: " + host +
               "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nOrigin: " + origin +
               "\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: "
               "dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    };
    // An upgrade has two conditions: the Host must be one of this machine's and the Origin must
    // agree with it. The last two cases each break one of them, the first with a matching pair of
    // foreign names, the second with a foreign Origin alone.
    struct TCase {
        std::string Request;
        int Status;
    } cases[] = {
        {get("127.0.0.1" + port), 200},
        {get(machine + port), 200},
        {get("view.local" + port), 200},
        {get("attacker.example" + port), 403},
        {get(machine + ".attacker.example" + port), 403},
        {upgrade("127.0.0.1" + port, "http://127.0.0.1" + port), 101},
        {upgrade("view.local" + port, "http://view.local" + port), 101},
        {upgrade("attacker.example" + port, "http://attacker.example" + port), 403},
        {upgrade("127.0.0.1" + port, "http://attacker.example" + port), 403},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Exchange(Port, c.Request).Status, c.Status) << c.Request;
    TReply refused = Exchange(Port, get("attacker.example" + port));
    EXPECT_EQ(refused.Body, "This view answers only to this machine's IP address, " + machine +
                                " or " + machine + ".local\n");
}

TEST_F(WebServer, MoreThanOneHostIsABadRequestAndARepeatedOriginIsRefused) {
    Start("127.0.0.1");
    const std::string own = "127.0.0.1:" + std::to_string(Port);
    auto request = [](const std::string& path, const std::string& headers) {
        return "GET " + path + " HTTP/1.1\r\n" + headers +
               "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    };
    struct TCase {
        std::string Path;
        std::string Headers;
        int Status;
        std::string Body;
    } cases[] = {
        {"/ws", "Host: " + own + "\r\nOrigin: http://" + own + "\r\n", 101, ""},
        {"/ws", "Host: " + own + "\r\nHost: evil.example\r\nOrigin: http://" + own + "\r\n", 400,
         "More than one Host header\n"},
        {"/", "Host: evil.example\r\nHost: " + own + "\r\n", 400, "More than one Host header\n"},
        {"/telemetry", "Host: " + own + "\r\nHost: " + own + "\r\nOrigin: http://" + own + "\r\n",
         400, "More than one Host header\n"},
        {"/ws",
         "Host: " + own + "\r\nOrigin: http://" + own + "\r\nOrigin: http://evil.example\r\n", 403,
         "WebSocket refused: more than one Origin header\n"},
        {"/telemetry",
         "Host: " + own + "\r\nOrigin: http://evil.example\r\nOrigin: http://" + own + "\r\n", 403,
         "WebSocket refused: more than one Origin header\n"},
    };
    for (const auto& c : cases) {
        TReply reply = Exchange(Port, request(c.Path, c.Headers));
        EXPECT_EQ(reply.Status, c.Status) << c.Path << "\n" << c.Headers;
        EXPECT_EQ(reply.Body, c.Body) << c.Path << "\n" << c.Headers;
    }
}

TEST_F(WebServer, AViewerThatSendsButNeverReadsIsDroppedAfterTheIdleTimeout) {
    TWebLimits limits;
    limits.MaxViewers = 2;
    limits.IdleTimeout = 1s;
    Start("127.0.0.1", limits);
    OnLoop([&] { Server->SetTelemetryWatch([](bool) {}); });
    // Frames and samples, each different, while publishing is on; else a
    // display that stands still, where no write of a frame can stall.
    std::atomic<bool> publishing{false};
    std::atomic<bool> stop{false};
    std::thread publisher([&] {
        for (int i = 0; !stop; ++i) {
            if (publishing)
                OnLoop([&] {
                    TLcdFrame frame{};
                    frame[i % frame.size()] = LcdPixelOn;
                    Server->PublishFrame(frame);
                    Server->PublishSample("{\"sample\":" + std::to_string(i) + "}");
                });
            std::this_thread::sleep_for(5ms);
        }
    });
    const std::string host = "127.0.0.1:" + std::to_string(Port);
    auto upgrade = [&](const std::string& path) {
        return "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
               "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    };
    const struct {
        std::string Path;
        char Control; // 0x89 ping, 0x8A pong
        bool Publishing;
    } cases[] = {
        {"/ws", char(0x89), true},         {"/ws", char(0x8A), true},
        {"/telemetry", char(0x89), true},  {"/telemetry", char(0x8A), true},
        {"/ws", char(0x89), false},        {"/ws", char(0x8A), false},
        {"/telemetry", char(0x8A), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path + (c.Control == char(0x89) ? " ping" : " pong") +
                     (c.Publishing ? ", frames coming" : ", display still"));
        publishing = c.Publishing;
        std::vector<std::unique_ptr<THoardingViewer>> hoarders;
        for (std::size_t i = 0; i < limits.MaxViewers; ++i) {
            hoarders.push_back(std::make_unique<THoardingViewer>(Port, c.Path, c.Control));
            EXPECT_TRUE(hoarders.back()->Accepted);
        }
        // Every slot is taken; within the idle timeout and a half they go, and
        // a newcomer gets in.
        EXPECT_EQ(Exchange(Port, upgrade(c.Path)).Status, 503);
        int status = 0;
        for (auto end = std::chrono::steady_clock::now() + 20s;
             status != 101 && std::chrono::steady_clock::now() < end;) {
            std::this_thread::sleep_for(200ms);
            status = Exchange(Port, upgrade(c.Path)).Status;
        }
        EXPECT_EQ(status, 101) << "the hoarders kept their slots";
        hoarders.clear();
        // Every slot free again before the next case.
        for (auto end = std::chrono::steady_clock::now() + 5s;
             OnLoop([&] { return Server->ViewerCount() + Server->TelemetryViewerCount(); }) > 0 &&
             std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(20ms);
    }
    // A viewer that reads (and so answers pings) stays, frames or not.
    publishing = false;
    {
        boost::asio::io_context clientIo;
        boost::beast::websocket::stream<boost::asio::ip::tcp::socket> viewer(clientIo);
        viewer.next_layer().connect({boost::asio::ip::make_address_v4("127.0.0.1"), Port});
        viewer.set_option(boost::beast::websocket::stream_base::decorator(
            [&](boost::beast::websocket::request_type& request) {
                request.set(boost::beast::http::field::origin, "http://" + host);
            }));
        boost::beast::error_code refused;
        viewer.handshake(host, "/ws", refused);
        EXPECT_FALSE(refused) << refused.message();
        std::atomic<bool> open{!refused};
        std::thread reader([&] {
            boost::beast::flat_buffer buffer;
            boost::beast::error_code ec;
            while (open && !ec) {
                viewer.read(buffer, ec);
                buffer.clear();
            }
            open = false;
        });
        std::this_thread::sleep_for(3s); // three idle timeouts
        EXPECT_TRUE(open) << "a viewer that reads was dropped";
        EXPECT_EQ(OnLoop([&] { return Server->ViewerCount(); }), refused ? 0u : 1u);
        boost::beast::error_code ignored;
        viewer.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        reader.join();
    }
    stop = true;
    publisher.join();
}

TEST_F(WebServer, ANewcomerAtTheLimitClosesTheConnectionWaitingLongest) {
    TWebLimits limits;
    limits.MaxHttp = 4;
    Start("127.0.0.1", limits);
    EXPECT_EQ(Server->MaxDescriptors(), 2 * limits.MaxViewers + 4 + 2);
    // Ten connections that send half a request head, then one whole request.
    std::vector<int> halfOpen;
    // With room for four, the fifth connection closes the first, and so on until the tenth closes
    // the sixth. The seventh to tenth remain, and the whole request below takes the seventh's
    // place.
    for (int i = 0; i < 10; ++i) {
        halfOpen.push_back(ConnectTo(Port));
        ::send(halfOpen.back(), "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);
    }
    EXPECT_EQ(
        Exchange(Port, "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n").Status,
        200);
    // The whole request closed the seventh; the last three wait still.
    for (int i = 0; i < 10; ++i) {
        pollfd p{halfOpen[i], POLLIN, 0};
        // A connection that should be closed gets up to three seconds to show it; one that should
        // still wait has to stay silent for 200 ms.
        bool closed =
            ::poll(&p, 1, i < 7 ? 3000 : 200) == 1 && ::recv(halfOpen[i], nullptr, 0, 0) == 0;
        EXPECT_EQ(closed, i < 7) << "connection " << i;
    }
    // The three half requests left; the whole request's connection is closed and no longer counts.
    // The number is read on the loop's thread because the server changes it there.
    EXPECT_EQ(OnLoop([&] { return Server->HttpCount(); }), 3u);
    for (int fd : halfOpen)
        ::close(fd);
}

// The picture back as text art, checking that every pixel is a scale x scale
// square of one of the two colours.
std::string PictureToText(const std::string& png, int scale, std::uint32_t lit,
                          std::uint32_t unlit) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return "not a PNG";
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return "not a PNG";
    if (image.width != png_uint_32(LcdWidth * scale) ||
        image.height != png_uint_32(LcdHeight * scale))
        return "wrong size";
    TLcdFrame frame{};
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const std::uint8_t* p = &rgb[(y * image.width + x) * 3];
            std::uint32_t colour = p[0] << 16 | p[1] << 8 | p[2];
            if (colour != lit && colour != unlit) return "a third colour";
            std::uint8_t& pixel = frame[y / scale * LcdWidth + x / scale];
            bool on = colour == lit;
            if (x % scale == 0 && y % scale == 0)
                pixel = on ? LcdPixelOn : 0;
            else if ((pixel != 0) != on)
                return "a square of two colours";
        }
    return FrameToText(frame);
}

TEST_F(WebServer, ThePictureIsTheLatestFrameInEveryScaleAndLook) {
    Start("127.0.0.1");
    auto picture = [&](const std::string& query) {
        return Exchange(Port, "GET /frame.png?" + query +
                                  " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
            .Body;
    };
    // The first frame comes back at the end, so a picture kept from the frame before it would be
    // noticed.
    for (const char* name : {"flight_autopilot", "failures_several", "flight_autopilot"}) {
        SCOPED_TRACE(name);
        TLcdFrame frame = FrameFromText(Fixture(std::string("frames/") + name + ".txt"));
        // Returns only when the frame has been published, so the requests that follow cannot still
        // get the previous one.
        OnLoop([&] { Server->PublishFrame(frame); });
        // The smallest and largest scale and an odd one between. In the mono look a lit pixel is
        // black on white.
        for (int scale : {1, 3, 8}) {
            EXPECT_EQ(PictureToText(picture("scale=" + std::to_string(scale)), scale, LcdLookLit,
                                    LcdLookUnlit),
                      FrameToText(frame));
            EXPECT_EQ(PictureToText(picture("look=mono&scale=" + std::to_string(scale)), scale,
                                    0x000000, 0xFFFFFF),
                      FrameToText(frame));
        }
    }
}

} // namespace
} // namespace tavolir::test
