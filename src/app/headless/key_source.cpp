/*
 * Turns option texts into key sources, handing each the shared context through which it delivers
 * its keys.
 */
#include "app/headless/key_source.hpp"

#include "app/headless/evdev_keys.hpp"
#include "app/headless/key_lines.hpp"

#include <stdexcept>
#include <string>

namespace tavolir {

std::unique_ptr<IKeySource> MakeKeySource(std::string_view text, THeadlessContext& context) {
    return std::make_unique<TKeyLines>(std::string(text), context);
}

std::unique_ptr<IKeySource> MakeMediaKeySource(std::string_view text, THeadlessContext& context) {
    // Neither text needs a device. The terminal's own media keys are switched by TerminalMediaKeys
    // in the context.
    if (text == "none" || text == "terminal") return nullptr;
    if (text == "evdev") return std::make_unique<TEvdevKeys>("", context);
    // "evdev:" is 6 characters, so the size test sends a bare "evdev:" with no device to the error
    // below.
    if (text.starts_with("evdev:") && text.size() > 6)
        return std::make_unique<TEvdevKeys>(std::string(text.substr(6)), context);
    throw std::invalid_argument("unknown media-key source '" + std::string(text) + "' (" +
                                MediaKeySourceNames + ")");
}

} // namespace tavolir
