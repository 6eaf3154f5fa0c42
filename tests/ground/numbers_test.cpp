#include "ground/numbers.hpp"
#include "support/float_errors.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace tavolir {
namespace {

constexpr Extended Nan = std::numeric_limits<Extended>::quiet_NaN();
constexpr Extended Inf = std::numeric_limits<Extended>::infinity();
constexpr Extended Max = std::numeric_limits<Extended>::max();

using test::Raised;

TEST(CheckedHelpers, RaiseTheFloatErrors) {
    struct Row {
        const char* call;
        std::function<void()> run;
        const char* raised;
    };
    const Row rows[] = {
        {"CheckFinite(NaN)", [] { CheckFinite(Nan); }, "InvalidOp"},
        {"CheckFinite(-inf)", [] { CheckFinite(-Inf); }, "Overflow"},
        {"CheckFinite(max)", [] { CheckFinite(Max); }, "none"},
        {"CheckedSqrt(-1)", [] { CheckedSqrt(-1); }, "InvalidOp"},
        {"CheckedSqrt(-0)", [] { CheckedSqrt(-0.0L); }, "none"},
        {"CheckedSqrt(NaN)", [] { CheckedSqrt(Nan); }, "InvalidOp"},
        {"CheckedArcCos(1 + ulp)", [] { CheckedArcCos(std::nextafter(1.0L, 2.0L)); }, "InvalidOp"},
        {"CheckedArcCos(-1 - ulp)", [] { CheckedArcCos(std::nextafter(-1.0L, -2.0L)); },
         "InvalidOp"},
        {"CheckedArcCos(NaN)", [] { CheckedArcCos(Nan); }, "InvalidOp"},
        {"CheckedDiv(1, 0)", [] { CheckedDiv(1, 0); }, "ZeroDivide"},
        {"CheckedDiv(-1, -0)", [] { CheckedDiv(-1, -0.0L); }, "ZeroDivide"},
        {"CheckedDiv(0, 0)", [] { CheckedDiv(0, 0); }, "InvalidOp"},
        {"CheckedDiv(max, 0.5)", [] { CheckedDiv(Max, 0.5L); }, "Overflow"},
        {"CheckedDiv(1, NaN)", [] { CheckedDiv(1, Nan); }, "InvalidOp"},
        {"Trunc64(2^63)", [] { Trunc64(9223372036854775808.0L); }, "InvalidOp"},
        {"Trunc64(-2^63 - 1)", [] { Trunc64(-9223372036854775809.0L); }, "InvalidOp"},
        {"Trunc64(inf)", [] { Trunc64(Inf); }, "InvalidOp"},
        {"Trunc64(NaN)", [] { Trunc64(Nan); }, "InvalidOp"},
        {"ToDouble(1e400)", [] { ToDouble(1e400L); }, "Overflow"},
        {"ToDouble(-1e400)", [] { ToDouble(-1e400L); }, "Overflow"},
        {"ToDouble(1e-400)", [] { ToDouble(1e-400L); }, "none"}, // underflow is masked
    };
    for (const Row& row : rows)
        EXPECT_EQ(Raised(row.run), row.raised) << row.call;
}

TEST(CheckedHelpers, Values) {
    EXPECT_EQ(CheckedArcCos(1), 0);
    EXPECT_EQ(CheckedArcCos(-1), 3.1415926535897932385L);
    EXPECT_EQ(CheckedArcCos(0), 1.5707963267948966193L);
    EXPECT_EQ(CheckedDiv(1, 4), 0.25L);
    EXPECT_EQ(Trunc64(2.9L), 2);
    EXPECT_EQ(Trunc64(-2.9L), -2);
    EXPECT_EQ(Trunc64(9223372036854775807.0L), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(Trunc64(-9223372036854775808.0L), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(ToDouble(0.1L), 0.1);
}

TEST(DisplayRounding, ThroughDoubleWithTiesToEven) {
    struct Row {
        Extended value;
        double units, tenths;
    };
    const Row rows[] = {
        {0.5L, 0, 0.5},
        {1.5L, 2, 1.5},
        {2.5L, 2, 2.5},
        {-0.5L, 0, -0.5},
        {-2.5L, -2, -2.5},
        {3.5L, 4, 3.5},
        {2.4999L, 2, 2.5},
        {0.25L, 0, 0.2}, // 2.5 tenths: to the even 2
        {0.35L, 0, 0.3}, // 0.35 / 0.1 is 3.4999... in double
        {12.25L, 12, 12.2},
        {-12.35L, -12, -12.3}, // -123.49999... tenths
        // The quotient is a double: 7.5 and 24.499..., where x87's extended
        // quotient would be 7.4999... and 24.5000... (0.7 and 2.5).
        {0.75L, 1, 0.8},
        {2.45L, 2, 2.4},
        // The quotient correctly rounded to a double: 2049.4999999999995 and
        // 8195.499999999998, which x87's extended quotient, rounded again to a
        // double, would make the ties 2049.5 and 8195.5 (205.0 and 819.6).
        {Extended(204.95), 205, 204.9},
        {Extended(819.55), 820, 819.5},
        {1e15L + 0.5L, 1e15, 1e15 + 0.5},
        // Taken as a double first: the extended excess above the tie is lost.
        {2.50000000000000000005L, 2, 2.5},
        {0.49999999999999999997L, 0, 0.5},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(RoundToUnits(row.value), row.units) << static_cast<double>(row.value);
        EXPECT_DOUBLE_EQ(RoundToTenths(row.value), row.tenths) << static_cast<double>(row.value);
    }
    EXPECT_TRUE(std::signbit(RoundToUnits(-0.4L)));

    for (Extended bad : {Nan, Inf, -Inf, 1e400L, 1e19L, -1e19L}) {
        EXPECT_THROW(RoundToUnits(bad), EFloatError) << static_cast<double>(bad);
        EXPECT_THROW(RoundToTenths(bad), EFloatError) << static_cast<double>(bad);
    }
    EXPECT_EQ(Raised([] { RoundToUnits(Inf); }), "Overflow");
    EXPECT_EQ(Raised([] { RoundToUnits(Nan); }), "InvalidOp");
}

TEST(DisplayRounding, TenthsNearTiesAreThoseOfADivisionInDoublePrecision) {
    // Decimal ties in tenths (x.x5) and their nearest neighbours, read from text
    // so that every build, x87 or not, has the same values.
    std::vector<double> values;
    auto add = [&values](std::uint64_t hundredths) { // an odd multiple of 5
        const std::string text = std::to_string(hundredths / 100) + "." +
                                 std::to_string(hundredths % 100 / 10) +
                                 std::to_string(hundredths % 10);
        double value = 0;
        std::from_chars(text.data(), text.data() + text.size(), value);
        values.push_back(value);
        double below = value, above = value;
        for (int step = 0; step < 3; ++step) {
            values.push_back(below = std::nextafter(below, 0.0));
            values.push_back(above = std::nextafter(above, 1e300));
        }
    };
    for (std::uint64_t hundredths = 5; hundredths < 500000; hundredths += 10)
        add(hundredths);
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i)
        add(random() % 10000000000000ULL * 10 + 5);

    // The text the LCD shows, hashed; a 32-bit x87 build may differ in the last
    // bit of a rounded value (it multiplies back in extended precision), never
    // in the digits.
    std::uint64_t hash = 14695981039346656037ULL;
    int differing = 0;
    for (double value : values)
        for (double signedValue : {value, -value}) {
            const double tenths = RoundToTenths(signedValue);
            for (char c : FormatThousandsTenth(tenths, {',', '.'}))
                hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
            // Where doubles are computed in double precision (SSE) the hardware's
            // quotient is the reference.
            if (FLT_EVAL_METHOD != 0) continue;
            const volatile double quotient = signedValue / 0.1;
            const double expected = std::nearbyint(quotient) * 0.1;
            if (tenths != expected && ++differing <= 5)
                ADD_FAILURE() << std::hexfloat << signedValue << ": " << tenths << " instead of "
                              << expected;
        }
    EXPECT_EQ(differing, 0);
    // Recorded where the comparison above holds: a 32-bit x87 build, which has
    // no such reference, must show every one of them the same.
    EXPECT_EQ(hash, 0x41B14FFF4A91AC9DULL) << std::hex << hash;
}

TEST(NumberPatterns, ZeroPadded) {
    struct Row {
        double value;
        int digits;
        const char* text;
    };
    const Row rows[] = {
        {5, 3, "005"},   {123, 3, "123"}, {1234, 3, "1234"}, {0, 3, "000"},   {7, 2, "07"},
        {100, 2, "100"}, {-5, 2, "-05"},  {-123, 2, "-123"}, {-0.0, 2, "00"}, {359, 3, "359"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(FormatZeroPadded(row.value, row.digits), row.text) << row.value;
}

TEST(NumberPatterns, ThousandsWithTheUsersSeparators) {
    const NumberFormat german{'.', ','};
    const NumberFormat english{',', '.'};
    const NumberFormat none{'\0', '.'};
    const NumberFormat french{'\xA0', ','}; // no-break space, code page 1252
    struct Row {
        double value;
        NumberFormat format;
        const char* whole;
        const char* tenth;
    };
    const Row rows[] = {
        {0, german, "0", "0,0"},
        {999, german, "999", "999,0"},
        {1000, german, "1.000", "1.000,0"},
        {1234567, german, "1.234.567", "1.234.567,0"},
        {-1234, german, "-1.234", "-1.234,0"},
        {-999, german, "-999", "-999,0"},
        {1234.5, german, "1.235", "1.234,5"}, // cut digits round half away from zero
        {-0.5, german, "-1", "-0,5"},
        {12.200000000000001, german, "12", "12,2"}, // RoundToTenths(12.25)
        {0.30000000000000004, german, "0", "0,3"},
        {1234567, english, "1,234,567", "1,234,567.0"},
        {1234567, none, "1234567", "1234567.0"},
        {12345.5, french,
         "12\xA0"
         "346",
         "12\xA0"
         "345,5"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(FormatThousands(row.value, row.format), row.whole) << row.value;
        EXPECT_EQ(FormatThousandsTenth(row.value, row.format), row.tenth) << row.value;
    }
}

// The longest texts: every digit of the 64-bit range, with separators and sign.
TEST(NumberPatterns, LongestTexts) {
    const double least = -9223372036854775808.0;
    EXPECT_EQ(FormatThousands(least, {',', '.'}), "-9,223,372,036,854,775,808");
    EXPECT_EQ(FormatPlain(least), "-9223372036854775808");
    EXPECT_EQ(FormatZeroPadded(least, 24), "-000009223372036854775808");
    EXPECT_EQ(FormatThousandsTenth(-576460752303423488.0, {',', '.'}),
              "-576,460,752,303,423,488.0");
}

// The patterns round half away from zero as std::round does, over halves, the
// edges of the exact range and of the 64-bit range, and a seeded random set.
TEST(NumberPatterns, RoundHalfAwayFromZeroAsStdRound) {
    std::vector<double> values = {0.5,
                                  -0.5,
                                  1.5,
                                  -2.5,
                                  0.49999999999999994,
                                  -0.49999999999999994,
                                  4503599627370495.5,
                                  -4503599627370495.5,
                                  4503599627370497.0,
                                  9007199254740993.0,
                                  9223372036854774784.0,
                                  -9223372036854775808.0,
                                  std::nextafter(0.5, 0.0),
                                  std::nextafter(1.5, 2.0)};
    std::mt19937_64 random(1216);
    for (int i = 0; i < 100000; ++i) {
        const int scale = static_cast<int>(random() % 64);
        const double v =
            std::ldexp(static_cast<double>(random() >> 11) / 9007199254740992.0, scale);
        values.push_back(random() % 2 ? -v : v);
        values.push_back(std::round(values.back() * 2) / 2); // a half or whole
    }
    for (double value : values) {
        const double r = std::round(value);
        if (r >= 9223372036854775808.0 || r < -9223372036854775808.0) {
            EXPECT_THROW(FormatPlain(value), EFloatError) << value;
            continue;
        }
        ASSERT_EQ(FormatPlain(value), std::to_string(static_cast<std::int64_t>(r)))
            << std::hexfloat << value;
    }
    for (double bad : {9223372036854775808.0, -9223372036854777856.0, 1e300})
        EXPECT_THROW(FormatPlain(bad), EFloatError) << bad;
}

// Every pattern's digits and separators against the digits std::to_string
// writes, grouped by three from the right: each count of digits, the group
// boundaries, the ends of the 64-bit range and a seeded random set.
TEST(NumberPatterns, DigitsAndGroupsAsToStringWritesThem) {
    auto grouped = [](std::uint64_t magnitude, char separator) {
        std::string text = std::to_string(magnitude);
        if (separator != '\0')
            for (auto at = static_cast<std::ptrdiff_t>(text.size()) - 3; at > 0; at -= 3)
                text.insert(static_cast<std::size_t>(at), 1, separator);
        return text;
    };
    std::vector<std::int64_t> values = {std::numeric_limits<std::int64_t>::min(), 0};
    for (std::int64_t p = 1;; p *= 10) {
        for (std::int64_t v : {p - 1, p, p + 1, 2 * p - 1, 9 * p})
            values.insert(values.end(), {v, -v});
        if (p == 1000000000000000000) break;
    }
    std::mt19937_64 random(1000);
    for (int i = 0; i < 20000; ++i) { // magnitudes spread over every count of digits
        const auto v = static_cast<std::int64_t>(random() >> (11 + random() % 53));
        values.push_back(random() % 2 ? v : -v);
    }
    for (std::int64_t w : values) {
        // Stored, so that an x87 build rounds it to a double here.
        const volatile double stored = static_cast<double>(w);
        const double d = stored;
        if (static_cast<std::int64_t>(d) != w) continue; // beyond 2^53 only the exact ones
        const std::string sign = w < 0 ? "-" : "";
        const std::uint64_t m = w < 0 ? std::uint64_t(0) - std::uint64_t(w) : std::uint64_t(w);
        for (char separator : {',', '\0', '\xA0'}) {
            ASSERT_EQ(FormatThousands(d, {separator, '.'}), sign + grouped(m, separator)) << w;
            if (m < (std::uint64_t(1) << 50)) { // w tenths, exactly
                ASSERT_EQ(FormatThousandsTenth(d / 10, {separator, ';'}),
                          sign + grouped(m / 10, separator) + ";" + std::to_string(m % 10))
                    << w;
            }
        }
        ASSERT_EQ(FormatPlain(d), std::to_string(w));
        const std::string digits = std::to_string(m);
        ASSERT_EQ(FormatZeroPadded(d, 5),
                  sign + std::string(digits.size() < 5 ? 5 - digits.size() : 0, '0') + digits)
            << w;
    }
}

TEST(NumberPatterns, Plain) {
    const std::pair<double, const char*> rows[] = {
        {0, "0"},     {-0.0, "0"},          {42, "42"},
        {-12, "-12"}, {1234567, "1234567"}, {-1e15, "-1000000000000000"},
    };
    for (const auto& [value, text] : rows)
        EXPECT_EQ(FormatPlain(value), text) << value;
}

TEST(NumberPatterns, NotANumberRaises) {
    const NumberFormat format;
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e19}) {
        EXPECT_THROW(FormatZeroPadded(bad, 2), EFloatError) << bad;
        EXPECT_THROW(FormatThousands(bad, format), EFloatError) << bad;
        EXPECT_THROW(FormatThousandsTenth(bad, format), EFloatError) << bad;
        EXPECT_THROW(FormatPlain(bad), EFloatError) << bad;
    }
}

// A field's kept text against the plain patterns, over a run of calls that
// repeat values (the kept text is shown) and change them, their pattern, the
// separators or the suffix (it must be made again): edge values, values that
// cannot be formatted, and a seeded random set.
TEST(NumberField, ShowsWhatThePatternsWrite) {
    std::vector<double> values = {0,
                                  -0.0,
                                  0.5,
                                  -0.5,
                                  2.5,
                                  999,
                                  999.5,
                                  -999.5,
                                  1000,
                                  -1000,
                                  999999,
                                  1000000,
                                  1234567.5,
                                  1e-300,
                                  4.9e-324,
                                  359.5,
                                  9223372036854774784.0,
                                  -9223372036854775808.0,
                                  9223372036854775808.0,
                                  std::nan(""),
                                  HUGE_VAL,
                                  -HUGE_VAL};
    std::mt19937_64 random(31);
    for (int i = 0; i < 40; ++i)
        values.push_back(std::ldexp(static_cast<double>(random() >> 11), -40) *
                         (random() % 2 ? 1 : -1));
    const NumberFormat formats[] = {{',', '.'}, {'.', ','}, {'\0', '.'}, {'\xA0', ','}};
    const std::string longUnit(60, 'u'); // past the field's own room
    const std::string_view suffixes[] = {"", "\xB0", " ", "kg"};
    const std::string_view units[] = {"", "kg", "lbs", longUnit};

    enum TPattern { ZeroPadded2, ZeroPadded3, Thousands, ThousandsTenth, Plain };
    TNumberField field;
    int raised = 0;
    std::size_t value = 0, pattern = 0, format = 0, suffix = 0, unit = 0;
    for (int step = 0; step < 20000; ++step) {
        // Mostly the same as the step before, as from one sample to the next.
        if (random() % 3 == 0) value = random() % values.size();
        if (random() % 8 == 0) pattern = random() % 5;
        if (random() % 8 == 0) format = random() % 4;
        if (random() % 8 == 0) suffix = random() % 4;
        if (random() % 8 == 0) unit = random() % 4;
        const double v = values[value];
        const NumberFormat& f = formats[format];
        std::string expected;
        std::string_view text;
        try {
            switch (pattern) {
            case ZeroPadded2:
                expected = FormatZeroPadded(v, 2) + std::string(suffixes[suffix]);
                break;
            case ZeroPadded3:
                expected = FormatZeroPadded(v, 3) + std::string(suffixes[suffix]);
                break;
            case Thousands:
                expected = FormatThousands(v, f) + std::string(suffixes[suffix]) +
                           std::string(units[unit]);
                break;
            case ThousandsTenth:
                expected = FormatThousandsTenth(v, f);
                break;
            case Plain:
                expected = FormatPlain(v);
                break;
            }
        } catch (const EFloatError&) {
            expected = "raises";
        }
        try {
            switch (pattern) {
            case ZeroPadded2:
                text = field.ZeroPadded(v, 2, suffixes[suffix]);
                break;
            case ZeroPadded3:
                text = field.ZeroPadded(v, 3, suffixes[suffix]);
                break;
            case Thousands:
                text = field.Thousands(v, f, suffixes[suffix], units[unit]);
                break;
            case ThousandsTenth:
                text = field.ThousandsTenth(v, f);
                break;
            case Plain:
                text = field.Plain(v);
                break;
            }
        } catch (const EFloatError&) {
            text = "raises";
            ++raised;
        }
        ASSERT_EQ(text, expected) << "step " << step << ": " << std::hexfloat << v << ", pattern "
                                  << pattern << ", format " << format << ", suffix " << suffix
                                  << ", unit " << unit;
    }
    EXPECT_GT(raised, 100);
}

} // namespace
} // namespace tavolir
