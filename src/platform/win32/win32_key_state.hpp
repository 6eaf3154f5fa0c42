// The media-key seam on Windows: GetAsyncKeyState's "pressed since the last
// query" bit, read system-wide without taking the key from other programs.
#pragma once

#include "lcd/device/key_state.hpp"

namespace tavolir {

class TWin32KeyState : public IKeyState {
  public:
    bool WasPressedSinceLastQuery(std::uint32_t virtualKey) override;
};

} // namespace tavolir
