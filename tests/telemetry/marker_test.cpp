// Where a read's sample marker is: the look at the start gives what a search gives.
#include "telemetry/marker.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavolir {
namespace {

TEST(Marker, FoundWhereASearchFindsIt) {
    const std::string marker(ExportMarker);
    const std::string texts[] = {
        marker + "asl=1;",          "",
        "src=export.lua",           "rest of a split sample;" + marker + "asl=1;",
        "src=export.lua:" + marker, marker + marker,
        "GET / HTTP/1.1\r\n",       " " + marker,
    };
    for (const auto& text : texts) {
        EXPECT_EQ(MarkerAt(text), std::string_view(text).find(ExportMarker)) << text;
        EXPECT_EQ(IsSample(text), text.find(marker) != std::string::npos) << text;
    }
}

} // namespace
} // namespace tavolir
