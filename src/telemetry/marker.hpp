// The export stream's sample marker: what tells a sample from anything else
// on the telemetry port. Apart from the parser, so that a listener can count
// senders heard without knowing the format behind the marker.
#pragma once

#include <string_view>

namespace tavolir {

inline constexpr std::string_view ExportMarker = "src=export.lua;";

// A read is a sample only when it carries the marker: anything else (garbage,
// the rest of a split sample) neither changes the display nor counts as a
// sender being heard.
inline bool IsSample(std::string_view text) {
    return text.find(ExportMarker) != std::string_view::npos;
}

} // namespace tavolir
