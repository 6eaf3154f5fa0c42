/*
 * Encodes an LCD frame as a two-colour PNG in memory with libpng. Each LCD row is packed into bits
 * once and written scale times, and libpng hands the encoded bytes to AppendPng, which collects
 * them in the returned string.
 */
#include "platform/png/lcd_png.hpp"

#include <png.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace tavolir {

namespace {

// The io pointer is the output string registered with png_set_write_fn; libpng may call this many
// times for one picture.
void AppendPng(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}

void Rgb(std::uint32_t colour, png_color& out) {
    out.red = static_cast<png_byte>(colour >> 16);
    out.green = static_cast<png_byte>(colour >> 8);
    out.blue = static_cast<png_byte>(colour);
}

} // namespace

std::string LcdFrameToPng(const TLcdFrame& frame, int scale, bool lcdLook) {
    if (scale < 1 || scale > 64) throw std::invalid_argument("scale must be 1 to 64");
    const int width = LcdWidth * scale;
    const int height = LcdHeight * scale;
    // Two colours, so one bit per pixel in a palette: a twenty-fourth of the
    // RGB rows to filter and compress, for the same picture.
    png_color palette[2];
    Rgb(lcdLook ? LcdLookUnlit : 0xFFFFFF, palette[0]);
    Rgb(lcdLook ? LcdLookLit : 0x000000, palette[1]);

    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) throw std::runtime_error("libpng: cannot create writer");
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this setjmp, so a failure in a later png call
    // also lands in this branch, which frees both structures and throws.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng: cannot write the picture");
    }
    png_set_write_fn(png, &out, AppendPng, nullptr);
    png_set_IHDR(png, info, width, height, 1, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, palette, 2);
    png_write_info(png, info);
    // Rounded up to whole bytes: 189 pixels need 24.
    std::vector<std::uint8_t> row((static_cast<std::size_t>(width) + 7) / 8);
    for (int y = 0; y < height; ++y) {
        // A row of the picture is a row of the LCD, the same for scale rows.
        if (y % scale == 0) {
            // The loop below only sets bits, so those of the previous LCD row must be cleared
            // first.
            std::fill(row.begin(), row.end(), 0);
            const std::uint8_t* lcdRow = frame.data() + (y / scale) * LcdWidth;
            // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1. A set bit selects
            // palette entry 1, the lit colour.
            for (int x = 0; x < width; ++x)
                if (lcdRow[x / scale]) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

} // namespace tavolir
