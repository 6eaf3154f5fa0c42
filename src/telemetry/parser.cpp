#include "telemetry/parser.hpp"

#include "navigation/geodesy.hpp"

#include <bit>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavolir {

constexpr std::array<std::string_view, 41> ExportKeys = {
    "asl=",  "agl=",  "mbr=",  "vvi=",  "ias=",    "tas=",  "tki=",  "tke=",  "rpl=",
    "rpr=",  "bea=",  "lat=",  "lon=",  "hdg=",    "mod=",  "sub=",  "acs=",  "wpt=",
    "wpx=",  "wpy=",  "wpz=",  "wpn=",  "tstart=", "tsec=", "mawa=", "flen=", "fren=",
    "fhyd=", "facs=", "frad=", "feos=", "fmlw=",   "frws=", "fecm=", "fgea=", "fmfd=",
    "fhud=", "fhel=", "fftd=", "fauf=", "fcan="};

namespace {

constexpr Extended PoundsPerKilogram = 2.2046226218L;

constexpr std::size_t FirstFlagKey = 24;

// How a number field is obtained from the number sent.
enum class TConversion {
    None, // not a number field
    AsSent,
    Feet,    // imperial: / 0.3048
    Speed,   // x 3600, / 1000, imperial: / 1.8520042802
    Mass,    // imperial: x 2.2046226218
    Degrees, // x 180, / pi, both unit systems
    Negated  // x -1, both unit systems
};

struct TNumberField {
    std::size_t Key;
    Extended TDaten::*Field;
    TConversion Conversion;
};

constexpr std::array<TNumberField, 18> NumberFields = {{
    {0, &TDaten::AltitudeMsl, TConversion::Feet},
    {1, &TDaten::AltitudeAgl, TConversion::Feet},
    {2, &TDaten::Mbr, TConversion::AsSent},
    {3, &TDaten::VerticalSpeed, TConversion::Feet},
    {4, &TDaten::Ias, TConversion::Speed},
    {5, &TDaten::Tas, TConversion::Speed},
    {6, &TDaten::FuelInternal, TConversion::Mass},
    {7, &TDaten::FuelExternal, TConversion::Mass},
    {8, &TDaten::RpmLeft, TConversion::AsSent},
    {9, &TDaten::RpmRight, TConversion::AsSent},
    {10, &TDaten::Bea, TConversion::Degrees},
    {11, &TDaten::Latitude, TConversion::AsSent},
    {12, &TDaten::Longitude, TConversion::Negated},
    {13, &TDaten::Heading, TConversion::Degrees},
    {18, &TDaten::WaypointX, TConversion::AsSent},
    {19, &TDaten::WaypointY, TConversion::Feet},
    {20, &TDaten::WaypointZ, TConversion::AsSent},
    {21, &TDaten::Wpn, TConversion::AsSent},
}};

// The same by key, for the scan: a key's conversion (None for the other keys)
// and the field it fills.
constexpr std::array<TConversion, 41> KeyConversions = [] {
    std::array<TConversion, 41> conversions{};
    conversions.fill(TConversion::None);
    for (const TNumberField& field : NumberFields)
        conversions[field.Key] = field.Conversion;
    return conversions;
}();

constexpr std::array<Extended TDaten::*, 41> NumberFieldOf = [] {
    std::array<Extended TDaten::*, 41> fields{};
    for (const TNumberField& field : NumberFields)
        fields[field.Key] = field.Field;
    return fields;
}();

struct TRename {
    std::string_view Sent;
    std::string_view Stored;
};

constexpr std::array<TRename, 6> AutopilotNames = {{
    {"PITCH_BANK_HOLD", "Pitch-Bank"},
    {"BARO_ROLL_HOLD", "Baro-Roll"},
    {"HORIZON_HOLD", "Horizon"},
    {"BARO_HOLD", "Baro"},
    {"RADIO_HOLD", "Radio"},
    {"FOLLOW_ROUTE", "Follow Rou."},
}};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Every step is checked: an infinite intermediate result is an overflow.
[[gnu::always_inline]] inline Extended Convert(Extended sent, TConversion conversion,
                                               bool imperial) {
    switch (conversion) {
    case TConversion::None:
    case TConversion::AsSent:
        return sent;
    case TConversion::Feet:
        return imperial ? CheckFinite(sent / MetresPerFoot) : sent;
    case TConversion::Speed: {
        Extended kmh = CheckFinite(CheckFinite(sent * 3600) / 1000);
        return imperial ? CheckFinite(kmh / KmPerNauticalMile) : kmh;
    }
    case TConversion::Mass:
        return imperial ? CheckFinite(sent * PoundsPerKilogram) : sent;
    case TConversion::Degrees:
        return CheckFinite(CheckFinite(sent * 180) / Pi);
    case TConversion::Negated:
        return sent * -1;
    }
    return sent;
}

// The value of a key: the text from the end of its first occurrence up to the
// next ";" (or the end); empty when the key does not occur.
std::string_view ValueOf(std::string_view text, std::string_view key) {
    std::size_t p = text.find(key);
    if (p == std::string_view::npos) return {};
    std::string_view rest = text.substr(p + key.size());
    return rest.substr(0, rest.find(';'));
}

// Eight bytes of the text as one word, first byte lowest.
std::uint64_t LoadWord(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
}

// Each key as the word LoadWord reads where the key stands, and the mask of its
// bytes (no key is longer than eight).
struct TKeyWord {
    std::uint64_t Bytes = 0;
    std::uint64_t Mask = 0;
};

constexpr std::array<TKeyWord, 41> KeyWords = [] {
    std::array<TKeyWord, 41> words{};
    for (std::size_t key = 0; key < ExportKeys.size(); ++key) {
        for (std::size_t i = 0; i < ExportKeys[key].size(); ++i) {
            words[key].Bytes |= std::uint64_t(static_cast<unsigned char>(ExportKeys[key][i]))
                                << (8 * i);
            words[key].Mask |= std::uint64_t(0xFF) << (8 * i);
        }
    }
    return words;
}();

constexpr std::uint64_t EachByte(unsigned char c) {
    return 0x0101010101010101ULL * c;
}

// The high bit of every byte of the word that is c, plus perhaps of bytes above
// the first such one (a borrow): the lowest bit set is always exact.
constexpr std::uint64_t BytesEqual(std::uint64_t word, unsigned char c) {
    const std::uint64_t x = word ^ EachByte(c);
    return (x - EachByte(1)) & ~x & EachByte(0x80);
}

// The keys one after the other, each right after the previous value's ";", as the
// export script sends them: each value is then where the search would find it,
// provided no value holds a "=" (the "=" of every earlier occurrence of a key
// would otherwise be the "=" of an earlier key, and no key ends another one that
// comes before it). This holds for every key of such a run from the first, even
// when a later key breaks the order. Hands each key of the run with its value to
// use, in key order, and returns how many keys the run has (41 for the whole).
// A value that quick(key, first, last) takes itself (returning where it ends)
// is neither searched for nor handed to use.
// Keys are compared, and the values' ";" and "=" looked for, eight bytes at a
// time where eight bytes are left.
// Where the flags begin, flags(first, last) may take all seventeen at once (returning
// where they end) or leave them to the key-by-key scan (returning null).
template <class TUse, class TQuick, class TFlags>
std::size_t ScanInOrder(std::string_view text, TUse&& use, TQuick&& quick, TFlags&& flags) {
    const char* const data = text.data();
    const std::size_t n = text.size();
    std::size_t p = 0;
    // One key of the run; false where the run ends.
    auto one = [&](std::size_t key) __attribute__((always_inline))->bool {
        const std::string_view name = ExportKeys[key];
        if (n - p >= 8) {
            if (((LoadWord(data + p) ^ KeyWords[key].Bytes) & KeyWords[key].Mask) != 0)
                return false;
        } else if (n - p < name.size() || text.compare(p, name.size(), name) != 0) {
            return false;
        }
        p += name.size();
        const std::size_t start = p;
        // A value that quick can take up to its ";" (or the end) holds no "=".
        if (const char* end = quick(key, data + p, data + n)) {
            p = static_cast<std::size_t>(end - data);
            if (p < n) ++p;
            return true;
        }
        for (;;) {
            if (n - p >= 8) {
                const std::uint64_t word = LoadWord(data + p);
                const std::uint64_t found = BytesEqual(word, ';') | BytesEqual(word, '=');
                if (found == 0) {
                    p += 8;
                    continue;
                }
                p += static_cast<std::size_t>(std::countr_zero(found)) / 8;
                break;
            }
            while (p < n && data[p] != ';' && data[p] != '=')
                ++p;
            break;
        }
        if (p < n && data[p] == '=') return false;
        use(key, std::string_view(data + start, p - start));
        if (p < n) ++p;
        return true;
    };
    std::size_t key = 0;
    for (; key < FirstFlagKey; ++key)
        if (!one(key)) return key;
    if (flags(data + p, data + n)) return ExportKeys.size();
    for (; key < ExportKeys.size(); ++key)
        if (!one(key)) return key;
    return ExportKeys.size();
}

// The values of the run of keys in the usual order (see ScanInOrder) into values;
// returns how many keys the run has.
std::size_t ScanExportValues(std::string_view text, TExportValues& values) {
    return ScanInOrder(
        text, [&](std::size_t key, std::string_view value) { values[key] = value; },
        [](std::size_t, const char*, const char*) -> const char* { return nullptr; },
        [](const char*, const char*) { return false; });
}

// The flags as the export script sends them, "mawa=0;flen=1;...fcan=0;": each
// value one character. Such a block is compared with its template
// eight bytes at a time, the values left out, and the values are read where they
// stand: what the key-by-key scan would find, for a seventh of its work.
constexpr std::size_t FlagCount = 17;
constexpr std::size_t FlagBlockSize = [] {
    std::size_t size = 0;
    for (std::size_t key = FirstFlagKey; key < FirstFlagKey + FlagCount; ++key)
        size += ExportKeys[key].size() + 2;
    return size;
}();
constexpr std::size_t FlagBlockWords = (FlagBlockSize + 7) / 8;

struct TFlagBlock {
    std::array<TKeyWord, FlagBlockWords> Words{}; // the last one ends where the block ends
    std::array<std::size_t, FlagCount> ValueAt{};
};

constexpr TFlagBlock FlagBlock = [] {
    TFlagBlock block;
    std::array<char, FlagBlockSize> bytes{};
    std::array<bool, FlagBlockSize> isValue{};
    std::size_t at = 0;
    for (std::size_t flag = 0; flag < FlagCount; ++flag) {
        for (char c : ExportKeys[FirstFlagKey + flag])
            bytes[at++] = c;
        block.ValueAt[flag] = at;
        isValue[at++] = true;
        bytes[at++] = ';';
    }
    for (std::size_t w = 0; w < FlagBlockWords; ++w) {
        const std::size_t first = w + 1 < FlagBlockWords ? 8 * w : FlagBlockSize - 8;
        for (std::size_t i = 0; i < 8; ++i) {
            if (isValue[first + i]) continue;
            block.Words[w].Bytes |= std::uint64_t(static_cast<unsigned char>(bytes[first + i]))
                                    << (8 * i);
            block.Words[w].Mask |= std::uint64_t(0xFF) << (8 * i);
        }
    }
    return block;
}();
static_assert(FirstFlagKey + FlagCount == ExportKeys.size());

// True, with the flags stored, where [first, last) begins with such a block.
[[gnu::always_inline]] inline bool ReadFlagBlock(const char* first, const char* last,
                                                 std::array<bool, FlagCount>& flags) {
    if (static_cast<std::size_t>(last - first) < FlagBlockSize) return false;
    for (std::size_t w = 0; w < FlagBlockWords; ++w) {
        const std::size_t at = w + 1 < FlagBlockWords ? 8 * w : FlagBlockSize - 8;
        if (((LoadWord(first + at) ^ FlagBlock.Words[w].Bytes) & FlagBlock.Words[w].Mask) != 0)
            return false;
    }
    // With every ";" where the template has one, each value is the one byte
    // between: the search reads the same (";" there is an empty value), and no
    // byte there can make a key occur elsewhere, since keys hold no ";".
    for (std::size_t flag = 0; flag < FlagCount; ++flag)
        flags[flag] = first[FlagBlock.ValueAt[flag]] == '1';
    return true;
}

// Exact powers of ten in the extended format: 10^27 = 2^27 * 5^27 and 5^27 < 2^64.
constexpr int MaxExactPowerOfTen = 27;
constexpr std::array<Extended, MaxExactPowerOfTen + 1> ExactPowersOfTen = [] {
    std::array<Extended, MaxExactPowerOfTen + 1> powers{};
    Extended p = 1;
    for (auto& power : powers) {
        power = p;
        p *= 10;
    }
    return powers;
}();

// The common case without a library call: at most 19 significant digits form an
// integer that is exact in the 64-bit mantissa, and with a decimal exponent of at
// most 27 either way the value is one multiplication or division of two exact
// numbers, which the floating-point unit rounds correctly, as strtold does.
struct TExactDecimal {
    std::uint64_t Mantissa = 0;
    int Significant = 0;
    int Exponent = 0; // decimal exponent of the mantissa's last digit
    bool Exact = true;

