#include "platform/png/lcd_png.hpp"

#include <png.h>

#include <stdexcept>
#include <vector>

namespace tavolir {

namespace {

void AppendPng(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}

void Rgb(std::uint32_t colour, std::uint8_t out[3]) {
    out[0] = static_cast<std::uint8_t>(colour >> 16);
    out[1] = static_cast<std::uint8_t>(colour >> 8);
    out[2] = static_cast<std::uint8_t>(colour);
}

} // namespace

std::string LcdFrameToPng(const TLcdFrame& frame, int scale, bool lcdLook) {
    if (scale < 1 || scale > 64) throw std::invalid_argument("scale must be 1 to 64");
    const int width = LcdWidth * scale;
    const int height = LcdHeight * scale;
    std::uint8_t on[3];
    std::uint8_t off[3];
    Rgb(lcdLook ? LcdLookLit : 0x000000, on);
    Rgb(lcdLook ? LcdLookUnlit : 0xFFFFFF, off);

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
            const std::uint8_t* c = lit ? on : off;
            std::copy(c, c + 3, row.begin() + x * 3);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

} // namespace tavolir
