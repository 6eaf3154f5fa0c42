// The export stream's sample marker: what tells a sample from anything else
// on the telemetry port. Apart from the parser, so that a listener can count
// senders heard without knowing the format behind the marker.
#pragma once

#include <cstddef>
#include <string_view>

namespace tavolir {

inline constexpr std::string_view ExportMarker = "src=export.lua;";

// Where the marker is in a read, npos where it is not. A sample begins with
// it: that is looked at first, without a search.
inline std::size_t MarkerAt(std::string_view text) {
    return text.starts_with(ExportMarker) ? 0 : text.find(ExportMarker);
}

// A read is a sample only when it carries the marker: anything else (garbage,
// the rest of a split sample) neither changes the display nor counts as a
// sender being heard.
inline bool IsSample(std::string_view text) {
    return MarkerAt(text) != std::string_view::npos;
}

} // namespace tavolir
