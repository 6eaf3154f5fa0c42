// UTF-8 text as the wide text the Windows API takes (paths and words that may
// hold any letter).
#pragma once

#include <string>

#include <windows.h>

namespace tavolir {

inline std::wstring WideFromUtf8(const std::string& text) {
    if (text.empty()) return {};
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

} // namespace tavolir