    void AddDigit(char c, bool afterPoint) {
        if (Significant > 0 || c != '0') {
            if (++Significant > 19)
                Exact = false;
            else
                Mantissa = Mantissa * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (afterPoint) --Exponent;
    }

    // False when the number is not such a case.
    bool TryValue(bool negative, Extended& value) const {
        if (!Exact) return false;
        int exponent = Exponent;
        if (exponent > MaxExactPowerOfTen || exponent < -MaxExactPowerOfTen) {
            if (Mantissa != 0) return false;
            exponent = 0;
        }
        Extended result = static_cast<Extended>(Mantissa);
        if (exponent >= 0)
            result *= ExactPowersOfTen[static_cast<std::size_t>(exponent)];
        else
            result /= ExactPowersOfTen[static_cast<std::size_t>(-exponent)];
        value = negative ? -result : result;
        return true;
    }
};

// A value below the smallest normal extended: std::from_chars reports it as out
// of range, strtold gives the nearest subnormal. strtold reads the C library's
// decimal point, so the point is written as that (the locale itself is only read).
Extended ParseOutOfRange(std::string_view number) {
    const char* localePoint = std::localeconv()->decimal_point;
    std::string copy;
    for (char c : number) {
        if (c == '.')
            copy += localePoint;
        else
            copy.push_back(c);
    }
    char* end = nullptr;
    Extended value = std::strtold(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size())
        throw EFloatError(EFloatError::TKind::InvalidOp, "Invalid floating point operation");
    return CheckFinite(value);
}

// The digits of a plain number (below) as one integer, and how many of them follow the point.
struct TPlainDigits {
    std::uint64_t Mantissa = 0;
    std::size_t Fraction = 0;
    bool Negative = false;
};

// The export script's usual number without the general scan, read from p up to
// the first ";" (or last): an optional minus, digits, perhaps a point and more
// digits, nothing else, at most 19 digits in all. ReadPlainDigits gives its digits,
// PlainValue their value, ReadPlainDecimal both. The digits form an exact
// integer and the point a division by an exact power of ten: the one rounding
// TExactDecimal::TryValue does for the same text. Returns where the number ends
// (at its ";" or last), or null for any other text, which the general scan then
// reads.
// Stopped is true when a byte that is no digit (the text's last ";") lies before
// last: the digits are then read without watching for last.
template <bool Stopped = false>
[[gnu::always_inline]] inline const char* ReadPlainDigits(const char* p, const char* const last,
                                                          TPlainDigits& number) {
    const bool negative = p != last && *p == '-';
    if (negative) ++p;
    const char* const first = p;
    std::uint64_t mantissa = 0;
    auto readDigits = [&]() __attribute__((always_inline)) {
        for (; Stopped || p != last; ++p) {
            const auto digit = static_cast<unsigned char>(*p - '0');
            if (digit >= 10) break;
            mantissa = mantissa * 10 + digit;
        }
    };
    // Digits, perhaps a point and more digits, then ";" or the end.
    readDigits();
    const char* point = nullptr;
    if (p != last && *p == '.') {
        point = p++;
        readDigits();
    }
    if (p != last && *p != ';') return nullptr;
    const auto fraction = point == nullptr ? 0 : static_cast<std::size_t>(p - point - 1);
    const std::size_t digits = static_cast<std::size_t>(p - first) - (point == nullptr ? 0 : 1);
    // Nineteen digits, leading zeros included, cannot overflow the mantissa.
    if (digits == 0 || digits > 19) return nullptr;
    number.Mantissa = mantissa;
    number.Fraction = fraction;
    number.Negative = negative;
    return p;
}

[[gnu::always_inline]] inline Extended PlainValue(const TPlainDigits& number) {
    // Below 2^63 the signed conversion, the shorter one, gives the same value.
    Extended result = number.Mantissa < (std::uint64_t(1) << 63)
                          ? static_cast<Extended>(static_cast<std::int64_t>(number.Mantissa))
                          : static_cast<Extended>(number.Mantissa);
    if (number.Fraction > 0) result /= ExactPowersOfTen[number.Fraction];
    return number.Negative ? -result : result;
}

template <bool Stopped = false>
[[gnu::always_inline]] inline const char* ReadPlainDecimal(const char* p, const char* const last,
                                                           Extended& value) {
    TPlainDigits number;
    const char* end = ReadPlainDigits<Stopped>(p, last, number);
    if (end != nullptr) value = PlainValue(number);
    return end;
}

// The same for a whole text; false (value unchanged) where it is no such number.
[[gnu::always_inline]] inline bool TryPlainDecimal(std::string_view text, Extended& value) {
    const char* const last = text.data() + text.size();
    Extended read;
    const char* end = ReadPlainDecimal(text.data(), last, read);
    if (end == nullptr || end != last) return false; // not a number, or one with a ";" after it
    value = read;
    return true;
}

bool TryParseGeneralNumber(std::string_view Text, Extended& value);

// An integer key's number: truncated to 64 bits, the low 32 bits form the
// integer (wrapping); the waypoint is the one after the number sent.
[[gnu::always_inline]] inline std::int32_t IntegerOf(std::size_t key, Extended sent) {
    auto low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(Trunc64(sent)));
    return static_cast<std::int32_t>(key == 17 ? low + 1u : low);
}

[[gnu::always_inline]] inline void StoreInteger(std::size_t key, Extended sent, TDaten& Record) {
    const std::int32_t integer = IntegerOf(key, sent);
    if (key == 17) Record.Waypoint = integer;
    if (key == 22) Record.StartTime = integer;
    if (key == 23) Record.ElapsedTime = integer;
}

constexpr bool IsIntegerKey(std::size_t key) {
    return key == 17 || key == 22 || key == 23;
}

// A number's text up to its ";" (at most sixteen bytes with it, all readable),
// and what was stored for it.
[[gnu::noinline]] void Remember(TNumberMemo::TEntry& entry, const char* first, const char* stop,
                                bool imperial, Extended value) {
    const auto length = static_cast<std::size_t>(stop - first) + 1;
    for (std::size_t w = 0; w < 2; ++w) {
        const std::size_t bytes = length > 8 * w ? std::min<std::size_t>(length - 8 * w, 8) : 0;
        entry.Masks[w] = bytes == 8 ? ~std::uint64_t(0) : (std::uint64_t(1) << (8 * bytes)) - 1;
        entry.Words[w] = LoadWord(first + 8 * w) & entry.Masks[w];
    }
    entry.Length = static_cast<std::uint8_t>(length);
    entry.Imperial = imperial;
    entry.Value = value;
}

// The short name "acs=" stores for value, if any (-1: the value as sent).
int AutopilotNameOf(std::string_view value) {
    for (std::size_t i = 0; i < AutopilotNames.size(); ++i)
        if (value == AutopilotNames[i].Sent) return static_cast<int>(i);
    return -1;
}

// The text keys and the integer keys of StoreValue, out of its way.
[[gnu::noinline]] void StoreOtherValue(std::size_t key, std::string_view value, TDaten& Record) {
    switch (key) {
    case 14: // "mod=" (the same as before, as a rule: left as it is)
        if (Record.Mode != value) Record.Mode.assign(value);
        break;
    case 15: // "sub="
        if (Record.SubMode != value) Record.SubMode.assign(value);
        break;
    case 16: { // "acs=", short names for six modes
        const int name = AutopilotNameOf(value);
        const std::string_view stored = name < 0 ? value : AutopilotNames[name].Stored;
        if (Record.AutopilotMode != stored) Record.AutopilotMode.assign(stored);
        break;
    }
    case 17:   // "wpt=", plus 1
    case 22:   // "tstart="
    case 23: { // "tsec="
        Extended sent;
        if (!TryParseNumber(value, sent)) break; // keeps its previous value
        StoreInteger(key, sent, Record);
        break;
    }
    default:
        break;
    }
}

// The per-key part of ParseExportData: one key's value into the record. The
// number fields and the flags, most of the keys, without a call.
[[gnu::always_inline]] inline void StoreValue(std::size_t key, std::string_view value,
                                              bool Imperial, TDaten& Record) {
    if (const TConversion conversion = KeyConversions[key]; conversion != TConversion::None) {
        Extended sent;
        if (TryPlainDecimal(value, sent) || TryParseGeneralNumber(value, sent))
            Record.*NumberFieldOf[key] = Convert(sent, conversion, Imperial);
    } else if (key >= FirstFlagKey) { // "mawa=" to "fcan="
        Record.Failures[key - FirstFlagKey] = ParseFlag(value);
    } else {
        StoreOtherValue(key, value, Record);
    }
}

// "HH:MM:SS" as TimeOfDay gives it, into buffer; returns its length.
constexpr std::size_t TimeOfDaySize = 12;
std::size_t WriteTimeOfDay(std::int32_t StartTime, std::int32_t ElapsedTime,
                           char (&buffer)[TimeOfDaySize]) {
    // 32-bit sum, wrapping; exact quotients and remainders toward zero, so a
    // negative total gives negative fields.
    const auto total = static_cast<std::int32_t>(static_cast<std::uint32_t>(StartTime) +
                                                 static_cast<std::uint32_t>(ElapsedTime));
    const std::int32_t hours = total / 3600 % 24;
    const std::int32_t minutes = total % 3600 / 60;
    const std::int32_t seconds = total % 60;
    // Each field as FormatZeroPadded(field, 2) writes it.
    char* out = buffer;
    for (std::int32_t field : {hours, minutes, seconds}) {
        if (out != buffer) *out++ = ':';
        if (field < 0) *out++ = '-';
        const std::int32_t magnitude = field < 0 ? -field : field;
        *out++ = static_cast<char>('0' + magnitude / 10);
        *out++ = static_cast<char>('0' + magnitude % 10);
    }
    return static_cast<std::size_t>(out - buffer);
}

} // namespace

