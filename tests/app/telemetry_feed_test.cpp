// The map's feed: the readout and warning a sample shows on the LCD, its JSON,
// and the feed over a real /telemetry socket (tables first, again when the
// user's bullseye moves; silent while nobody watches).
#include "app/web/telemetry_feed.hpp"
#include "lcd/pages/flight_page.hpp"
#include "support/engine_fixture.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <optional>

namespace tavolir::test {
namespace {

// Drives an engine with raw samples and checks what comes out at three depths: the call a sample
// watcher gets, the JSON built from it, and the messages a websocket client receives. The first
// fixture is itself the watcher and keeps a copy of what each call showed, so a test can hold it
// against the LCD's pixels. The feed tests put server, feed and client on one io_context in the
// test's own thread. Nothing travels between them until settle() runs that context, so a check on
// messages or viewer counts needs a settle() before it.
struct TSeen {
    std::string Name, Course, Distance, Json;
    bool Warning = false;
};

class SampleShownTest : public EngineTest, public ISampleWatcher {
  protected:
    void SetUp() override {
        Start();
        Engine.AddSampleWatcher(*this);
    }
    // OnlyForSamplesThatReachedTheLcdAndOnlyWhileSet has removed the watcher already by the time
    // this runs, so removing it a second time has to be harmless.
    void TearDown() override { Engine.RemoveSampleWatcher(*this); }
    void SampleShown(const TSampleShown& s) override {
        // The strings are copied and the JSON is built during the call, so Seen does not depend on
        // s or the engine's data afterwards.
        Seen.push_back({s.TargetName, s.Course, s.Distance, SampleJson(s), s.BingoWarningShown});
    }
    // Whether the fuel row is inverted: its top row, blank in plain text, lit.
    bool FuelRowInverted() const {
        int lit = 0;
        // Columns 100 to 138 are 39 pixels, and every one must be lit. A single white pixel makes
        // the row count as not inverted.
        for (int x = 100; x < 139; ++x)
            lit += Engine.DisplayImage.Pixel(x, 21) != clWhite;
        return lit == 39;
    }
    std::vector<TSeen> Seen;
};

TEST_F(SampleShownTest, ReadoutIsWhatTheFlightPageDrew) {
    // Bullseye, no airfield, airfield 0, airfield 0 in nautical miles.
    std::vector<std::function<void()>> steps = {
        [] {},
        [this] { Engine.G15MediaStop(); },
        [this] { Engine.G15MediaNext(); },
        [this] { Engine.G15AppletKey_A(); },
    };
    // The steps add up on one engine: step 2 selects an airfield after step 1 has cleared the
    // target, and step 3 keeps that airfield and changes only the units.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        steps[i]();
        Read(Sample({{"lat=", "43.9"}, {"lon=", "39.3"}}));
        // One report per sample, so the key presses in the steps must not cause reports of their
        // own. It is an ASSERT because Seen[i] is read below.
        ASSERT_EQ(Seen.size(), i + 1);
        // The fields drawn again from the readout alone give the LCD's pixels.
        TCanvas fresh(TestFont());
        fresh.FontName = "Tahoma";
        fresh.FontSize = 7;
        // Built after the sample was read, so the units, page options and selected airfield are
        // the ones the engine has just drawn with.
        pages::TFlightView view{Engine.Daten,     Engine,          Engine.Format,
                                Engine.Imperial,  Engine.ShowTime, Engine.ExtrasEnabled,
                                Engine.NavTarget, Engine.FuelMode, Engine.SelectedAirfield};
        pages::DrawTarget(fresh, view, {Seen[i].Name, Seen[i].Course, Seen[i].Distance});
        struct TBox {
            int X, Y, W;
        };
        // Compares only the target's name, course and distance boxes, and only white against not
        // white. The columns between the two lower boxes, 115 to 120, are left out.
        for (TBox box : {TBox{100, 0, 35}, TBox{100, 10, 15}, TBox{121, 10, 26}})
            for (int y = box.Y; y < box.Y + 10; ++y)
                for (int x = box.X; x < box.X + box.W; ++x)
                    ASSERT_EQ(fresh.Pixel(x, y) == clWhite,
                              Engine.DisplayImage.Pixel(x, y) == clWhite)
                        << "step " << i << " at " << x << "," << y;
    }
    EXPECT_EQ(Seen[0].Name, "Bullseye");
    EXPECT_EQ(Seen[1].Name, "---");
    // The course is in a single-byte character set, where \xB0 is the degree sign. The JSON test
    // below checks its change to UTF-8.
    EXPECT_EQ(Seen[1].Course, "360\xB0");
    EXPECT_EQ(Seen[2].Name, "URKA");
    EXPECT_NE(Seen[2].Distance, Seen[3].Distance) << "kilometres, then nautical miles";
}

TEST_F(SampleShownTest, WarningExactlyWhenTheFuelRowIsInverted) {
    Engine.G15MediaStop();
    Engine.G15MediaNext(); // Anapa
    // Fuel running out fast, far from Anapa: the warning; then in other modes,
    // on other pages, on the ground, with fuel enough: none.
    struct TCase {
        const char* Name;
        std::function<void()> Before;
        std::string Fuel, Agl;
        bool Warning;
    };
    // The rows are one sequence on one engine, not separate cases. Fuel falls by 10 from row to
    // row, which is what gives the engine a flow, and page and fuel mode carry over. Moving or
    // dropping a row changes the rows after it.
    std::vector<TCase> cases = {
        {"burning", [] {}, "300", "500", false}, // flow not known yet
        {"burning", [] {}, "290", "500", false},
        {"bingo", [] {}, "280", "500", true},
        {"bingo on the ground", [] {}, "270", "2", false},
        {"bingo, airfield page", [this] { Engine.G15AppletKey_B(); }, "260", "500", false},
        {"bingo, flight page", [this] { Engine.G15AppletKey_A(); }, "250", "500", true},
        {"fuel mode FEx", [this] { Engine.G15MediaPlayPause(); }, "240", "500", false},
        {"fuel mode F/M", [this] { Engine.G15MediaPlayPause(); }, "230", "500", false},
    };
    for (const TCase& c : cases) {
        c.Before();
        Read(Sample({{"tki=", c.Fuel}, {"tke=", "0"}, {"agl=", c.Agl}, {"tas=", "150"}}));
        ASSERT_FALSE(Seen.empty());
        EXPECT_EQ(Seen.back().Warning, c.Warning) << c.Name;
        // The pixels are compared only while the flight page is up. On the airfield page, only the
        // flag is checked.
        if (Engine.CurrentPage == 1) {
            EXPECT_EQ(FuelRowInverted(), c.Warning) << c.Name;
        }
    }
}

TEST_F(SampleShownTest, OnlyForSamplesThatReachedTheLcdAndOnlyWhileSet) {
    Read("no marker here");
    Read(Sample({{"tstart=", "1e30"}})); // fails to parse
    Read(Sample({{"hdg=", "1e300"}}));   // fails to draw
    // Three samples that fail at different stages leave no report, and the good one after them
    // gives exactly one, so a failed parse or drawing does not stop later reports.
    EXPECT_TRUE(Seen.empty());
    Read(Sample());
    EXPECT_EQ(Seen.size(), 1u);
    Engine.RemoveSampleWatcher(*this);
    Read(Sample());
    EXPECT_EQ(Seen.size(), 1u);
}

// The engine counts longitude positive to the west, so -38.25 must come out as 38.25. The fuel is
// the sum of internal and external, 1000 + 250.5 = 1250.5.
TEST(TelemetryJson, SampleAndTablesInUtf8WithEastPositive) {
    TDaten d;
    d.Latitude = 44.5;
    d.Longitude = -38.25;
    d.Heading = 90;
    d.FuelInternal = 1000;
    d.FuelExternal = 250.5;
    d.FuelPerMinute = 12;
    d.BingoFuel = 650;
    // JSON has no way to write NaN or infinity, so such a value has to become null. 1e300 is
    // expected as null too, and 1.00000006 as 1.0000001, which is what those numbers become when
    // narrowed to a float.
    d.AltitudeAgl = std::numeric_limits<double>::quiet_NaN();
    d.Ias = 1e300;
    d.VerticalSpeed = -0.0625;
    d.Tas = 1.00000006;
    TUnitLabels units;
    SetUnitLabels(units, false);
    TSampleShown s{d, units, false, 1, 1, 3, 0, 1, 2, false, "URGE", "123\xB0", "1,234.5", true};
    const std::string json = SampleJson(s);
    for (const char* part : {"\"type\":\"sample\"", "\"lat\":44.5,\"lon\":38.25,\"heading\":90",
                             "\"agl\":null,\"ias\":null,\"tas\":1.0000001,\"vvi\":-0.0625",
                             "\"fuel\":1250.5,\"flow\":12,\"bingo\":650", "\"mass\":\"kg\"",
                             "\"target\":{\"kind\":\"airfield\",\"index\":3,\"name\":\"URGE\","
                             "\"course\":\"123\xC2\xB0\",\"distance\":\"1,234.5\"}",
                             "\"failures\":2,\"bingoWarning\":true}"})
        EXPECT_NE(json.find(part), std::string::npos) << part << " in " << json;

    auto bullseyes = InitialBullseyes();
    bullseyes[0].Name = "Q\"\\\x80\x01";
    const std::string tables = TablesJson(bullseyes, true);
    EXPECT_NE(
        tables.find("{\"name\":\"Anapa\",\"icao\":\"URKA\",\"lat\":44.999158,\"lon\":37.35503}"),
        std::string::npos)
        << tables;
    EXPECT_NE(tables.find("\"name\":\"Q\\\"\\\\\xE2\x82\xAC\\u0001\""), std::string::npos)
        << tables;
    EXPECT_NE(tables.find("\"extras\":true}"), std::string::npos);
}

// A /telemetry client on the same io_context as the server.
class TMapClient {
  public:
    TMapClient(boost::asio::io_context& io, std::uint16_t port) : FWs(io) {
        boost::asio::ip::tcp::endpoint at(boost::asio::ip::make_address("127.0.0.1"), port);
        // A blocking connect works here although the server runs on the same thread, because the
        // system completes the connection for a listening socket. The server must therefore be
        // open before a client is made.
        boost::beast::get_lowest_layer(FWs).connect(at);
        const std::string host = "127.0.0.1:" + std::to_string(port);
        // Gives the handshake an Origin that matches the host and port it connects to, as a page
        // served from there would send. The lambda holds its own copy of host because it runs
        // later.
        FWs.set_option(boost::beast::websocket::stream_base::decorator(
            [host](boost::beast::websocket::request_type& r) {
                r.set(boost::beast::http::field::origin, "http://" + host);
            }));
        // Has to be asynchronous: the server answers only while the io_context runs, so a blocking
        // handshake on this thread would wait for ever.
        FWs.async_handshake(host, "/telemetry", [this](boost::beast::error_code ec) {
            if (!ec) Read();
        });
    }
    std::vector<std::string> Messages;

