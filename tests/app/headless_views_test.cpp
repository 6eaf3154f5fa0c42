// The headless program's views of a frame: braille text for narrow terminals,
// the browser's 1-bit wire format, and the browser view's option and query text.
#include "app/headless/braille_lcd.hpp"
#include "app/headless/terminal_output.hpp"
#include "app/web/http_session.hpp"
#include "app/web/web_server.hpp"
#include "frame_output.hpp"
#include "tool_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace tavolir::test {
namespace {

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
                if (y < LcdHeight) frame[y * LcdWidth + x] = LgLcdPixelOn;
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
    if (std::getenv("TAVOLIR_UPDATE_GOLDENS")) WriteOutput(goldenPath, braille);
    EXPECT_EQ(braille, Fixture("braille/flight_autopilot.txt"));
}

TEST(BrailleView, EveryGoldenFitsEightyColumnsAndReadsBackPixelExact) {
    for (const char* name : {"flight_autopilot", "flight_imperial_bullseye_extras",
                             "airfield_selected", "failures_several"}) {
        SCOPED_TRACE(name);
        TLcdFrame frame = FrameFromText(Fixture(std::string("frames/") + name + ".txt"));
        std::string braille = FrameToBraille(frame);
        ASSERT_EQ(braille.size(), std::size_t(BrailleRows * (BrailleColumns * 3 + 1)));
        EXPECT_EQ(BrailleColumns, 80);
        EXPECT_EQ(BrailleRows, 11);
        EXPECT_EQ(FrameToText(FrameFromBraille(braille)), FrameToText(frame));
    }
}

TEST(BrailleView, ChosenByTerminalWidthUnlessForced) {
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

TEST(WebFrame, OneBitPerPixelRowsOfTwentyBytesLeftmostInTheHighBit) {
    TLcdFrame frame{};
    for (auto [x, y] : {std::pair{0, 0}, {7, 0}, {8, 0}, {159, 0}, {0, 1}, {159, 42}})
        frame[y * LcdWidth + x] = LgLcdPixelOn;
    std::string packed = PackWebFrame(frame);
    ASSERT_EQ(packed.size(), 860u);
    std::string expected(860, '\0');
    expected[0] = char(0x81), expected[1] = char(0x80), expected[19] = char(0x01);
    expected[20] = char(0x80), expected[859] = char(0x01);
    EXPECT_EQ(packed, expected);
}

TEST(WebOptions, AddressAndPortFromTheOptionText) {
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

} // namespace
} // namespace tavolir::test