void SplitAt(std::string_view Delimiter, std::string& Text, std::string& Head) {
    // Like a 1-based position search, an empty delimiter is never found.
    std::size_t p = Delimiter.empty() ? std::string::npos : Text.find(Delimiter);
    if (p != std::string::npos) {
        Head.assign(Text, 0, p);
        Text.erase(0, p + Delimiter.size());
    } else {
        Head = Text;
        Text.clear();
    }
}

bool TryParseNumber(std::string_view Text, Extended& value) {
    return TryPlainDecimal(Text, value) || TryParseGeneralNumber(Text, value);
}

namespace {

// Out of line, so that the plain case does not pay for the general one's frame.
[[gnu::noinline]] bool TryParseGeneralNumber(std::string_view Text, Extended& value) {
    const std::size_t n = Text.size();
    std::size_t i = 0;
    while (i < n && Text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < n && (Text[i] == '+' || Text[i] == '-')) {
        negative = Text[i] == '-';
        ++i;
    }
    // The digits are gathered on the way for the exact case (see TExactDecimal).
    const std::size_t mantissa = i;
    std::size_t digits = 0;
    TExactDecimal exact;
    while (i < n && IsDigit(Text[i])) {
        exact.AddDigit(Text[i], false);
        ++i;
        ++digits;
    }
    bool point = false;
    if (i < n && Text[i] == '.') {
        point = true;
        ++i;
        while (i < n && IsDigit(Text[i])) {
            exact.AddDigit(Text[i], true);
            ++i;
            ++digits;
        }
    }
    if (digits == 0 && !point) return false;
    if (i < n && (Text[i] == 'E' || Text[i] == 'e')) {
        ++i;
        bool negativeExponent = false;
        if (i < n && (Text[i] == '+' || Text[i] == '-')) negativeExponent = Text[i++] == '-';
        std::size_t exponentDigits = 0;
        int written = 0;
        while (i < n && IsDigit(Text[i])) {
            if (written <= 100000) written = written * 10 + (Text[i] - '0');
            ++i;
            ++exponentDigits;
        }
        if (exponentDigits == 0) return false;
        if (written > 100000) exact.Exact = false;
        exact.Exponent += negativeExponent ? -written : written;
    }
    const std::size_t end = i;
    while (i < n && Text[i] == ' ')
        ++i;
    if (i != n) return false;

    if (digits == 0) { // a lone point, perhaps with an exponent: zero
        value = negative ? -0.0L : 0.0L;
        return true;
    }
    if (exact.TryValue(negative, value)) return true;
    // std::from_chars takes "-" but not "+": start at the minus sign if any.
    const char* first = Text.data() + (negative ? mantissa - 1 : mantissa);
    const char* last = Text.data() + end;
    Extended result = 0;
    auto [ptr, ec] = std::from_chars(first, last, result, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        result = ParseOutOfRange(std::string_view(first, static_cast<std::size_t>(last - first)));
    } else if (ec != std::errc() || ptr != last) {
        return false; // not reached: the syntax was checked above
    }
    value = result;
    return true;
}

} // namespace

