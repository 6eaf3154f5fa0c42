// Garbage, absurd numbers, half samples and floods: each read is handled or
// dropped, and the engine stays within its invariants.
#include "support/engine_fixture.hpp"

#include <random>

namespace tavolir::test {
namespace {

// Makes one to six random edits on its own copy of the text. Each edit works on the result of the
// one before, so damage can pile up, even down to an empty string.
std::string Mutate(std::string text, std::mt19937& random) {
    // Values at the edges of number parsing: 1e4932 is just under the largest 80-bit extended
    // value, so little arithmetic makes it overflow, and the row of nines is above the signed
    // 64-bit maximum. The separators and the second marker split or repeat fields.
    static const char* const pieces[] = {"nan",
                                         "inf",
                                         "1e4932",
                                         "-1e4932",
                                         "1e30",
                                         ";",
                                         "=",
                                         "src=export.lua;",
                                         "\xB0",
                                         "",
                                         "9999999999999999999",
                                         "0x10",
                                         "1,5",
                                         " 1 ",
                                         "-",
                                         "."};
    std::uniform_int_distribution<int> what(0, 3);
    std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
    for (int edits = std::uniform_int_distribution<int>(1, 6)(random); edits > 0; --edits) {
        // Drawn anew for each edit because the length changes. The end itself is a valid position
        // for insert, erase and substr; anything beyond it would throw.
        std::size_t at = std::uniform_int_distribution<std::size_t>(0, text.size())(random);
        switch (what(random)) {
        case 0:
            text.insert(at, pieces[piece(random)]);
            break;
        case 1:
            // A count that runs past the end is cut to what is left.
            text.erase(at, std::uniform_int_distribution<std::size_t>(0, 20)(random));
            break;
        case 2:
            text = text.substr(0, at);
            break; // half a sample
        default:
            // Here the end is excluded, as there is no character to replace.
            if (at < text.size()) text[at] = static_cast<char>(random() & 0xFF);
            break;
        }
    }
    return text;
}

TEST_F(EngineTest, BadTelemetryNeverBreaksTheEngine) {
    Start({"-zumtax"});
    // The fixed seed repeats the same reads on every run, so a failure can be reproduced.
    std::mt19937 random(20261215);
    Engine.TCPServerAccept();
    const auto keys = {&TTavolir::G15AppletKey_A,    &TTavolir::G15AppletKey_B,
                       &TTavolir::G15AppletKey_C,    &TTavolir::G15AppletKey_D,
                       &TTavolir::G15MediaNext,      &TTavolir::G15MediaPrevious,
                       &TTavolir::G15MediaPlayPause, &TTavolir::G15MediaStop};
    for (int i = 0; i < 3000; ++i) {
        Read(Mutate(Sample({{"tki=", std::to_string(3000 - i)}}), random));
        // Every seventh read is followed by a key, the eight taken in turn: i = 0 presses A, 7
        // presses B, 49 Stop and 56 A again.
        if (i % 7 == 0) (Engine.*(keys.begin()[i / 7 % keys.size()]))();
        ASSERT_GE(Engine.CurrentPage, 1);
        ASSERT_LE(Engine.CurrentPage, 3);
        ASSERT_GE(Engine.SelectedAirfield, -1);
        ASSERT_LE(Engine.SelectedAirfield, 20);
        ASSERT_GE(Engine.FuelMode, 1);
        ASSERT_LE(Engine.FuelMode, 4);
        ASSERT_GE(Engine.FailureCount, 0);
        ASSERT_LE(Engine.FailureCount, 16);
    }
    // A flood in one read and pure noise are just samples too.
    Read(std::string(1 << 16, ';'));
    std::string noise(4096, '\0');
    for (auto& c : noise)
        c = static_cast<char>(random());
    // The length travels with the string, so zero bytes in the noise do not cut it short.
    Read(noise);
    // And the next good sample is shown as usual.
    Engine.CurrentPage = 1;
    // Counted after the page is set, since the reads and keys above may have left another one.
    std::size_t before = Uploads();
    Read(Sample());
    EXPECT_EQ(Uploads(), before + 1);
}

} // namespace
} // namespace tavolir::test
