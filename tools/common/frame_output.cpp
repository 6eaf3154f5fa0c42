#include "frame_output.hpp"

#include <png.h>

#include <sstream>
#include <stdexcept>
#include <vector>

namespace tavolir {

std::string FrameToText(const TLcdFrame& frame) {
    std::string text;
    text.reserve((LcdWidth + 1) * LcdHeight);
    for (int y = 0; y < LcdHeight; ++y) {
        for (int x = 0; x < LcdWidth; ++x)
            text.push_back(frame[y * LcdWidth + x] ? '#' : '.');
        text.push_back('\n');
    }
    return text;
}

TLcdFrame FrameFromText(const std::string& text) {
    TLcdFrame frame{};
    std::istringstream in(text);
    std::string line;
    int y = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() && y == LcdHeight) continue;
        if (y >= LcdHeight) throw std::runtime_error("text art has more than 43 lines");
        if (line.size() != LcdWidth)
            throw std::runtime_error("text art line " + std::to_string(y + 1) + " is not 160 wide");
        for (int x = 0; x < LcdWidth; ++x) {
            if (line[x] != '#' && line[x] != '.')
                throw std::runtime_error("text art may hold only '#' and '.'");
            frame[y * LcdWidth + x] = line[x] == '#' ? LgLcdPixelOn : LgLcdPixelOff;
        }
        ++y;
    }
    if (y != LcdHeight) throw std::runtime_error("text art has fewer than 43 lines");
    return frame;
}

std::string FrameToPbm(const TLcdFrame& frame, bool raw) {
    std::string out =
        (raw ? "P4\n" : "P1\n") + std::to_string(LcdWidth) + " " + std::to_string(LcdHeight) + "\n";
    for (int y = 0; y < LcdHeight; ++y) {
        if (raw) {
            for (int x = 0; x < LcdWidth; x += 8) {
                unsigned char byte = 0;
                for (int b = 0; b < 8 && x + b < LcdWidth; ++b)
                    if (frame[y * LcdWidth + x + b]) byte |= static_cast<unsigned char>(0x80 >> b);
                out.push_back(static_cast<char>(byte));
            }
        } else {
            for (int x = 0; x < LcdWidth; ++x) {
                out.push_back(frame[y * LcdWidth + x] ? '1' : '0');
                // Plain PBM lines stay under 70 characters.
                out.push_back((x % 32 == 31 || x == LcdWidth - 1) ? '\n' : ' ');
            }
        }
    }
    return out;
}

namespace {

void AppendPng(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}

} // namespace

std::string FrameToPng(const TLcdFrame& frame, int scale, bool lcdLook) {
    if (scale < 1 || scale > 64) throw std::invalid_argument("scale must be 1 to 64");
    const int width = LcdWidth * scale;
    const int height = LcdHeight * scale;
    const std::uint8_t on[3] = {0x00, 0x00, 0x00};
    const std::uint8_t off[3] = {0xFF, 0xFF, 0xFF};
    const std::uint8_t lcdOn[3] = {0x1E, 0x2A, 0x1C};
    const std::uint8_t lcdOff[3] = {0x9E, 0xB8, 0x8A};

    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) throw std::runtime_error("libpng: cannot create writer");
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng: cannot write the picture");
    }
    png_set_write_fn(png, &out, AppendPng, nullptr);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            bool lit = frame[(y / scale) * LcdWidth + x / scale] != 0;
            const std::uint8_t* c = lcdLook ? (lit ? lcdOn : lcdOff) : (lit ? on : off);
            std::copy(c, c + 3, row.begin() + x * 3);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

} // namespace tavolir
