// Extended precision, the floating-point errors the engine relies on, and the
// number texts shown on the LCD.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavolir {

// 80-bit x87 extended: every real value of the engine.
using Extended = long double;
static_assert(std::numeric_limits<Extended>::digits == 64,
              "Tavolir needs long double with a 64-bit mantissa (x87 extended)");

// The floating-point unit's enabled exceptions (invalid operation, division by
// zero, overflow) as one C++ exception type. Sample handling catches it and
// drops the rest of that sample.
class EFloatError : public std::runtime_error {
  public:
    enum class TKind { InvalidOp, ZeroDivide, Overflow };
    EFloatError(TKind kind, const char* what) : std::runtime_error(what), FKind(kind) {}
    TKind Kind() const noexcept { return FKind; }

  private:
    TKind FKind;
};

// Raises an EFloatError of that kind, with the message the engine shows for it.
[[noreturn]] void RaiseFloatError(EFloatError::TKind kind);

// The checked operations guard nearly every step of each sample: their tests
// are inline, only the raises are out of line.

// Raises Overflow for an infinite result and InvalidOp for not-a-number.
inline Extended CheckFinite(Extended value) {
    if (!std::isfinite(value)) [[unlikely]]
        RaiseFloatError(std::isnan(value) ? EFloatError::TKind::InvalidOp
                                          : EFloatError::TKind::Overflow);
    return value;
}

inline Extended CheckedSqrt(Extended value) {
    if (std::isnan(value) || value < 0) [[unlikely]]
        RaiseFloatError(EFloatError::TKind::InvalidOp);
    return std::sqrt(value);
}

// Arc cosine as atan2(sqrt((1 + x)(1 - x)), x), with no clamping of x.
inline Extended CheckedArcCos(Extended x) {
    CheckFinite(x);
    return std::atan2(CheckedSqrt((1 + x) * (1 - x)), x);
}

inline Extended CheckedDiv(Extended numerator, Extended denominator) {
    CheckFinite(numerator);
    CheckFinite(denominator);
    if (denominator == 0) [[unlikely]]
        RaiseFloatError(numerator == 0 ? EFloatError::TKind::InvalidOp
                                       : EFloatError::TKind::ZeroDivide);
    return CheckFinite(numerator / denominator);
}

// Truncation toward zero into a signed 64-bit integer; InvalidOp beyond its range.
inline std::int64_t Trunc64(Extended value) {
    constexpr Extended limit = 9223372036854775808.0L;
    if (std::isnan(value) || !(value > -limit - 1) || !(value < limit)) [[unlikely]]
        RaiseFloatError(EFloatError::TKind::InvalidOp);
    return static_cast<std::int64_t>(value);
}

// Extended to double; Overflow when the value leaves the double range. The
// conversions to double stay out of line: a 32-bit build computes doubles in x87
// registers, and where they are rounded is to stay as it is.
double ToDouble(Extended value);

// The user's number separators (code page 1252 bytes). A thousands separator of
// '\0' means none.
struct NumberFormat {
    char Thousands = ',';
    char Decimal = '.';
};

// Display rounding: the value taken as a double, divided by the unit (1 or 0.1),
// rounded to the nearest integer with ties to even, multiplied back. Raises
// EFloatError for a value that is not finite or cannot be rounded to 64 bits.
double RoundToUnits(Extended value);
double RoundToTenths(Extended value);

// Number patterns. The value is formatted as it stands; pass a rounded value.
std::string FormatZeroPadded(double value, int minDigits);                  // "000", "00"
std::string FormatThousands(double value, const NumberFormat& format);      // "#,##0", "#,###0"
std::string FormatThousandsTenth(double value, const NumberFormat& format); // "#,##0.0"
// The shortest decimal text of a whole value: minus sign, digits, nothing else.
std::string FormatPlain(double value);
// The same two texts written into a buffer of the caller's, for a text that is
// drawn at once and not kept: the view lies in the buffer.
struct TNumberText {
    char Text[32];
};
std::string_view FormatThousands(double value, const NumberFormat& format, TNumberText& into);
std::string_view FormatPlain(double value, TNumberText& into);