bool ParseFlag(std::string_view Text) {
    return Text == "1";
}

void FindExportValues(std::string_view text, TExportValues& values) {
    const std::size_t inOrder = ScanExportValues(text, values);
    for (std::size_t key = inOrder; key < ExportKeys.size(); ++key)
        values[key] = ValueOf(text, ExportKeys[key]);
}

void SearchExportValues(std::string_view text, TExportValues& values) {
    for (std::size_t key = 0; key < ExportKeys.size(); ++key)
        values[key] = ValueOf(text, ExportKeys[key]);
}

void ParseExportData(std::string_view Text, bool Imperial, TDaten& Record) {
    // The text after the first marker; without one, nothing (as SplitAt leaves it).
    const std::size_t marker = Text.find(ExportMarker);
    ParseExportPairs(marker == std::string_view::npos ? std::string_view()
                                                      : Text.substr(marker + ExportMarker.size()),
                     Imperial, Record);
}

void ParseExportPairs(std::string_view text, bool Imperial, TDaten& Record, TNumberMemo* memo) {
    // Each value stored as it is found, in key order: the keys of the usual order
    // in one pass, any others searched for.
    auto store = [&](std::size_t key, std::string_view value) {
        StoreValue(key, value, Imperial, Record);
    };
    // A plain number is read, up to its ";", and stored without being searched
    // (the integer keys' too); so is a flag of one character.
    const bool stopped = !text.empty() && text.back() == ';';
    auto quick = [&](std::size_t key, const char* first, const char* last)
                     __attribute__((always_inline))
                         ->const char* {
        const TConversion conversion = KeyConversions[key];
        if (conversion == TConversion::None && !IsIntegerKey(key)) {
            if (key < FirstFlagKey || first == last || *first == ';' || *first == '=' ||
                (last - first > 1 && first[1] != ';'))
                return nullptr;
            Record.Failures[key - FirstFlagKey] = ParseFlag({first, 1});
            return first + 1;
        }
        // A number sent as the same text as before (its ";" included) is the
        // same value: stored from the memo.
        TNumberMemo::TEntry* remembered =
            memo && last - first >= 16 ? &memo->Entries[key] : nullptr;
        if (remembered && remembered->Length != 0 && remembered->Imperial == Imperial &&
            ((LoadWord(first) ^ remembered->Words[0]) & remembered->Masks[0]) == 0 &&
            ((LoadWord(first + 8) ^ remembered->Words[1]) & remembered->Masks[1]) == 0) {
            if (conversion == TConversion::None)
                StoreInteger(key, remembered->Value, Record);
            else
                Record.*NumberFieldOf[key] = remembered->Value;
            return first + remembered->Length - 1;
        }
        Extended sent;
        const char* end = stopped ? ReadPlainDecimal<true>(first, last, sent)
                                  : ReadPlainDecimal(first, last, sent);
        if (end == nullptr) return nullptr;
        Extended stored = sent;
        if (conversion == TConversion::None)
            StoreInteger(key, sent, Record);
        else
            Record.*NumberFieldOf[key] = stored = Convert(sent, conversion, Imperial);
        if (remembered && end != last && end - first < 16)
            Remember(*remembered, first, end, Imperial, stored);
        return end;
    };
    auto flags = [&](const char* first, const char* last) {
        return ReadFlagBlock(first, last, Record.Failures);
    };
    const std::size_t inOrder = ScanInOrder(text, store, quick, flags);
    for (std::size_t key = inOrder; key < ExportKeys.size(); ++key)
        store(key, ValueOf(text, ExportKeys[key]));

    char buffer[TimeOfDaySize];
    Record.TimeOfDay.assign(buffer, WriteTimeOfDay(Record.StartTime, Record.ElapsedTime, buffer));
}

