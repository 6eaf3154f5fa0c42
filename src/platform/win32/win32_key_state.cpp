/*
 * Keeps only the result's low bit, so the high bit, key down now, is ignored.
 */
#include "platform/win32/win32_key_state.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace tavolir {

bool TWin32KeyState::WasPressedSinceLastQuery(std::uint32_t virtualKey) {
    return (GetAsyncKeyState(static_cast<int>(virtualKey)) & 1) != 0;
}

} // namespace tavolir
