// The key sources of the headless program: each reads its keys on the
// io_context and hands them to the key pacer (soft keys as a soft-button
// mask, then 0; media keys to the latch).
#pragma once

#include "app/headless/lcd_output.hpp"

#include <memory>
#include <string_view>

namespace tavolir {

class IKeySource {
  public:
    virtual ~IKeySource() = default;
    // What the source reads is opened when it is built; Start begins reading
    // (the reads run on the io_context, so they end when it stops). The
    // destructor undoes what Start changed.
    virtual void Start() = 0;
};

// Builds the source for --keys-from's text: a file or FIFO of key names.
// Throws std::runtime_error naming the path when it cannot be read.
std::unique_ptr<IKeySource> MakeKeySource(std::string_view optionText, THeadlessContext& context);

// Builds the media-key source for --media-keys's text: "evdev" (every input
// device with the media keys), "evdev:DEVICE" (one device or FIFO of input
// events); "terminal" and "none" read no device (nullptr). Unknown text throws
// std::invalid_argument.
std::unique_ptr<IKeySource> MakeMediaKeySource(std::string_view optionText,
                                               THeadlessContext& context);

inline constexpr const char* MediaKeySourceNames = "none, terminal or evdev[:DEVICE]";

} // namespace tavolir