namespace {

// Bit i set where byte i of the word is not zero.
constexpr unsigned NonZeroBytes(std::uint64_t word) {
    const std::uint64_t high = (((word & EachByte(0x7F)) + EachByte(0x7F)) | word) & EachByte(0x80);
    return static_cast<unsigned>(((high >> 7) * 0x0102040810204080ULL) >> 56);
}

// Of sixty-four bytes: bit i set where byte i of now differs from byte i of
// before. With SSE2 sixteen bytes at a time; otherwise (the 32-bit builds)
// eight, to the same bits.
constexpr std::size_t BlockSize = 64;
#if defined(__SSE2__)
inline std::uint64_t DifferingBytes(const char* now, const char* before) {
    std::uint64_t equal = 0;
    for (std::size_t at = 0; at < BlockSize; at += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(now + at));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(before + at));
        equal |= std::uint64_t(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b))))
                 << at;
    }
    return ~equal;
}
#else
inline std::uint64_t DifferingBytes(const char* now, const char* before) {
    std::uint64_t differing = 0;
    for (std::size_t at = 0; at < BlockSize; at += 8)
        differing |= std::uint64_t(NonZeroBytes(LoadWord(now + at) ^ LoadWord(before + at))) << at;
    return differing;
}
#endif

std::int32_t TDaten::*IntegerFieldOf(std::size_t key) {
    return key == 17 ? &TDaten::Waypoint : key == 22 ? &TDaten::StartTime : &TDaten::ElapsedTime;
}

