/*
 * Guards floating-point arithmetic and turns numbers into text, throwing EFloatError with a kind
 * that tells an invalid operation, an overflow and a division by zero apart. The formatters first
 * round to a 64-bit integer and then work on its decimal digits. They round ties away from zero,
 * while RoundToUnits and RoundToTenths use the current rounding mode, so the two groups can differ
 * on a tie.
 */
#include "platform/numbers.hpp"

#include <cmath>

namespace tavolir {

namespace {

constexpr double Int64Limit = 9223372036854775808.0; // 2^63

std::int64_t RoundHalfAwayToInt(double value) {
    // Pattern formatting rounds the digits it cuts off half away from zero.
    double r = std::round(value);
    // 2^63 is exact as a double but one past the largest int64, so it is refused, while -2^63
    // still fits.
    if (!std::isfinite(r) || r >= Int64Limit || r < -Int64Limit)
        throw EFloatError(EFloatError::TKind::InvalidOp, "Invalid floating point operation");
    return static_cast<std::int64_t>(r);
}

std::string Digits(std::uint64_t magnitude) { return std::to_string(magnitude); }

std::uint64_t Magnitude(std::int64_t v) {
    // Negating in unsigned arithmetic also covers the lowest int64, whose magnitude 2^63 has no
    // signed counterpart.
    return v < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

std::string Group(const std::string& digits, char thousands) {
    if (thousands == '\0' || digits.size() <= 3) return digits;
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    std::size_t lead = digits.size() % 3;
    // Six digits leave no remainder; a first group of three keeps "123456" from starting with a
    // separator. Seven digits start with one: "1,234,567".
    if (lead == 0) lead = 3;
    out.append(digits, 0, lead);
    for (std::size_t i = lead; i < digits.size(); i += 3) {
        out.push_back(thousands);
        out.append(digits, i, 3);
    }
    return out;
}

double RoundBy(Extended value, double unit) {
    double d = ToDouble(value);
    double q = d / unit;
    if (!std::isfinite(q) || q >= Int64Limit || q < -Int64Limit)
        throw EFloatError(EFloatError::TKind::InvalidOp, "Invalid floating point operation");
    // In the default rounding mode a tie goes to the even neighbour: 2.5 gives 2, where the
    // formatters give 3.
    return std::nearbyint(q) * unit;
}

} // namespace

Extended CheckFinite(Extended value) {
    if (std::isnan(value))
        throw EFloatError(EFloatError::TKind::InvalidOp, "Invalid floating point operation");
    if (std::isinf(value))
        throw EFloatError(EFloatError::TKind::Overflow, "Floating point overflow");
    return value;
}

Extended CheckedSqrt(Extended value) {
    if (std::isnan(value) || value < 0)
        throw EFloatError(EFloatError::TKind::InvalidOp, "Invalid floating point operation");
    return std::sqrt(value);
}

Extended CheckedArcCos(Extended x) {
    CheckFinite(x);
    // Outside -1 to 1 the product is negative and CheckedSqrt throws; at x = 1 the result is
    // atan2(0, 1) = 0.
    return std::atan2(CheckedSqrt((1 + x) * (1 - x)), x);
}

Extended CheckedDiv(Extended numerator, Extended denominator) {
    CheckFinite(numerator);
    CheckFinite(denominator);
    if (denominator == 0) {
        if (numerator == 0)
            throw EFloatError(EFloatError::TKind::InvalidOp, "Invalid floating point operation");
        throw EFloatError(EFloatError::TKind::ZeroDivide, "Floating point division by zero");
    }
    // Two finite operands can still give a quotient too large for the type, which is reported as
    // an overflow.
    return CheckFinite(numerator / denominator);
}

std::int64_t Trunc64(Extended value) {
    constexpr Extended limit = 9223372036854775808.0L;
    if (std::isnan(value) || !(value > -limit - 1) || !(value < limit))
        throw EFloatError(EFloatError::TKind::InvalidOp, "Invalid floating point operation");
    // The cast drops the fraction, so -2.7 becomes -2; out of range it would be undefined, hence
    // the test before it.
    return static_cast<std::int64_t>(value);
}

double ToDouble(Extended value) {
    CheckFinite(value);
    double d = static_cast<double>(value);
    // Where Extended is wider than double, a finite value can become infinite in the conversion.
    if (std::isinf(d)) throw EFloatError(EFloatError::TKind::Overflow, "Floating point overflow");
    return d;
}

double RoundToUnits(Extended value) { return RoundBy(value, 1.0); }
double RoundToTenths(Extended value) { return RoundBy(value, 0.1); }

// The sign does not count towards minDigits: -5 with three digits gives "-005".
std::string FormatZeroPadded(double value, int minDigits) {
    std::int64_t v = RoundHalfAwayToInt(value);
    std::string digits = Digits(Magnitude(v));
    if (static_cast<int>(digits.size()) < minDigits)
        digits.insert(0, static_cast<std::size_t>(minDigits) - digits.size(), '0');
    return v < 0 ? "-" + digits : digits;
}

std::string FormatThousands(double value, const NumberFormat& format) {
    std::int64_t v = RoundHalfAwayToInt(value);
    std::string text = Group(Digits(Magnitude(v)), format.Thousands);
    return v < 0 ? "-" + text : text;
}

std::string FormatThousandsTenth(double value, const NumberFormat& format) {
    // Scaling before rounding lets a carry reach the whole part: 9.96 becomes 100 tenths and
    // prints as 10.0 with a '.' decimal.
    std::int64_t tenths = RoundHalfAwayToInt(value * 10.0);
    std::uint64_t m = Magnitude(tenths);
    std::string text = Group(Digits(m / 10), format.Thousands);
    text.push_back(format.Decimal);
    text.push_back(static_cast<char>('0' + m % 10));
    // The sign comes from the tenths because the whole part may be 0: -0.3 has -3 tenths and keeps
    // its minus.
    return tenths < 0 ? "-" + text : text;
}

std::string FormatPlain(double value) {
    std::int64_t v = RoundHalfAwayToInt(value);
    return std::to_string(v);
}

} // namespace tavolir
