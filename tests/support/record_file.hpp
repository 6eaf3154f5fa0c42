// What a record: output has written: its whole frames, counted and the last one read.
#pragma once

#include "lcd/device/frame.hpp"
#include "support/process.hpp"

#include <algorithm>
#include <string>
#include <sys/stat.h>

namespace tavolir::test {

inline std::size_t FrameCount(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_size / LcdPixelCount : 0;
}

inline TLcdFrame LastFrame(const std::string& path) {
    std::string data = ReadFile(path);
    TLcdFrame frame{};
    if (data.size() >= LcdPixelCount)
        std::copy_n(data.data() + (data.size() / LcdPixelCount - 1) * LcdPixelCount, LcdPixelCount,
                    frame.begin());
    return frame;
}

} // namespace tavolir::test