// Whether the size bytes at a and b are the same: up to sixteen without a call,
// by two loads each that overlap where they must.
[[gnu::always_inline]] inline bool SameBytes(const char* a, const char* b, std::size_t size) {
    auto same = [&]<class TWord>(TWord) __attribute__((always_inline)) {
        TWord x[2], y[2];
        std::memcpy(&x[0], a, sizeof(TWord));
        std::memcpy(&y[0], b, sizeof(TWord));
        std::memcpy(&x[1], a + size - sizeof(TWord), sizeof(TWord));
        std::memcpy(&y[1], b + size - sizeof(TWord), sizeof(TWord));
        return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
    };
    if (size >= 8) return size <= 16 ? same(std::uint64_t()) : std::memcmp(a, b, size) == 0;
    if (size >= 4) return same(std::uint32_t());
    return size == 0 || (a[0] == b[0] && a[size / 2] == b[size / 2] && a[size - 1] == b[size - 1]);
}

// A text field given the value it stores; unchanged where it holds it (as a rule).
[[gnu::always_inline]] inline void StoreText(std::string& field, std::string_view value) {
    if (field.size() != value.size() || !SameBytes(field.data(), value.data(), value.size()))
        field.assign(value);
}

constexpr std::array<std::uint64_t, 19> PowersOfTen = [] {
    std::array<std::uint64_t, 19> powers{};
    std::uint64_t p = 1;
    for (auto& power : powers) {
        power = p;
        p *= 10;
    }
    return powers;
}();

