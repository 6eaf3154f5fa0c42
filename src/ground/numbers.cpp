#include "ground/numbers.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tavolir {

namespace {

constexpr double Int64Limit = 9223372036854775808.0; // 2^63

// Out of line, as std::round was: a 32-bit build computes doubles in x87
// registers, and the call rounds the argument (value * 10, say) to a double.
[[gnu::noinline]] std::int64_t RoundHalfAwayToInt(double value) {
    // Pattern formatting rounds the digits it cuts off half away from zero. The
    // whole part and the rest are exact, so this is std::round without the call;
    // no double from 2^63 - 0.5 up to 2^63 exists, so the range is as round's.
    if (!(value >= -Int64Limit && value < Int64Limit))
        RaiseFloatError(EFloatError::TKind::InvalidOp);
    const auto whole = static_cast<std::int64_t>(value);
    const double rest = value - static_cast<double>(whole);
    if (rest >= 0.5) return whole + 1;
    if (rest <= -0.5) return whole - 1;
    return whole;
}

std::uint64_t Magnitude(std::int64_t v) {
    return v < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

// Room for a sign, 20 digits, 6 separators and a decimal part.
constexpr std::size_t NumberRoom = 32;

// "00" to "99": the digits are written two at a time.
constexpr std::array<char, 200> DigitPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
        pairs[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// Writes the digits of n (below 1000) backward, ending before end, with no
// leading zeros but at least `least` digits; returns the first written.
char* WriteBelowThousand(char* end, unsigned n, int least) {
    if (n >= 100 || least == 3) {
        end -= 3;
        end[0] = static_cast<char>('0' + n / 100);
        std::memcpy(end + 1, &DigitPairs[n % 100 * 2], 2);
    } else if (n >= 10) {
        end -= 2;
        std::memcpy(end, &DigitPairs[n * 2], 2);
    } else {
        *--end = static_cast<char>('0' + n);
    }
    return end;
}

// The decimal digits of magnitude written backward, ending before end, with the
// thousands separator between groups of three from the right (none for '\0').
// Returns the first character written.
char* WriteDigits(char* end, std::uint64_t magnitude, char thousands) {
    if (thousands != '\0') {
        for (; magnitude >= 1000; magnitude /= 1000) {
            end = WriteBelowThousand(end, static_cast<unsigned>(magnitude % 1000), 3);
            *--end = thousands;
        }
    } else {
        for (; magnitude >= 100; magnitude /= 100) {
            end -= 2;
            std::memcpy(end, &DigitPairs[magnitude % 100 * 2], 2);
        }
    }
    return WriteBelowThousand(end, static_cast<unsigned>(magnitude), 1);
}

// d / unit rounded once to a double, as a division in double precision gives
// it: from the significands, with an exact remainder.
double DivideRoundedOnce(double d, double unit) {
    const auto dBits = std::bit_cast<std::uint64_t>(d);
    const auto unitBits = std::bit_cast<std::uint64_t>(unit);
    const int dField = static_cast<int>(dBits >> 52 & 0x7FF);
    const int unitField = static_cast<int>(unitBits >> 52 & 0x7FF);
    // Zero, subnormal or not finite: no value to display; the plain division.
    if (dField == 0 || dField == 0x7FF || unitField == 0 || unitField == 0x7FF) return d / unit;
    constexpr std::uint64_t Hidden = std::uint64_t(1) << 52;
    const std::uint64_t D = (dBits & (Hidden - 1)) | Hidden;
    const std::uint64_t U = (unitBits & (Hidden - 1)) | Hidden;
    // q = floor(D * 2^55 / U), in [2^54, 2^56): estimated in extended precision,
    // then made exact by the remainder, which is small enough to be exact
    // modulo 2^64.
    auto q = static_cast<std::uint64_t>(static_cast<Extended>(D) / U * 0x1p55L);
    auto rest = static_cast<std::int64_t>((D << 55) - q * U);
    for (; rest < 0; rest += static_cast<std::int64_t>(U))
        --q;
    for (; rest >= static_cast<std::int64_t>(U); rest -= static_cast<std::int64_t>(U))
        ++q;
    // Down to 53 significant bits, to nearest, ties to even.
    const int cut = q >> 55 ? 3 : 2;
    std::uint64_t kept = q >> cut;
    const std::uint64_t dropped = q & ((std::uint64_t(1) << cut) - 1);
    const std::uint64_t half = std::uint64_t(1) << (cut - 1);
    if (dropped > half || (dropped == half && (rest != 0 || (kept & 1)))) ++kept;
    const double quotient = std::ldexp(static_cast<double>(kept), cut - 55 + dField - unitField);
    return d < 0 ? -quotient : quotient;
}

double RoundBy(Extended value, double unit) {
    double d = ToDouble(value);
    double q = d / unit;
    if (!std::isfinite(q) || q >= Int64Limit || q < -Int64Limit)
        RaiseFloatError(EFloatError::TKind::InvalidOp);
    double whole = std::nearbyint(q);
    // A 32-bit build divides in x87's extended precision, and that quotient
    // rounded again to a double can be a tie that the quotient of a division in
    // double precision is not, or miss one (204.95 / 0.1 is 2049.4999999999995,
    // not 2049.5). Only a quotient within a few units in the last place of a
    // tie can round differently: that one is divided again, exactly.
    if (std::fabs(std::fabs(q - whole) - 0.5) <= std::fabs(q) * 0x1p-50)
        whole = std::nearbyint(DivideRoundedOnce(d, unit));
    return whole * unit;
}

} // namespace

void RaiseFloatError(EFloatError::TKind kind) {
    switch (kind) {
    case EFloatError::TKind::InvalidOp:
        throw EFloatError(kind, "Invalid floating point operation");
    case EFloatError::TKind::ZeroDivide:
        throw EFloatError(kind, "Floating point division by zero");
    case EFloatError::TKind::Overflow:
        break;
    }
    throw EFloatError(EFloatError::TKind::Overflow, "Floating point overflow");
}

double ToDouble(Extended value) {
    CheckFinite(value);
    double d = static_cast<double>(value);
    if (std::isinf(d)) RaiseFloatError(EFloatError::TKind::Overflow);
    return d;
}

double RoundToUnits(Extended value) {
    // RoundBy for a unit of 1: the quotient is the value itself in any
    // precision, so no tie needs dividing again.
    const double d = ToDouble(value);
    if (!(d < Int64Limit && d >= -Int64Limit)) RaiseFloatError(EFloatError::TKind::InvalidOp);
    return std::nearbyint(d);
}
double RoundToTenths(Extended value) {
    return RoundBy(value, 0.1);
}

std::string FormatZeroPadded(double value, int minDigits) {
    std::int64_t v = RoundHalfAwayToInt(value);
    char buffer[NumberRoom];
    char* const end = buffer + sizeof buffer;
    char* first = WriteDigits(end, Magnitude(v), '\0');
    const auto digits = static_cast<std::size_t>(end - first);
    const std::size_t padding = minDigits > 0 && static_cast<std::size_t>(minDigits) > digits
                                    ? static_cast<std::size_t>(minDigits) - digits
                                    : 0;
    // Zeros written in front of the digits while they fit the buffer (a
    // heading's three digits always do), else appended one by one.
    if (padding + 1 <= static_cast<std::size_t>(first - buffer)) {
        for (std::size_t i = 0; i < padding; ++i)
            *--first = '0';
        if (v < 0) *--first = '-';
        return std::string(first, end);
    }
    std::string text;
    text.reserve((v < 0 ? 1 : 0) + padding + digits);
    if (v < 0) text.push_back('-');
    text.append(padding, '0');
    text.append(first, digits);
    return text;
}

std::string_view FormatThousands(double value, const NumberFormat& format, TNumberText& into) {
    static_assert(sizeof into.Text == NumberRoom);
    std::int64_t v = RoundHalfAwayToInt(value);
    char* const end = into.Text + NumberRoom;
    char* first = WriteDigits(end, Magnitude(v), format.Thousands);
    if (v < 0) *--first = '-';
    return {first, static_cast<std::size_t>(end - first)};
}

std::string FormatThousands(double value, const NumberFormat& format) {
    TNumberText text;
    return std::string(FormatThousands(value, format, text));
}

std::string FormatThousandsTenth(double value, const NumberFormat& format) {
    std::int64_t tenths = RoundHalfAwayToInt(value * 10.0);
    std::uint64_t m = Magnitude(tenths);
    char buffer[NumberRoom];
    char* const end = buffer + sizeof buffer;
    end[-1] = static_cast<char>('0' + m % 10);
    end[-2] = format.Decimal;
    char* first = WriteDigits(end - 2, m / 10, format.Thousands);
    if (tenths < 0) *--first = '-';
    return std::string(first, end);
}

std::string_view FormatPlain(double value, TNumberText& into) {
    std::int64_t v = RoundHalfAwayToInt(value);
    char* const end = into.Text + NumberRoom;
    char* first = WriteDigits(end, Magnitude(v), '\0');
    if (v < 0) *--first = '-';
    return {first, static_cast<std::size_t>(end - first)};
}

std::string FormatPlain(double value) {
    TNumberText text;
    return std::string(FormatPlain(value, text));
}

std::string_view TNumberField::Keep(const TKey& key, std::string_view number,
                                    std::string_view suffix, std::string_view unit) {
    const std::size_t length = number.size() + suffix.size() + unit.size();
    char* text = FRoom;
    if (length > Room) {
        FLong.resize(length);
        text = FLong.data();
    }
    std::copy(
        unit.begin(), unit.end(),
        std::copy(suffix.begin(), suffix.end(), std::copy(number.begin(), number.end(), text)));
    FKey = key;
    FNumberLength = number.size();
    FLength = length;
    return {text, length};
}

std::string_view TNumberField::KeepZeroPadded(const TKey& key, double value, int minDigits,
                                              std::string_view suffix) {
    return Keep(key, FormatZeroPadded(value, minDigits), suffix);
}

std::string_view TNumberField::KeepThousands(const TKey& key, double value,
                                             const NumberFormat& format, std::string_view suffix,
                                             std::string_view unit) {
    TNumberText text;
    return Keep(key, FormatThousands(value, format, text), suffix, unit);
}

std::string_view TNumberField::KeepThousandsTenth(const TKey& key, double value,
                                                  const NumberFormat& format) {
    return Keep(key, FormatThousandsTenth(value, format), {});
}

std::string_view TNumberField::KeepPlain(const TKey& key, double value) {
    TNumberText text;
    return Keep(key, FormatPlain(value, text), {});
}

} // namespace tavolir