// The text of a number shown in one place from sample to sample, with what
// follows it there (a unit, a degree sign): formatted again only when the value
// (bit for bit), the pattern, the separators or the suffix differ from the last
// call's. Most numbers stay from one sample to the next, and then cost a
// comparison. A value that cannot be formatted raises as the pattern does and
// leaves the text kept as it was. The view lies in the field until its next call.
class TNumberField {
  public:
    std::string_view ZeroPadded(double value, int minDigits, std::string_view suffix = {}) {
        const TKey key{std::bit_cast<std::uint64_t>(value), Shape(TPattern::ZeroPadded, minDigits)};
        return Shows(key, suffix) ? Text() : KeepZeroPadded(key, value, minDigits, suffix);
    }
    // The suffix in two pieces, e.g. a space and a unit.
    std::string_view Thousands(double value, const NumberFormat& format,
                               std::string_view suffix = {}, std::string_view unit = {}) {
        const TKey key{std::bit_cast<std::uint64_t>(value),
                       Shape(TPattern::Thousands, 0, format.Thousands)};
        return Shows(key, suffix, unit) ? Text() : KeepThousands(key, value, format, suffix, unit);
    }
    std::string_view ThousandsTenth(double value, const NumberFormat& format) {
        const TKey key{std::bit_cast<std::uint64_t>(value),
                       Shape(TPattern::ThousandsTenth, 0, format.Thousands, format.Decimal)};
        return Shows(key, {}) ? Text() : KeepThousandsTenth(key, value, format);
    }
    std::string_view Plain(double value) {
        const TKey key{std::bit_cast<std::uint64_t>(value), Shape(TPattern::Plain)};
        return Shows(key, {}) ? Text() : KeepPlain(key, value);
    }

  private:
    enum class TPattern : std::uint8_t { None, ZeroPadded, Thousands, ThousandsTenth, Plain };
    // Everything the text is made from but the suffix, in two words: the
    // value's bits, and the pattern with its digits and separators.
    struct TKey {
        std::uint64_t Bits = 0;
        std::uint64_t Shape = 0;
        bool operator==(const TKey&) const = default;
    };
    static constexpr std::uint64_t Shape(TPattern pattern, int digits = 0, char thousands = 0,
                                         char decimal = 0) {
        return static_cast<std::uint64_t>(pattern) |
               std::uint64_t{static_cast<std::uint32_t>(digits)} << 8 |
               std::uint64_t{static_cast<unsigned char>(thousands)} << 40 |
               std::uint64_t{static_cast<unsigned char>(decimal)} << 48;
    }
    // The text lies in the field's own room while it fits (a number with a
    // unit does), else in FLong.
    static constexpr std::size_t Room = 48;
    std::string_view Text() const { return {FLength <= Room ? FRoom : FLong.data(), FLength}; }
    // Suffixes are a few characters: compared here, not by a call.
    static bool Equal(const char* kept, std::string_view piece) {
        for (char ch : piece)
            if (*kept++ != ch) return false;
        return true;
    }
    bool Shows(const TKey& key, std::string_view suffix, std::string_view unit = {}) const {
        if (!(key == FKey && FLength - FNumberLength == suffix.size() + unit.size())) return false;
        const char* kept = (FLength <= Room ? FRoom : FLong.data()) + FNumberLength;
        return Equal(kept, suffix) && Equal(kept + suffix.size(), unit);
    }
    std::string_view Keep(const TKey& key, std::string_view number, std::string_view suffix,
                          std::string_view unit = {});
    std::string_view KeepZeroPadded(const TKey& key, double value, int minDigits,
                                    std::string_view suffix);
    std::string_view KeepThousands(const TKey& key, double value, const NumberFormat& format,
                                   std::string_view suffix, std::string_view unit);
    std::string_view KeepThousandsTenth(const TKey& key, double value, const NumberFormat& format);
    std::string_view KeepPlain(const TKey& key, double value);

    TKey FKey;
    std::size_t FNumberLength = 0, FLength = 0;
    char FRoom[Room]{};
    std::string FLong;
};

} // namespace tavolir