// A number key's value in text read in full, as TryParseNumber reads it, with
// what the memo keeps of a plain number's digits.
bool ReadNumberValue(std::string_view text, std::size_t key, TSampleMemo& memo, Extended& sent) {
    const std::size_t begin = memo.Begin[key], size = memo.End[key] - begin;
    const char* const first = text.data() + begin;
    const char* const last = first + size;
    TSampleMemo::TByte* const bytes = memo.Bytes.data() + begin;
    const std::uint64_t bit = std::uint64_t(1) << key;
    TPlainDigits digits;
    if (ReadPlainDigits(first, last, digits) == last) {
        memo.Mantissas[key] = digits.Mantissa;
        memo.Fractions[key] = static_cast<std::uint8_t>(digits.Fraction);
        memo.NegativeKeys = digits.Negative ? memo.NegativeKeys | bit : memo.NegativeKeys & ~bit;
        std::uint8_t after = 0;
        for (std::size_t i = size; i-- > 0;) {
            const bool digit = IsDigit(first[i]);
            bytes[i].Weight = digit ? after : TSampleMemo::NoDigit;
            after = static_cast<std::uint8_t>(after + digit);
        }
        sent = PlainValue(digits);
        return true;
    }
    for (std::size_t i = 0; i < size; ++i)
        bytes[i].Weight = TSampleMemo::NoDigit;
    return TryParseGeneralNumber({first, size}, sent);
}

// After text was read in full into Record: where its values lie and what each
// stores, when it has the usual order (Usable stays false otherwise).
void Learn(std::string_view text, bool imperial, const TDaten& Record, TSampleMemo& memo) {
    if (text.size() >= std::numeric_limits<std::uint32_t>::max()) return;
    TExportValues values;
    const std::size_t inOrder = ScanExportValues(text, values);
    if (inOrder != ExportKeys.size()) return;
    memo.Text.assign(text);
    memo.Bytes.assign(text.size(), {TSampleMemo::NoKey, TSampleMemo::NoDigit});
    std::uint64_t stored = 0;
    try {
        for (std::size_t key = 0; key < ExportKeys.size(); ++key) {
            const auto begin = static_cast<std::size_t>(values[key].data() - text.data());
            memo.Begin[key] = static_cast<std::uint32_t>(begin);
            memo.End[key] = static_cast<std::uint32_t>(begin + values[key].size());
            for (std::size_t i = 0; i < values[key].size(); ++i)
                memo.Bytes[begin + i].Key = static_cast<std::uint8_t>(key);
            // A number stored it, as Record now holds it; anything else kept the field.
            Extended sent;
            if (KeyConversions[key] != TConversion::None) {
                if (ReadNumberValue(text, key, memo, sent)) {
                    stored |= std::uint64_t(1) << key;
                    memo.Values[key] = Record.*NumberFieldOf[key];
                }
            } else if (IsIntegerKey(key)) {
                if (ReadNumberValue(text, key, memo, sent)) {
                    stored |= std::uint64_t(1) << key;
                    memo.Integers[key] = Record.*IntegerFieldOf(key);
                }
            }
        }
    } catch (const EFloatError&) {
        return; // not reached: the text was just read without an error
    }
    memo.Failures = Record.Failures;
    memo.AutopilotName = AutopilotNameOf(values[16]);
    memo.StoredKeys = stored;
    memo.Imperial = imperial;
    memo.Usable = true;
}

// A changed value of Key into the memo: read again in full (reread), else as
// the plain number the memo's digits now make.
template <std::size_t Key>
void ReadChangedValue(std::string_view text, bool imperial, bool reread, TSampleMemo& memo) {
    constexpr std::uint64_t bit = std::uint64_t(1) << Key;
    constexpr TConversion conversion = KeyConversions[Key];
    const char* const first = text.data() + memo.Begin[Key];
    const auto size = static_cast<std::size_t>(memo.End[Key] - memo.Begin[Key]);
    if constexpr (conversion != TConversion::None || IsIntegerKey(Key)) {
        Extended sent = 0;
        if (reread ? ReadNumberValue(text, Key, memo, sent)
                   : (sent = PlainValue({memo.Mantissas[Key], memo.Fractions[Key],
                                         (memo.NegativeKeys & bit) != 0}),
                      true)) {
            if constexpr (conversion != TConversion::None)
                memo.Values[Key] = Convert(sent, conversion, imperial);
            else
                memo.Integers[Key] = IntegerOf(Key, sent);
            memo.StoredKeys |= bit;
        } else {
            memo.StoredKeys &= ~bit;
        }
    } else if constexpr (Key >= FirstFlagKey) {
        memo.Failures[Key - FirstFlagKey] = ParseFlag({first, size});
    } else if constexpr (Key == 16) {
        memo.AutopilotName = AutopilotNameOf({first, size});
    } // "mod=" and "sub=" are stored from the text
}

using TChangedValueReader = void (*)(std::string_view, bool, bool, TSampleMemo&);
constexpr auto ChangedValueReaders = []<std::size_t... Keys>(std::index_sequence<Keys...>) {
    return std::array<TChangedValueReader, sizeof...(Keys)>{&ReadChangedValue<Keys>...};
}
(std::make_index_sequence<ExportKeys.size()>());

