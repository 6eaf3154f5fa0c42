// The parser's quick ways against the slow ones they stand in for: numbers
// against strtold bit for bit, the one-pass key scan against the search.
#include "telemetry/parser.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace tavolir {
namespace {

constexpr std::size_t FirstFlagKeyForTest = 24; // "mawa=", Failures[0]

// The bytes of an extended value (sign, exponent, mantissa; not the padding).
std::string Bits(Extended value) {
    unsigned char bytes[10];
    std::memcpy(bytes, &value, sizeof bytes);
    std::string text;
    for (int i = 9; i >= 0; --i) {
        static const char* hex = "0123456789abcdef";
        text += hex[bytes[i] >> 4];
        text += hex[bytes[i] & 15];
    }
    return text;
}

void ExpectAsStrtold(const std::string& text) {
    Extended parsed = 12345;
    ASSERT_TRUE(TryParseNumber(text, parsed)) << text;
    const Extended expected = std::strtold(text.c_str(), nullptr);
    ASSERT_EQ(Bits(parsed), Bits(expected)) << text;
}

TEST(FastNumbers, HardCasesMatchStrtoldBitForBit) {
    const char* cases[] = {
        // Halfway and near-halfway between neighbouring extended values.
        "9223372036854775809", "9223372036854775807", "18446744073709551615",
        "18446744073709551617", "36893488147419103231", "36893488147419103233", "0.1", "0.2", "0.3",
        "0.7", "2.2046226218", "1.8520042802", "0.3048",
        // 19 and 20 significant digits.
        "1234567890123456789", "12345678901234567890", "9999999999999999999",
        "99999999999999999999", "1.234567890123456789", "0.00000000000000000001234567890123456789",
        "123456789.0123456789", "1234567890.123456789012",
        // Exponents at the edges of the exact range and beyond.
        "1e27", "1e28", "1e-27", "1e-28", "9999999999999999999e27", "9999999999999999999e-27",
        "9999999999999999999e28", "1.5e-28", "3e4931", "1.18973149535723176502e4932",
        "3.36210314311209350626e-4932",
        // Subnormals and underflow.
        "3.6451995318824746025e-4951", "1e-4950", "1e-4951", "4e-4952", "1e-5000",
        // Zeros, signs, leading and trailing zeros, points.
        "0", "-0", "+0", "-0.0", "0e999999", "-0e-999999", "000000000000000000000000012.5",
        "0.000000000000000000000000001", "12.500000000000000000000000", "-12.", ".5", "-.5e1",
        "+7.25", "1E5", "1e+05", "1e-05", "  42  ", "-1234.5678", "88.1", "44.999158", "37.355030",
        "2.2501", "-0.0283", "36000", "754.35"};
    for (const char* text : cases)
        ExpectAsStrtold(text);
}

TEST(FastNumbers, SeededRandomNumbersMatchStrtoldBitForBit) {
    std::mt19937_64 random(20261216);
    auto digits = [&](int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += static_cast<char>('0' + random() % 10);
        return text;
    };
    for (int i = 0; i < 200000; ++i) {
        std::string text;
        if (random() % 4 == 0) text += random() % 2 ? '-' : '+';
        const int whole = static_cast<int>(random() % 22);
        const int fraction = static_cast<int>(random() % 22);
        text += digits(whole);
        if (fraction > 0 || whole == 0) text += '.' + digits(std::max(fraction, 1));
        if (random() % 3 == 0) {
            text += random() % 2 ? 'e' : 'E';
            const int exponent = static_cast<int>(random() % 80) - 40;
            text += std::to_string(exponent);
        }
        ExpectAsStrtold(text);
    }
}

TEST(FastNumbers, TextsThatAreNoNumberStayRejected) {
    for (const char* text : {"", " ", "-", "+", "e5", "1e", "1e+", "1.2.3", "1,5", "0x10", "inf",
                             "nan", "1 2", "--1", "1e5.5"}) {
        Extended value = 7;
        EXPECT_FALSE(TryParseNumber(text, value)) << text;
        EXPECT_EQ(value, 7) << text;
    }
}

// A number field of a sample in the usual order is read where it lies, up to its
// ";" or the end: what is stored is what TryParseNumber makes of the value alone
// (bit for bit as strtold, above), the old value where that is no number, and
// the same error where it raises one.
TEST(FastNumbers, NumbersInASampleAsTryParseNumber) {
    std::vector<std::string> numbers = {"",
                                        "-",
                                        ".",
                                        "-.",
                                        "0",
                                        "-0",
                                        "1.",
                                        ".5",
                                        "-.5",
                                        "1.2.3",
                                        "12345678",
                                        "-1234567",
                                        "1234567.",
                                        ".1234567",
                                        "1e5",
                                        "+5",
                                        " 5",
                                        "5 ",
                                        "--5",
                                        "5-",
                                        "1e99999",
                                        "9999999999999999999",
                                        "99999999999999999999",
                                        "-0000000000000000000000.5"};
    // Plain numbers mostly (digits, a point, a leading minus), else anything but ';'.
    const std::string plain = "0123456789.-", other = "0123456789.-+e x=";
    std::mt19937_64 random(1612);
    for (int i = 0; i < 100000; ++i) {
        std::string number;
        const int size = static_cast<int>(random() % 24);
        const bool isPlain = random() % 4 != 0;
        for (int c = 0; c < size; ++c)
            number += isPlain ? plain[random() % (c == 0 ? 12 : 11)] : other[random() % 17];
        numbers.push_back(number);
    }
    const Extended old = 4242;
    for (const std::string& number : numbers) {
        // As "mbr=" (stored as sent), followed by the rest of a sample or by nothing.
        for (bool last : {false, true}) {
            std::string text = "src=export.lua;asl=1;agl=2;mbr=" + number;
            if (!last) text += ";vvi=4;ias=5;tas=6;tki=7;tke=8;rpl=9;rpr=10;bea=0;lat=44.5;";
            TDaten record;
            record.Mbr = old;
            Extended expected = old;
            bool raised = false, expectRaised = false;
            try {
                ParseExportData(text, false, record);
            } catch (const EFloatError&) {
                raised = true;
            }
            try {
                TryParseNumber(number, expected);
            } catch (const EFloatError&) {
                expectRaised = true;
            }
            ASSERT_EQ(raised, expectRaised) << "'" << number << "'";
            ASSERT_EQ(Bits(record.Mbr), Bits(expected)) << "'" << number << "'";
        }
    }
}

// Flags of a sample in the usual order, one character read where it lies: set
// by "1" only, whatever stands around them, the last one at the end of the text.
TEST(FastNumbers, FlagsInASampleAsParseFlag) {
    for (const std::string value : {"1", "0", "", "11", "10", "1 ", " 1", "x", "=", "1="}) {
        for (std::size_t flag = FirstFlagKeyForTest; flag < ExportKeys.size(); ++flag) {
            std::string text = "src=export.lua;";
            for (std::size_t key = 0; key < ExportKeys.size(); ++key) {
                const bool isFlag = key >= FirstFlagKeyForTest;
                text += std::string(ExportKeys[key]) + (key == flag ? value : isFlag ? "1" : "2");
                if (key + 1 < ExportKeys.size()) text += ';';
            }
            TDaten record;
            ParseExportData(text, false, record);
            for (std::size_t key = FirstFlagKeyForTest; key < ExportKeys.size(); ++key) {
                const bool expected = key == flag ? ParseFlag(value) : true;
                ASSERT_EQ(record.Failures[key - FirstFlagKeyForTest], expected)
                    << ExportKeys[key] << " with " << ExportKeys[flag] << value;
            }
        }
    }
}

// The flags as the export script sends them, each "0" or "1" and each ";" there,
// are read as one block: each flag as the search and ParseFlag give it, for every
// pattern, one flag at a time set, and blocks that are almost the script's (a
// value of another length or character, a ";" missing, text after the block).
TEST(FastKeys, FlagBlockAsTheSearchFindsIt) {
    const std::size_t flagCount = ExportKeys.size() - FirstFlagKeyForTest;
    std::vector<std::vector<std::string>> blocks;
    for (int pattern : {0x00000, 0x1FFFF, 0x15555, 0x0AAAA})
        for (std::size_t shift = 0; shift <= flagCount; ++shift) {
            std::vector<std::string> values;
            for (std::size_t f = 0; f < flagCount; ++f)
                values.push_back(((pattern >> f) & 1) || f + 1 == shift ? "1" : "0");
            blocks.push_back(values);
        }
    for (const std::string odd : {"", "2", "11", "10", "=", " ", "1;x=", "0=", ";"})
        for (std::size_t f = 0; f < flagCount; ++f) {
            std::vector<std::string> values(flagCount, "1");
            values[f] = odd;
            blocks.push_back(values);
        }
    for (const auto& values : blocks)
        for (const std::string after : {"", "x", "mawa=0;", "\n"}) {
            std::string text = "src=export.lua;";
            for (std::size_t key = 0; key < FirstFlagKeyForTest; ++key)
                text += std::string(ExportKeys[key]) + "2;";
            for (std::size_t f = 0; f < flagCount; ++f)
                text += std::string(ExportKeys[FirstFlagKeyForTest + f]) + values[f] + ";";
            text += after;
            TDaten record;
            ParseExportData(text, false, record);
            const std::string afterMarker = text.substr(15); // the values point into it
            TExportValues searched;
            SearchExportValues(afterMarker, searched);
            for (std::size_t f = 0; f < flagCount; ++f)
                ASSERT_EQ(record.Failures[f], ParseFlag(searched[FirstFlagKeyForTest + f]))
                    << ExportKeys[FirstFlagKeyForTest + f] << " in " << text;
        }
}

// A sample in the usual order, then texts that are almost it.
TEST(FastKeys, OnePassFindsWhatTheSearchFinds) {
    std::string usual;
    for (std::size_t i = 0; i < ExportKeys.size(); ++i)
        usual += std::string(ExportKeys[i]) + std::to_string(i * 7 % 13) + ".5;";
    std::vector<std::string> texts = {usual, usual.substr(0, usual.size() - 1), ""};
    std::mt19937 random(7);
    const std::string pieces[] = {"=",    ";",   "acs=",         "facs=", "asl=", "x",    "tstart=",
                                  "sec=", "OFF", "FOLLOW_ROUTE", "wpt=",  ";;",   "fcan="};
    for (int i = 0; i < 20000; ++i) {
        std::string text = usual;
        const int edits = 1 + static_cast<int>(random() % 3);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = random() % (text.size() + 1);
            switch (random() % 3) {
            case 0:
                text.insert(at, pieces[random() % std::size(pieces)]);
                break;
            case 1:
                text.erase(at, random() % 6);
                break;
            default: { // two keys swapped
                const std::size_t a = random() % ExportKeys.size();
                const std::size_t b = random() % ExportKeys.size();
                const std::string ka(ExportKeys[a]), kb(ExportKeys[b]);
                const std::size_t pa = text.find(ka);
                if (pa != std::string::npos && a != b) text.replace(pa, ka.size(), kb);
                break;
            }
            }
        }
        texts.push_back(text);
    }
    for (const auto& text : texts) {
        TExportValues fast, searched;
        FindExportValues(text, fast);
        SearchExportValues(text, searched);
        for (std::size_t k = 0; k < ExportKeys.size(); ++k)
            ASSERT_EQ(fast[k], searched[k]) << ExportKeys[k] << " in " << text;
    }
}

