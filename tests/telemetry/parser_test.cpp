/*
 * Checks how text of "key=value;" pairs behind a "src=export.lua;" marker becomes a TDaten record,
 * from the small helpers up to the whole parse. SplitAt, TryParseNumber, ParseFlag and TimeOfDay
 * are tested alone with tables of rows; ParseExportData then gets complete, reordered, damaged and
 * overflowing texts. Many of those tests go through Parsed, which returns the resulting record.
 * Where it matters whether a field was kept or overwritten, the record starts as Previous(), so
 * that a kept field and a cleared one look different. Floating-point errors are compared by name
 * through test::Raised.
 */
#include "telemetry/parser.hpp"

#include "support/extended_testing.hpp"
#include "support/float_errors.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace tavolir {
namespace {

using test::WithinUlps;

// One complete sample, pairs in table order.
const std::vector<std::string> SamplePairs = {"asl=1000.5;",
                                              "agl=250;",
                                              "mbr=3;",
                                              "vvi=-5.5;",
                                              "ias=100;",
                                              "tas=120;",
                                              "tki=1000;",
                                              "tke=500;",
                                              "rpl=85.5;",
                                              "rpr=86;",
                                              "bea=0;",
                                              "lat=44.5;",
                                              "lon=37.25;",
                                              "hdg=0;",
                                              "mod=NAV;",
                                              "sub=ROUTE;",
                                              "acs=FOLLOW_ROUTE;",
                                              "wpt=2.9;",
                                              "wpx=10;",
                                              "wpy=100;",
                                              "wpz=30;",
                                              "wpn=4;",
                                              "tstart=43200;",
                                              "tsec=2096;",
                                              "mawa=1;",
                                              "flen=0;",
                                              "fren=1;",
                                              "fhyd=;",
                                              "facs=1;",
                                              "frad=true;",
                                              "feos=1;",
                                              "fmlw=0;",
                                              "frws=1;",
                                              "fecm=1.0;",
                                              "fgea=1;",
                                              "fmfd= 1;",
                                              "fhud=1;",
                                              "fhel=0;",
                                              "fftd=1;",
                                              "fauf=0;",
                                              "fcan=1"};

// Adds no separators: the pairs carry their own ";", except the last one of SamplePairs, so the
// joined sample ends without a delimiter. A test that reorders the pairs has to move that missing
// ";" as well.
std::string Join(const std::vector<std::string>& pairs) {
    std::string text = "src=export.lua;";
    for (const std::string& pair : pairs)
        text += pair;
    return text;
}

// The record is taken by value, so the caller's copy stays as it was and the result is the changed
// copy. Without a third argument the parse starts from a fresh TDaten. If the parse raises an
// error no record comes back, so tests that look at a half-filled record call ParseExportData
// themselves.
TDaten Parsed(const std::string& text, bool imperial = false, TDaten record = {}) {
    ParseExportData(text, imperial, record);
    return record;
}

// A record in which every field differs from what a sample would give.
TDaten Previous() {
    TDaten r;
    r.AltitudeMsl = r.AltitudeAgl = r.Mbr = r.VerticalSpeed = -7;
    r.Ias = r.Tas = r.FuelInternal = r.FuelExternal = -7;
    r.RpmLeft = r.RpmRight = r.Bea = r.Latitude = r.Longitude = r.Heading = -7;
    r.WaypointX = r.WaypointY = r.WaypointZ = r.Wpn = -7;
    r.Mode = r.SubMode = r.AutopilotMode = "old";
    r.Waypoint = -7;
    // 3600 + 7 seconds is 01:00:07. The tests rely on this sum when a text brings only one of the
    // two times, or neither.
    r.StartTime = 3600;
    r.ElapsedTime = 7;
    // Deliberately not the text that the two times above give, so a recomputed time of day can be
    // told from a kept one.
    r.TimeOfDay = "old";
    r.FuelPerMinute = 11;
    r.BingoFuel = 12;
    // All set, because a flag that is missing from the text must come out cleared; starting from
    // false would hide that.
    r.Failures.fill(true);
    return r;
}

// SplitAt works on its text argument in place: the part before the delimiter goes to the head, the
// delimiter is dropped and the text keeps the rest. Without a match the whole text becomes the
// head and the rest is empty.
TEST(SplitAt, CutsAtTheFirstDelimiter) {
    struct Row {
        std::string delimiter, text, head, rest;
    };
    // The search is a plain, case-sensitive substring search that knows nothing of pair borders.
    // "acs=" is therefore found inside "facs=1;acs=2", leaving "f" as the head, which is why the
    // order of these two keys matters to ParseExportData.
    const Row rows[] = {
        {";", "a;b;c", "a", "b;c"},
        {";", ";", "", ""},
        {";", "no delimiter", "no delimiter", ""},
        {";", "", "", ""},
        {"src=export.lua;", "junk src=export.lua;asl=1", "junk ", "asl=1"},
        {"src=export.lua;", "SRC=EXPORT.LUA;asl=1", "SRC=EXPORT.LUA;asl=1", ""},
        {"acs=", "facs=1;acs=2", "f", "1;acs=2"},
        {"", "an empty delimiter is never found", "an empty delimiter is never found", ""},
    };
    for (const Row& row : rows) {
        // The head starts as "stale" so that the rows expecting an empty head prove that it is
        // overwritten.
        std::string text = row.text, head = "stale";
        SplitAt(row.delimiter, text, head);
        EXPECT_EQ(head, row.head) << row.delimiter << " in " << row.text;
        EXPECT_EQ(text, row.rest) << row.delimiter << " in " << row.text;
    }
}

// The result tells whether the text is a number; the value is written only when it is. Blanks on
// either side are accepted, but tabs and line ends are not.
TEST(TryParseNumber, AcceptsTheExportSyntaxOnly) {
    struct Row {
        std::string text;
        Extended value;
    };
    // Digits may be missing before the point, after it or on both sides, so "." counts as 0, yet a
    // lone sign is refused further down. A value too small for the type becomes 0 without an
    // error. The last row has 19 digits before the exponent, so 18 + 4914 gives 4932, just below
    // the largest extended value.
    const Row numbers[] = {
        {"12.5", 12.5L},
        {" 12.5 ", 12.5L},
        {"   -3", -3},
        {"+3", 3},
        {"0.1", 0.1L},
        {"1.8520042802", 1.8520042802L},
        {".5", 0.5L},
        {"5.", 5},
        {"007", 7},
        {"1e3", 1000},
        {"1E+3", 1000},
        {"-2.5e-2", -0.025L},
        {"5.e1", 50},
        {".", 0},
        {"-.e7", 0},
        {"1e-5000", 0},
        {"1e-4940", 1e-4940L}, // a subnormal extended, not zero
        {"1189731495357231765e4914", 1.189731495357231765e4932L},
    };
    for (const Row& row : numbers) {
        // No row expects -99, so a call that returned true without storing anything would be
        // noticed.
        Extended value = -99;
        ASSERT_TRUE(TryParseNumber(row.text, value)) << "'" << row.text << "'";
        EXPECT_EQ(value, row.value) << "'" << row.text << "'";
    }
    // Negative zero compares equal to 0, so only the sign bit can show that the minus was kept.
    Extended negativeZero = 1;
    ASSERT_TRUE(TryParseNumber("-0", negativeZero));
    EXPECT_TRUE(std::signbit(negativeZero));

    // Two entries depend on how they are spelled. "\xB1" and "1" are separate literals because the
    // hex escape would otherwise take the digit 1 as part of itself. The last one gives its length
    // explicitly to keep the zero byte; without it the string would be "1", a valid number.
    const std::string notNumbers[] = {"",
                                      " ",
                                      "12,5",
                                      "1,000",
                                      "inf",
                                      "-inf",
                                      "nan",
                                      "NaN",
                                      "0x10",
                                      "1e",
                                      "1e+",
                                      "e5",
                                      "+",
                                      "-",
                                      "1 2",
                                      "\t1",
                                      "1\n",
                                      "1;",
                                      "--1",
                                      "+-1",
                                      "1.2.3",
                                      "1e5.0",
                                      "1d3",
                                      "1f",
                                      "one",
                                      "\xB1"
                                      "1",
                                      std::string("1\0", 2)};
    for (const std::string& text : notNumbers) {
        Extended value = -99;
        EXPECT_FALSE(TryParseNumber(text, value)) << "'" << text << "'";
        // Refused text must leave the old value in place; ParseExportData's rule that bad numbers
        // keep the previous field is the same behaviour one level up.
        EXPECT_EQ(value, -99) << "'" << text << "'";
    }
}

// Well-formed text that is too large raises an error instead of returning false, so callers can
// tell it from text that is no number.
TEST(TryParseNumber, ValueBeyondTheExtendedRangeIsAnOverflow) {
    // The limit is about 1.1897e4932, so 1.19e4932 is only just beyond it. The last text reaches
    // the overflow by its 5001 digits alone, without an exponent.
    for (const std::string& text : {std::string("1e5000"), std::string("-1e5000"),
                                    std::string(" 1.19e4932 "), "1" + std::string(5000, '0')}) {
        Extended value = -99;
        // The message shows the first 12 characters only, because one of the texts is thousands of
        // characters long.
        EXPECT_EQ(test::Raised([&] { TryParseNumber(text, value); }), "Overflow")
            << text.substr(0, 12);
        EXPECT_EQ(value, -99);
    }
}

// The comparison is with the exact text, not with its numeric value: "1.0", "01" and "+1" are all
// numbers equal to one and still do not set a flag.
TEST(ParseFlag, OnlyTheTextOneIsSet) {
    EXPECT_TRUE(ParseFlag("1"));
    for (const char* text : {"", "0", "1.0", "true", " 1", "1 ", "01", "+1", "2"})
        EXPECT_FALSE(ParseFlag(text)) << "'" << text << "'";
}

TEST(ParseExportData, CompleteSampleFillsEveryField) {
    // The pairs in front of the marker have other values for asl and mod, so the checks below also
    // fail if the search starts too early.
    const TDaten r = Parsed("garbage asl=9;mod=X;" + Join(SamplePairs));
    EXPECT_EQ(r.AltitudeMsl, 1000.5L);
    EXPECT_EQ(r.AltitudeAgl, 250);
    EXPECT_EQ(r.Mbr, 3);
    EXPECT_EQ(r.VerticalSpeed, -5.5L);
    // Metric speeds are multiplied by 3.6: 100 becomes 360, and 120 becomes 432 in the next check.
    EXPECT_EQ(r.Ias, 360);
    EXPECT_EQ(r.Tas, 432);
    EXPECT_EQ(r.FuelInternal, 1000);
    EXPECT_EQ(r.FuelExternal, 500);
    EXPECT_EQ(r.RpmLeft, 85.5L);
    EXPECT_EQ(r.RpmRight, 86);
    EXPECT_EQ(r.Bea, 0);
    EXPECT_EQ(r.Latitude, 44.5L);
    // Longitude is stored with its sign turned round; latitude keeps its sign.
    EXPECT_EQ(r.Longitude, -37.25L);
    EXPECT_EQ(r.Heading, 0);
    EXPECT_EQ(r.Mode, "NAV");
    EXPECT_EQ(r.SubMode, "ROUTE");
    EXPECT_EQ(r.AutopilotMode, "Follow Rou.");
    // The sample sends 2.9: the fraction is cut off and 1 is added, giving 3.
    EXPECT_EQ(r.Waypoint, 3);
    EXPECT_EQ(r.WaypointX, 10);
    EXPECT_EQ(r.WaypointY, 100);
    EXPECT_EQ(r.WaypointZ, 30);
    EXPECT_EQ(r.Wpn, 4);
    EXPECT_EQ(r.StartTime, 43200);
    EXPECT_EQ(r.ElapsedTime, 2096);
    // 43200 + 2096 = 45296 seconds, which is 12 hours, 34 minutes (2040 seconds) and 56 seconds.
    EXPECT_EQ(r.TimeOfDay, "12:34:56");
    // In table order from mawa to fcan. The unset ones come from "0", an empty value, "true",
    // "1.0" and " 1", so this also shows that ParseExportData applies the strict rule of
    // ParseFlag.
    const std::array<bool, 17> failures = {true, false, true, false, true, false,
                                           true, false, true, false, true, false,
                                           true, false, true, false, true};
    EXPECT_EQ(r.Failures, failures);
}

TEST(ParseExportData, PairOrderDoesNotMatterWhileAcsComesBeforeFacs) {
    // A plain reversal would put facs= in front of acs=, and the search for "acs=" would then stop
    // inside "facs=". Moving the acs pair to the front below avoids that while the other pairs
    // stay reversed.
    std::vector<std::string> reordered(SamplePairs.rbegin(), SamplePairs.rend());
    reordered.front() += ";";    // the former last pair, now followed by others
    reordered.back().pop_back(); // the former first pair now ends the text
    std::erase(reordered, "acs=FOLLOW_ROUTE;");
    reordered.insert(reordered.begin(), "acs=FOLLOW_ROUTE;");
    EXPECT_EQ(Parsed(Join(reordered)), Parsed(Join(SamplePairs)));
}

TEST(ParseExportData, FieldConversionsInBothUnitSystems) {
    // Reference values in exact arithmetic; the extended result lies within a few ulps.
    struct Row {
        std::string pair;
        // A pointer to member lets one loop read a different field for each row.
        Extended TDaten::*field;
        Extended metric, imperial;
    };
    const Extended feet = 328.0839895013123359580052493438320209974L;   // 100 / 0.3048
    const Extended knots = 194.3839999987058345244530607105883080669L;  // 360 / 1.8520042802
    const Extended pounds = 2204.6226218L;                              // 1000 * 2.2046226218
    const Extended radian = 57.29577951308232087679815481410517033241L; // 180 / pi
    // Each row states the expected value for metric and for imperial. Equal columns mean that the
    // unit system has no effect, as with the angles, which are turned from radians into degrees
    // either way. Of the three waypoint coordinates only wpy is converted to feet.
    const Row rows[] = {
        {"asl=100", &TDaten::AltitudeMsl, 100, feet},
        {"agl=100", &TDaten::AltitudeAgl, 100, feet},
        {"mbr=100", &TDaten::Mbr, 100, 100},
        {"vvi=100", &TDaten::VerticalSpeed, 100, feet},
        {"ias=100", &TDaten::Ias, 360, knots},
        {"tas=100", &TDaten::Tas, 360, knots},
        {"tki=1000", &TDaten::FuelInternal, 1000, pounds},
        {"tke=1000", &TDaten::FuelExternal, 1000, pounds},
        {"rpl=100", &TDaten::RpmLeft, 100, 100},
        {"rpr=100", &TDaten::RpmRight, 100, 100},
        {"bea=1", &TDaten::Bea, radian, radian},
        {"lat=41.5", &TDaten::Latitude, 41.5L, 41.5L},
        {"lon=41.5", &TDaten::Longitude, -41.5L, -41.5L},
        {"hdg=1", &TDaten::Heading, radian, radian},
        {"wpx=100", &TDaten::WaypointX, 100, 100},
        {"wpy=100", &TDaten::WaypointY, 100, feet},
        {"wpz=100", &TDaten::WaypointZ, 100, 100},
        {"wpn=100", &TDaten::Wpn, 100, 100},
    };
    for (const Row& row : rows) {
        const std::string text = "src=export.lua;" + row.pair;
        EXPECT_TRUE(WithinUlps(Parsed(text, false).*row.field, row.metric)) << row.pair;
        EXPECT_TRUE(WithinUlps(Parsed(text, true).*row.field, row.imperial)) << row.pair;
    }
    // 1.8520042802, not 1.852 (which would give 194.38444...).
    char digits[40];
    // Printed with 15 decimals and cut to 15 characters, so the digits are truncated, not rounded.
    // This compares against literal text, independently of WithinUlps.
    std::snprintf(digits, sizeof digits, "%.15Lf", Parsed("src=export.lua;ias=100", true).Ias);
    EXPECT_EQ(std::string(digits).substr(0, 15), "194.38399999870");
}

// Each key is looked up by itself, from just behind the first marker, as a substring of the whole
// remaining text. The rows show what follows from that, and that missing keys clear texts and
// flags but leave numbers as they were.
TEST(ParseExportData, SearchSemantics) {
    struct Row {
        const char* what;
        std::string text;
        std::function<void(const TDaten&)> check;
    };
    const Row rows[] = {
        {"facs= before acs= gives the autopilot mode the facs value",
         "src=export.lua;facs=0;acs=OFF;",
         [](const TDaten& r) {
             // "acs=" is found inside "facs=0", so the mode becomes "0". The facs flag is read
             // correctly from the same place, which clears the value set by Previous().
             EXPECT_EQ(r.AutopilotMode, "0");
             EXPECT_FALSE(r.Failures[4]);
         }},
        {"facs= after acs= is a flag only", "src=export.lua;acs=OFF;facs=1;",
         [](const TDaten& r) {
             EXPECT_EQ(r.AutopilotMode, "OFF");
             EXPECT_TRUE(r.Failures[4]);
         }},
        {"a key inside another value is found", "src=export.lua;mod=xasl=5;sub=tsec=61",
         [](const TDaten& r) {
             EXPECT_EQ(r.Mode, "xasl=5");
             EXPECT_EQ(r.AltitudeMsl, 5);
             EXPECT_EQ(r.SubMode, "tsec=61");
             // The start time is kept at 3600 from Previous(), and 3600 + 61 = 3661 seconds gives
             // 01:01:01.
             EXPECT_EQ(r.TimeOfDay, "01:01:01");
         }},
        {"the first occurrence after the first marker wins",
         "src=export.lua;asl=1;mod=A;src=export.lua;asl=2;mod=B;agl=3",
         [](const TDaten& r) {
             EXPECT_EQ(r.AltitudeMsl, 1);
             EXPECT_EQ(r.Mode, "A");
             EXPECT_EQ(r.AltitudeAgl, 3); // only in the second sample
         }},
        {"the last value runs to the end of the text", "src=export.lua;mod=NAV x=1 ",
         [](const TDaten& r) { EXPECT_EQ(r.Mode, "NAV x=1 "); }},
        {"text values are not trimmed; flags need exactly 1", "src=export.lua;sub= a ;mawa= 1;",
         [](const TDaten& r) {
             EXPECT_EQ(r.SubMode, " a ");
             EXPECT_FALSE(r.Failures[0]);
         }},
        {"text before the marker is ignored", "asl=9;mod=X;flen=1;src=export.lua;agl=1;",
         [](const TDaten& r) {
             // The number keeps its old -7 because its key counts as missing, whereas the missing
             // text below becomes empty.
             EXPECT_EQ(r.AltitudeMsl, -7);
             EXPECT_EQ(r.AltitudeAgl, 1);
             EXPECT_EQ(r.Mode, "");
             EXPECT_FALSE(r.Failures[1]);
         }},
        {"without the marker (case-sensitive) every key is missing",
         "SRC=EXPORT.LUA;asl=9;mod=X;flen=1;wpt=4;tsec=8",
         [](const TDaten& r) {
             // Comparing the whole record proves that nothing besides the fields listed here
             // changes.
             TDaten expected = Previous();
             expected.Mode = expected.SubMode = expected.AutopilotMode = "";
             expected.Failures.fill(false);
             expected.TimeOfDay = "01:00:07"; // recomputed from the kept times
             EXPECT_EQ(r, expected);
         }},
        {"missing, empty or non-numbers keep every number field",
         "src=export.lua;asl=;agl=12,5;vvi=abc;ias=inf;tas=nan;lon=0x1;wpt=;tstart=x;tsec= ",
         [](const TDaten& r) {
             const TDaten previous = Previous();
             EXPECT_EQ(r.AltitudeMsl, previous.AltitudeMsl);
             EXPECT_EQ(r.AltitudeAgl, previous.AltitudeAgl);
             EXPECT_EQ(r.VerticalSpeed, previous.VerticalSpeed);
             EXPECT_EQ(r.Ias, previous.Ias);
             EXPECT_EQ(r.Tas, previous.Tas);
             EXPECT_EQ(r.Longitude, previous.Longitude);
             // hdg= does not occur in this text at all, so it covers the missing key beside the
             // empty and malformed values.
             EXPECT_EQ(r.Heading, previous.Heading);
             EXPECT_EQ(r.Waypoint, previous.Waypoint); // not previous + 1
             EXPECT_EQ(r.StartTime, previous.StartTime);
             EXPECT_EQ(r.ElapsedTime, previous.ElapsedTime);
         }},
        {"the parser leaves the derived fuel values alone", "src=export.lua;tki=5",
         [](const TDaten& r) {
             EXPECT_EQ(r.FuelPerMinute, 11);
             EXPECT_EQ(r.BingoFuel, 12);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row gets a new Previous() record, so no row sees the results of another.
        row.check(Parsed(row.text, false, Previous()));
    }
}

TEST(ParseExportData, AutopilotNames) {
    // Six names are translated. Anything else, including another letter case or a trailing blank,
    // is stored as it was sent.
    const std::pair<std::string, std::string> rows[] = {
        {"PITCH_BANK_HOLD", "Pitch-Bank"},
        {"BARO_ROLL_HOLD", "Baro-Roll"},
        {"HORIZON_HOLD", "Horizon"},
        {"BARO_HOLD", "Baro"},
        {"RADIO_HOLD", "Radio"},
        {"FOLLOW_ROUTE", "Follow Rou."},
        {"OFF", "OFF"},
        {"follow_route", "follow_route"},
        {"FOLLOW_ROUTE ", "FOLLOW_ROUTE "},
        {"", ""},
    };
    for (const auto& [sent, stored] : rows)
        EXPECT_EQ(Parsed("src=export.lua;acs=" + sent + ";").AutopilotMode, stored) << sent;
}

TEST(ParseExportData, IntegerFieldsTruncateAndWrap) {
    struct Row {
        std::string sent;
        std::int32_t waypoint; // whole part plus 1
        std::int32_t startTime;
    };
    // The fraction is cut towards zero and the low 32 bits of the 64-bit whole number are kept.
    // For -1.9 that is -1, so the waypoint is 0. 2147483647 + 1 wraps to the smallest 32-bit
    // value. The largest 64-bit number has all low bits set, which reads as -1.
    const Row rows[] = {
        {"2.9", 3, 2},
        {"-0.5", 1, 0},
        {"-1.9", 0, -1},
        {"2147483647", std::numeric_limits<std::int32_t>::min(), 2147483647},
        {"4294967301", 6, 5},           // 2^32 + 5: the low 32 bits
        {"9223372036854775807", 0, -1}, // the largest 64-bit value
        {"-9223372036854775808", 1, 0}, // the smallest
    };
    for (const Row& row : rows) {
        // The same text goes to both keys, so the two results differ by just the 1 that is added
        // to a waypoint.
        const TDaten r = Parsed("src=export.lua;wpt=" + row.sent + ";tstart=" + row.sent);
        EXPECT_EQ(r.Waypoint, row.waypoint) << row.sent;
        EXPECT_EQ(r.StartTime, row.startTime) << row.sent;
    }
}

// Fields are stored one after another, so an error leaves those before the failing one updated and
// the failing one and all later ones untouched. Nothing is rolled back.
TEST(ParseExportData, FloatErrorStopsAtTheFailingField) {
    struct Row {
        std::string text;
        bool imperial;
        const char* kind; // the EFloatError raised
        std::function<void(const TDaten&)> check;
    };
    const TDaten previous = Previous();
    // 1e30 and -9.3e18 do not fit a 64-bit integer, whose lower limit is about -9.22e18. The
    // overflow rows differ in where they fail: 1e5000 is already too large as a number, while
    // 1e4932 can be read but not multiplied by 2.2046226218. For ias the final 3.6e4930 would
    // still fit, so the expected error arises on the way to it.
    const Row rows[] = {
        {"src=export.lua;asl=1;mod=M;wpt=5;tstart=1e30;tsec=7;mawa=0;", false, "InvalidOp",
         [&](const TDaten& r) {
             EXPECT_EQ(r.AltitudeMsl, 1);
             EXPECT_EQ(r.Mode, "M");
             // sub= is missing from the text and was already cleared, because it is handled before
             // the failing tstart.
             EXPECT_EQ(r.SubMode, "");
             EXPECT_EQ(r.Waypoint, 6);
             EXPECT_EQ(r.StartTime, previous.StartTime);
             EXPECT_EQ(r.ElapsedTime, previous.ElapsedTime);
             // mawa=0 is in the text, but the flags come after the times and are not reached.
             EXPECT_EQ(r.Failures, previous.Failures);
             EXPECT_EQ(r.TimeOfDay, previous.TimeOfDay);
         }},
        {"src=export.lua;tstart=-9.3e18;tsec=1", false, "InvalidOp",
         [&](const TDaten& r) { EXPECT_EQ(r.ElapsedTime, previous.ElapsedTime); }},
        {"src=export.lua;asl=1e5000;agl=1", false, "Overflow",
         [&](const TDaten& r) {
             EXPECT_EQ(r.AltitudeMsl, previous.AltitudeMsl);
             EXPECT_EQ(r.AltitudeAgl, previous.AltitudeAgl);
         }},
        {"src=export.lua;ias=1e4930;tas=1", false, "Overflow",
         [&](const TDaten& r) {
             EXPECT_EQ(r.Ias, previous.Ias);
             EXPECT_EQ(r.Tas, previous.Tas);
         }},
        {"src=export.lua;asl=2;tki=1e4932;tke=1", true, "Overflow",
         [&](const TDaten& r) {
             // The 2 metres had been converted to feet before the fuel failed.
             EXPECT_TRUE(WithinUlps(r.AltitudeMsl, 6.561679790026246719160104986876640419948L));
             EXPECT_EQ(r.FuelInternal, previous.FuelInternal);
             EXPECT_EQ(r.FuelExternal, previous.FuelExternal);
         }},
        {"src=export.lua;hdg=1e4931", false, "Overflow",
         [&](const TDaten& r) { EXPECT_EQ(r.Heading, previous.Heading); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        TDaten record = previous;
        // The record is passed directly, not through Parsed, because it has to be examined after
        // the error.
        EXPECT_EQ(test::Raised([&] { ParseExportData(row.text, row.imperial, record); }), row.kind);
        row.check(record);
    }
    // The same overflowing fuel is fine in metric units: only the conversion overflows.
    EXPECT_EQ(Parsed("src=export.lua;tki=1e4932", false).FuelInternal, 1e4932L);
}

TEST(TimeOfDay, ExactQuotientsHoursWrapping) {
    struct Row {
        std::int32_t start, elapsed;
        const char* text;
    };
    // The sum is split by division towards zero and the hours are taken modulo 24: 360000 seconds
    // are 100 hours, shown as 04. For a negative sum each nonzero part has its own minus sign.
    // After the wrap, -2147483648 seconds are -596523 hours, 14 minutes and 8 seconds, and 596523
    // modulo 24 is 3.
    const Row rows[] = {
        {43200, 2096, "12:34:56"},  {86000, 400, "00:00:00"},
        {86400, 45296, "12:34:56"}, {0, 86399, "23:59:59"},
        {0, 61, "00:01:01"},        {3600, 60, "01:01:00"},
        {30000, 0, "08:20:00"},     {0, 0, "00:00:00"},
        {0, 360000, "04:00:00"},    {0, -3723, "-01:-02:-03"},
        {0, -5, "00:00:-05"},       {2147483647, 1, "-03:-14:-08"}, // the 32-bit sum wraps to -2^31
    };
    for (const Row& row : rows)
        EXPECT_EQ(TimeOfDay(row.start, row.elapsed), row.text) << row.start << "+" << row.elapsed;
}

} // namespace
} // namespace tavolir
