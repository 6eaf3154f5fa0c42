#include "platform/win32/win32_locale.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace tavolir {

namespace {

// The separator as one code page 1252 byte; '\0' when the locale has none.
char LocaleSeparator(LCTYPE item, char fallback) {
    char text[8] = {};
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, item, text, sizeof text) == 0) return fallback;
    return text[0];
}

} // namespace

NumberFormat UserNumberFormat() {
    NumberFormat format;
    format.Thousands = LocaleSeparator(LOCALE_STHOUSAND, format.Thousands);
    format.Decimal = LocaleSeparator(LOCALE_SDECIMAL, format.Decimal);
    if (format.Decimal == '\0') format.Decimal = '.';
    return format;
}

} // namespace tavolir
