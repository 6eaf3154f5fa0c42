/*
 * Checks which texts ParseDms takes as D:M:S and which values pass the bullseye range checks, down
 * to the wording of the errors. Parsing and range checking are separate steps: ParseDms accepts -3
 * seconds, and it is CheckBullseyeNorth or CheckBullseyeEast that refuses a negative part. All of
 * them report a refusal as std::invalid_argument.
 */
#include "navigation/dms.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tavolir {
namespace {

TEST(Dms, ThreeWholeNumbersWithColons) {
    TDms dms = ParseDms("45:7:-3");
    EXPECT_EQ(dms.Degrees, 45);
    EXPECT_EQ(dms.Minutes, 7);
    EXPECT_EQ(dms.Seconds, -3);
    for (std::string text : {"", "45", "45:0", "45:0:0:0", "45:0:0 ", " 45:0:0", "45:0:0.5",
                             "45::0", "+45:0:0", "a:b:c", "45;0;0", "99999999999:0:0"}) {
        // Reaching ADD_FAILURE means the text was accepted. The last text has the right form but a
        // number too large for 32 bits.
        try {
            ParseDms(text);
            ADD_FAILURE() << text;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), "'" + text + "' is not D:M:S (three whole numbers)");
        }
    }
}

TEST(Dms, BullseyeRangesNameThePartThatIsOut) {
    const struct {
        bool North;
        TDms Value;
        const char* Message; // nullptr: accepted
    } cases[] = {
        {true, {40, 0, 0}, nullptr},
        {true, {47, 59, 59}, nullptr},
        {true, {48, 0, 0}, "the bullseye's north degrees must be 40 to 47, not 48"},
        {true, {45, 60, 0}, "the bullseye's north minutes must be 0 to 59, not 60"},
        {true, {45, 0, -1}, "the bullseye's north seconds must be 0 to 59, not -1"},
        {false, {30, 0, 0}, nullptr},
        {false, {44, 59, 59}, nullptr},
        {false, {29, 0, 0}, "the bullseye's east degrees must be 30 to 44, not 29"},
        {false, {37, -1, 0}, "the bullseye's east minutes must be 0 to 59, not -1"},
        {false, {37, 0, 60}, "the bullseye's east seconds must be 0 to 59, not 60"},
    };
    for (const auto& c : cases) {
        // A null Message may only meet a call that returns; if that call throws, the text is
        // compared with "(accepted)" and fails.
        try {
            c.North ? CheckBullseyeNorth(c.Value) : CheckBullseyeEast(c.Value);
            EXPECT_EQ(c.Message, nullptr);
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.Message ? c.Message : "(accepted)");
        }
    }
}

} // namespace
} // namespace tavolir