  private:
    void Read() {
        FWs.async_read(FBuffer, [this](boost::beast::error_code ec, std::size_t) {
            // Ends the loop before a member is touched. When a test resets the client, the pending
            // read's handler still runs later with an error, and the object is gone by then.
            if (ec) return;
            Messages.push_back(boost::beast::buffers_to_string(FBuffer.data()));
            // async_read appends to the buffer, so without this the next message would begin with
            // the text of this one.
            FBuffer.clear();
            Read();
        });
    }
    boost::beast::websocket::stream<boost::beast::tcp_stream> FWs;
    boost::beast::flat_buffer FBuffer;
};

// An engine started on fakes, and the io_context its browser views serve on.
class TelemetryFeed : public ::testing::Test {
  protected:
    TelemetryFeed() { engine.FormCreate({}, nullptr); }
    // Runs handlers for up to 150 ms of real time, enough for a handshake or a message over
    // loopback.
    void settle() { io.run_for(std::chrono::milliseconds(150)); }

    boost::asio::io_context io;
    TFakeUiThread ui;
    TVirtualLcd lcd;
    TKeyLatch keys;
    // Declared last because it is built from the members above, so it is also destroyed before
    // them.
    TTavolir engine{TServices{ui, lcd, keys, TestFont(), nullptr}};
};

TEST_F(TelemetryFeed, TablesFirstAgainWhenTheBullseyeMovesAndNothingWhileUnwatched) {
    TWebServer server(io, nullptr);
    server.Open("127.0.0.1", 0);
    TTelemetryFeed feed(server, engine);

    engine.TCPServerClientRead(1, Sample());
    // The feed exists but has no viewer, so it must not be watching the engine. This sample is not
    // kept for later either: the client below starts with one message, the tables.
    EXPECT_FALSE(engine.SampleWatched()) << "nobody watches";

    std::optional<TMapClient> client(std::in_place, io, server.Port());
    settle();
    ASSERT_EQ(server.TelemetryViewerCount(), 1u);
    ASSERT_EQ(client->Messages.size(), 1u);
    EXPECT_TRUE(client->Messages[0].starts_with("{\"type\":\"tables\""));
    EXPECT_NE(client->Messages[0].find("\"name\":\"Bullseye\",\"lat\":45,\"lon\":37}"),
              std::string::npos);

    engine.TCPServerClientRead(1, Sample());
    settle();
    ASSERT_EQ(client->Messages.size(), 2u);
    EXPECT_TRUE(client->Messages[1].starts_with("{\"type\":\"sample\""));

    // 44 degrees 30 minutes is 44.5, the latitude expected in the new tables. The longitude stays
    // 37.
    engine.BullseyeNorthChange(44, 30, 0);
    engine.TCPServerClientRead(1, Sample());
    settle();
    // Tables, sample, tables, sample: the new tables go out ahead of the first sample after the
    // move.
    ASSERT_EQ(client->Messages.size(), 4u);
    EXPECT_NE(client->Messages[2].find("\"name\":\"Bullseye\",\"lat\":44.5,\"lon\":37}"),
              std::string::npos)
        << client->Messages[2];
    EXPECT_TRUE(client->Messages[3].starts_with("{\"type\":\"sample\""));

    client.reset();
    settle();
    EXPECT_EQ(server.TelemetryViewerCount(), 0u);
    EXPECT_FALSE(engine.SampleWatched()) << "the last viewer gone, the engine is not watched";
}

// Two browser views on one engine (a phone beside the desktop): each feed
// watches for itself, so every view with an open map gets every sample, and
// one view's map closing leaves the other's fed.
TEST_F(TelemetryFeed, EveryViewWithAnOpenMapGetsEverySample) {
    TWebServer first(io, nullptr), second(io, nullptr);
    first.Open("127.0.0.1", 0);
    second.Open("127.0.0.1", 0);
    TTelemetryFeed firstFeed(first, engine), secondFeed(second, engine);
    // Counts only samples, so the tables each client gets first do not disturb the numbers.
    auto samples = [](const TMapClient& client) {
        return std::count_if(
            client.Messages.begin(), client.Messages.end(),
            [](const std::string& m) { return m.starts_with("{\"type\":\"sample\""); });
    };

    TMapClient a(io, first.Port());
    settle();
    std::optional<TMapClient> b(std::in_place, io, second.Port());
    settle();
    ASSERT_EQ(first.TelemetryViewerCount(), 1u);
    ASSERT_EQ(second.TelemetryViewerCount(), 1u);
    engine.TCPServerClientRead(1, Sample());
    settle();
    EXPECT_EQ(samples(a), 1);
    EXPECT_EQ(samples(*b), 1);

    // The view that connected last goes first, which would leave the other unfed if the engine
    // kept only its latest watcher.
    b.reset(); // the map opened last closes
    settle();
    ASSERT_EQ(second.TelemetryViewerCount(), 0u);
    engine.TCPServerClientRead(1, Sample());
    settle();
    EXPECT_EQ(samples(a), 2) << "the other view's map is still fed";
    EXPECT_TRUE(engine.SampleWatched());
}

} // namespace
} // namespace tavolir::test
