/*
 * Passes media keys read from Linux input devices to the context's key latch, dropping codes
 * KeyForVirtualKey does not map; the latch is held by reference and must outlive the reader.
 */
#include "app/headless/evdev_keys.hpp"

#include <iostream>

namespace tavolir {

TEvdevKeys::TEvdevKeys(const std::string& device, THeadlessContext& context)
    : FReader(
          context.Io,
          [&keys = context.Keys](std::uint32_t virtualKey) {
              if (auto key = KeyForVirtualKey(virtualKey)) keys.Offer(*key);
          },
          TEvdevMediaKeys::TOptions{"/dev/input", device},
          [](const std::string& line) { std::cerr << "tavolir: " << line << "\n"; }) {}

void TEvdevKeys::Start() {
    FReader.Start();
}

} // namespace tavolir