// The text read from the memo's, where it can be: false, with Record untouched,
// where the text is not the memo's but for changed values, or where a changed
// value raises (the full reading then stores what comes before it).
bool ParseChangedValues(std::string_view text, bool imperial, TDaten& Record, TSampleMemo& memo) {
    const std::size_t n = text.size();
    // (A text with every key in it is longer than a block.)
    if (!memo.Usable || memo.Imperial != imperial || n != memo.Text.size() || n < BlockSize)
        return false;
    memo.Usable = false; // until it describes text
    const char* const now = text.data();
    char* const before = memo.Text.data();
    // The keys whose values differ, the memo's text becoming this one.
    std::uint64_t changed = 0, reread = 0;
    const TSampleMemo::TByte* const bytes = memo.Bytes.data();
    std::uint64_t* const mantissas = memo.Mantissas.data();
    auto compare = [&](std::size_t at) __attribute__((always_inline))->bool {
        std::uint64_t differing = DifferingBytes(now + at, before + at);
        if (differing == 0) return true;
        do {
            const std::size_t byte = at + static_cast<unsigned>(std::countr_zero(differing));
            const TSampleMemo::TByte was = bytes[byte];
            const std::uint64_t digit = static_cast<unsigned char>(now[byte]) - unsigned('0');
            // A digit of a plain number changed to another digit: the digits'
            // integer changes by the difference at its place (wrapping, as the
            // new integer fits); anything else is read again.
            if (was.Weight != TSampleMemo::NoDigit && digit < 10) {
                const std::uint64_t old = static_cast<unsigned char>(before[byte]) - unsigned('0');
                mantissas[was.Key] += (digit - old) * PowersOfTen[was.Weight];
            } else {
                // Outside the values, or a ";" or "=" that ends a value or makes a
                // key: the layout is another.
                if (was.Key == TSampleMemo::NoKey || now[byte] == ';' || now[byte] == '=')
                    return false;
                reread |= std::uint64_t(1) << was.Key;
            }
            changed |= std::uint64_t(1) << was.Key;
            differing &= differing - 1;
        } while (differing != 0);
        std::memcpy(before + at, now + at, BlockSize);
        return true;
    };
    std::size_t at = 0;
    for (; at + BlockSize <= n; at += BlockSize)
        if (!compare(at)) return false;
    // The last bytes, with some compared already: those are the same now.
    if (at < n && !compare(n - BlockSize)) return false;
    // The changed values read, nothing stored yet: a value that raises leaves
    // the record as it was for the full reading.
    try {
        for (std::uint64_t keys = changed; keys != 0; keys &= keys - 1) {
            const auto key = static_cast<unsigned>(std::countr_zero(keys));
            ChangedValueReaders[key](text, imperial, (reread >> key) & 1, memo);
        }
    } catch (const EFloatError&) {
        return false;
    }
    // Every value into the record, in key order as the full reading stores them.
    const std::uint64_t stored = memo.StoredKeys;
    auto numbers = [&]<std::size_t... Keys>(std::index_sequence<Keys...>)
        __attribute__((always_inline)) {
        constexpr std::uint64_t all = ((std::uint64_t(1) << Keys) | ...);
        if ((stored & all) == all) // as a rule
            ((Record.*NumberFieldOf[Keys] = memo.Values[Keys]), ...);
        else
            ((((stored >> Keys) & 1) ? void(Record.*NumberFieldOf[Keys] = memo.Values[Keys])
                                     : void()),
             ...);
    };
    auto integer = [&](std::size_t key) __attribute__((always_inline)) {
        if ((stored >> key) & 1) Record.*IntegerFieldOf(key) = memo.Integers[key];
    };
    auto value = [&](std::size_t key) {
        return std::string_view(now + memo.Begin[key], memo.End[key] - memo.Begin[key]);
    };
    numbers(std::index_sequence<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13>{});
    StoreText(Record.Mode, value(14));
    StoreText(Record.SubMode, value(15));
    StoreText(Record.AutopilotMode,
              memo.AutopilotName < 0
                  ? value(16)
                  : AutopilotNames[static_cast<std::size_t>(memo.AutopilotName)].Stored);
    integer(17);
    numbers(std::index_sequence<18, 19, 20, 21>{});
    integer(22);
    integer(23);
    Record.Failures = memo.Failures;
    // The time of day changes once a second.
    if (memo.TimeOfDay.empty() || memo.TimeStart != Record.StartTime ||
        memo.TimeElapsed != Record.ElapsedTime) {
        char buffer[TimeOfDaySize];
        memo.TimeOfDay.assign(buffer, WriteTimeOfDay(Record.StartTime, Record.ElapsedTime, buffer));
        memo.TimeStart = Record.StartTime;
        memo.TimeElapsed = Record.ElapsedTime;
    }
    StoreText(Record.TimeOfDay, memo.TimeOfDay);
    memo.Usable = true;
    return true;
}

} // namespace

void ParseExportPairs(std::string_view text, bool Imperial, TDaten& Record, TSampleMemo& memo) {
    if (ParseChangedValues(text, Imperial, Record, memo)) return;
    memo.Usable = false;
    ParseExportPairs(text, Imperial, Record, &memo.Numbers);
    Learn(text, Imperial, Record, memo);
}

std::string TimeOfDay(std::int32_t StartTime, std::int32_t ElapsedTime) {
    char buffer[TimeOfDaySize];
    return std::string(buffer, WriteTimeOfDay(StartTime, ElapsedTime, buffer));
}

} // namespace tavolir