// Samples one after the other, each number kept, changed in a digit, made
// longer or shorter, or not a number, in either unit system: parsed with the
// memo of the samples before, each stores what parsing it afresh stores.
TEST(FastNumbers, NumbersSentAgainAsTheSameTextStoreTheSameValues) {
    std::vector<std::string> values;
    for (std::size_t key = 0; key < 24; ++key)
        values.push_back(std::to_string(key * 37 % 1000) + "." + std::to_string(key % 7));
    std::mt19937 random(2026);
    TNumberMemo memo;
    TDaten remembering, afresh;
    for (int sample = 0; sample < 20000; ++sample) {
        for (std::string& value : values) {
            switch (random() % 8) {
            case 0:
                value.back() = static_cast<char>('0' + random() % 10);
                break;
            case 1:
                value.push_back(static_cast<char>('0' + random() % 10));
                break;
            case 2:
                if (value.size() > 1) value.pop_back();
                break;
            case 3:
                value = random() % 2 ? "-" + value : "1e3";
                break;
            case 4:
                value = std::string(random() % 18, '9') + ".5";
                break;
            default: // unchanged, as most are from one sample to the next
                break;
            }
        }
        std::string text;
        for (std::size_t key = 0; key < values.size(); ++key)
            text += std::string(ExportKeys[key]) + values[key] + ";";
        text += "mawa=0;flen=0;fren=0;fhyd=0;facs=0;frad=0;feos=0;fmlw=0;frws=0;fecm=0;fgea=0;"
                "fmfd=0;fhud=0;fhel=0;fftd=0;fauf=0;fcan=0;";
        const bool imperial = sample / 500 % 2;
        bool raised = false, expectRaised = false;
        try {
            ParseExportPairs(text, imperial, remembering, &memo);
        } catch (const EFloatError&) {
            raised = true;
        }
        try {
            ParseExportPairs(text, imperial, afresh);
        } catch (const EFloatError&) {
            expectRaised = true;
        }
        ASSERT_EQ(raised, expectRaised) << text;
        ASSERT_TRUE(remembering == afresh) << "sample " << sample << ": " << text;
    }
}

} // namespace
} // namespace tavolir
