#include "ground/canvas.hpp"

#include "ground/bdf_font.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavolir {

namespace {

// Line end points are clamped to this range before drawing (as GDI limits
// coordinates to 27 bits), so the integer arithmetic below cannot overflow.
constexpr long long MaxLineCoordinate = 1LL << 28;

int SaturateToInt(long long value) {
    return static_cast<int>(std::clamp<long long>(value, std::numeric_limits<int>::min(),
                                                  std::numeric_limits<int>::max()));
}

void FillRow(TColor* pixels, long long count, TColor colour) {
#if defined(__SSE2__)
    // Four pixels a store.
    const __m128i four = _mm_set1_epi32(static_cast<int>(colour));
    for (; count >= 4; count -= 4, pixels += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels), four);
#endif
    for (; count > 0; --count)
        *pixels++ = colour;
}

// Byte k of Spread[b] is 0xFF when bit k of b is set: eight glyph columns as
// eight pixel bytes.
constexpr std::array<std::uint64_t, 256> MakeSpread() {
    std::array<std::uint64_t, 256> spread{};
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned k = 0; k < 8; ++k)
            if (b & (1u << k)) spread[b] |= std::uint64_t(0xFF) << (8 * k);
    return spread;
}
constexpr std::array<std::uint64_t, 256> Spread = MakeSpread();
constexpr std::uint64_t LitBytes = 0x0101010101010101ULL * TCanvas::Lit;
constexpr std::array<std::uint64_t, 256> MakeLitSpread() {
    std::array<std::uint64_t, 256> lit{};
    for (unsigned b = 0; b < 256; ++b)
        lit[b] = Spread[b] & LitBytes;
    return lit;
}
constexpr std::array<std::uint64_t, 256> LitSpread = MakeLitSpread();
constexpr std::size_t ShadeSlack = 8;

// Fills count bytes in each of rows rows, stride apart. Cells are a few dozen
// pixels wide: sixteen or eight bytes a store (the last one of a row may overlap
// the one before) beat a call to memset.
void FillRows(std::uint8_t* p, long long rows, long long stride, long long count,
              std::uint8_t value) {
#if defined(__SSE2__)
    if (count >= 16) {
        const __m128i sixteen = _mm_set1_epi8(static_cast<char>(value));
        auto put = [&](std::uint8_t* at) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at), sixteen);
        };
        // A field's cells: two or four stores a row, written out.
        if (count <= 32) {
            for (; rows > 0; --rows, p += stride)
                put(p), put(p + count - 16);
            return;
        }
        if (count <= 64) {
            for (; rows > 0; --rows, p += stride)
                put(p), put(p + 16), put(p + count - 32), put(p + count - 16);
            return;
        }
        for (; rows > 0; --rows, p += stride) {
            for (long long k = 0; k < count - 16; k += 16)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(p + k), sixteen);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + count - 16), sixteen);
        }
        return;
    }
#endif
    if (count >= 8) {
        const std::uint64_t eight = 0x0101010101010101ULL * value;
        for (; rows > 0; --rows, p += stride) {
            for (long long k = 0; k < count - 8; k += 8)
                std::memcpy(p + k, &eight, sizeof eight);
            std::memcpy(p + count - 8, &eight, sizeof eight);
        }
        return;
    }
    for (; rows > 0; --rows, p += stride)
        for (long long k = 0; k < count; ++k)
            p[k] = value;
}

// A glyph's ink rows firstRow to lastRow, one pixel at a time, clipped to the
// columns of a bitmap width wide.
template <typename TPixel>
void PlotGlyph(const TGlyph& glyph, long long left, long long top, int firstRow, int lastRow,
               int width, TPixel* pixels, TPixel value) {
    if (!glyph.RowMasks.empty()) {
        // The columns inside the bitmap, once for the glyph; then each row's set bits.
        std::uint64_t inside = ~std::uint64_t(0);
        if (left < 0) inside &= ~std::uint64_t(0) << -left;
        if (left + glyph.Width > width) inside &= (std::uint64_t(1) << (width - left)) - 1;
        for (int row = firstRow; row < lastRow; ++row) {
            std::uint64_t ink = glyph.RowMasks[static_cast<std::size_t>(row)] & inside;
            const long long base = (top + row) * width + left;
            for (; ink; ink &= ink - 1)
                pixels[base + std::countr_zero(ink)] = value;
        }
        return;
    }
    const std::size_t bytesPerRow = static_cast<std::size_t>((glyph.Width + 7) / 8);
    for (int row = firstRow; row < lastRow; ++row) {
        const long long py = top + row;
        const std::uint8_t* bits = &glyph.Rows[static_cast<std::size_t>(row) * bytesPerRow];
        for (int col = 0; col < glyph.Width; ++col) {
            if (!(bits[col / 8] & (0x80 >> (col % 8)))) continue;
            const long long px = left + col;
            if (px >= 0 && px < width) pixels[py * width + px] = value;
        }
    }
}

} // namespace

TCanvas::TCanvas(std::shared_ptr<const TBitmapFont> font, int width, int height)
    : FFont(std::move(font)), FWidth(width), FHeight(height), FStore(width, height) {
    if (!FFont) throw std::invalid_argument("TCanvas needs a font");
    const TGlyph& space = FFont->Glyph(' ');
    FSpaceIsBlank = space.Advance > 0 && std::all_of(space.Rows.begin(), space.Rows.end(),
                                                     [](std::uint8_t bits) { return bits == 0; });
    for (unsigned code = 0; code < 256; ++code) {
        const TGlyph& glyph = FFont->Glyph(static_cast<unsigned char>(code));
        TQuickGlyph& q = FQuickGlyphs[code];
        q.Advance = glyph.Advance;
        q.OffsetX = glyph.OffsetX;
        q.Top = -glyph.OffsetY - glyph.Height;
        q.Width = glyph.Width;
        q.Height = glyph.Height;
        const std::size_t bytesPerRow = static_cast<std::size_t>((glyph.Width + 7) / 8);
        q.Draws = glyph.Width > 0 && glyph.Height > 0 &&
                  glyph.Rows.size() >= bytesPerRow * static_cast<std::size_t>(glyph.Height);
        // Glyphs of up to eight columns: each row's mask is one byte (column c
        // at bit c, as eight pixel bytes lie in memory; no bit beyond the width).
        q.Quick = std::endian::native == std::endian::little && q.Draws && glyph.Width <= 8 &&
                  glyph.RowMasks.size() >= static_cast<std::size_t>(glyph.Height);
        if (q.Quick) q.RowMasks = glyph.RowMasks.data();
        q.Slow = q.Draws && !q.Quick;
        if (q.Draws) {
            q.InkFrom = q.OffsetX, q.InkTo = q.OffsetX + q.Width;
            q.InkTop = q.Top, q.InkBottom = q.Top + q.Height;
        }
    }
    // The quick glyphs' rows as pixel bytes, in one block.
    for (TQuickGlyph& q : FQuickGlyphs) {
        if (!q.Quick) continue;
        q.LitRowsAt = FLitRows.size();
        q.Offset = static_cast<long long>(q.Top) * width + q.OffsetX;
        for (int row = 0; row < q.Height; ++row)
            FLitRows.push_back(LitSpread[q.RowMasks[row]]);
    }
}

TCanvas::TPixelStore::TPixelStore(int width, int height)
    : FWidth(width), FHeight(height), FFields(width, height) {
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096)
        throw std::invalid_argument("TCanvas size out of range: " + std::to_string(width) + "x" +
                                    std::to_string(height));
    FShades.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) + ShadeSlack,
                   0);
}

const std::vector<TColor>& TCanvas::TPixelStore::Colours() const {
    if (!FFullColour && FPixelsVersion != FVersion) {
        const std::size_t count =
            static_cast<std::size_t>(FWidth) * static_cast<std::size_t>(FHeight);
        FPixels.resize(count);
        for (std::size_t i = 0; i < count; ++i)
            FPixels[i] = FShades[i] ? clBlack : clWhite;
        FPixelsVersion = FVersion;
    }
    return FPixels;
}

TColor* TCanvas::TPixelStore::EnterFullColour() {
    if (!FFullColour) {
        Colours(); // the two-colour pixels as colours
        FFullColour = true;
        FShades.clear();
        FShades.shrink_to_fit();
    }
    return FPixels.data();
}

int TCanvas::TextWidth(std::string_view text) const {
    const TBitmapFont& font = *FFont;
    long long width = 0;
    for (char c : text)
        width += font.Advance(static_cast<unsigned char>(c));
    return SaturateToInt(width);
}

int TCanvas::TextHeight() const {
    return FFont->Height();
}

void TCanvas::FillClipped(long long x1, long long y1, long long x2, long long y2, TColor colour) {
    FStore.Write(x1, y1, x2, y2).Fill(x1, y1, x2, y2, colour);
}

void TCanvas::TPixelStore::Fill(long long x1, long long y1, long long x2, long long y2,
                                TColor colour) {
    colour &= 0xFFFFFF;
    x1 = std::max<long long>(x1, 0);
    y1 = std::max<long long>(y1, 0);
    x2 = std::min<long long>(x2, FWidth);
    y2 = std::min<long long>(y2, FHeight);
    if (x1 >= x2 || y1 >= y2) return;
    if (!FFullColour) {
        const int shade = ShadeOf(colour);
        if (shade >= 0) {
            FillRows(FShades.data() + y1 * FWidth + x1, y2 - y1, FWidth, x2 - x1,
                     static_cast<std::uint8_t>(shade));
            return;
        }
        EnterFullColour();
    }
    for (long long y = y1; y < y2; ++y)
        FillRow(FPixels.data() + y * FWidth + x1, x2 - x1, colour);
}

void TCanvas::DrawGlyph(TPixelWrite to, const TGlyph& glyph, long long left, long long top,
                        TColor colour) const {
    const int firstRow = static_cast<int>(std::clamp<long long>(-top, 0, glyph.Height));
    const int lastRow = static_cast<int>(std::clamp<long long>(FHeight - top, 0, glyph.Height));
    if (firstRow >= lastRow) return;
    const int shade = to.TwoColour() ? ShadeOf(colour) : -1;
    if (shade >= 0) {
        if constexpr (std::endian::native == std::endian::little) {
            if (!glyph.RowMasks.empty() && left >= 0 && left + glyph.Width <= FWidth) {
                // Eight columns at a time: the ink's bytes set to the shade, the
                // rest written back as they were.
                const std::uint64_t set = shade ? LitBytes : 0;
                const std::uint64_t* masks = glyph.RowMasks.data();
                std::uint8_t* p = to.Shades() + (top + firstRow) * FWidth + left;
                for (int row = firstRow; row < lastRow; ++row, p += FWidth) {
                    std::uint64_t ink = masks[row];
                    for (std::uint8_t* q = p; ink; ink >>= 8, q += 8) {
                        const std::uint64_t spread = Spread[ink & 0xFF];
                        std::uint64_t eight;
                        std::memcpy(&eight, q, sizeof eight);
                        eight = (eight & ~spread) | (spread & set);
                        std::memcpy(q, &eight, sizeof eight);
                    }
                }
                return;
            }
        }
        PlotGlyph(glyph, left, top, firstRow, lastRow, FWidth, to.Shades(),
                  static_cast<std::uint8_t>(shade));
        return;
    }
    PlotGlyph(glyph, left, top, firstRow, lastRow, FWidth, to.Colours(), colour);
}

void TCanvas::TextOut(int x, int y, std::string_view text) {
    const long long width = TextWidth(text);
    FillTextCell(x, y, width);
    DrawGlyphsOnly(x, y, text, width);
    FPenX = SaturateToInt(static_cast<long long>(x) + width);
}

void TCanvas::FillTextCell(int x, int y, long long width) {
    FillClipped(x, y, static_cast<long long>(x) + width,
                static_cast<long long>(y) + FFont->Height(), BrushColor);
    FPenX = SaturateToInt(static_cast<long long>(x) + width);
    FPenY = y;
}

void TCanvas::DrawGlyphs(int x, int y, std::string_view text) {
    const long long width = TextWidth(text);
    DrawGlyphsOnly(x, y, text, width);
    FPenX = SaturateToInt(static_cast<long long>(x) + width);
    FPenY = y;
}

void TCanvas::DrawGlyphsOnly(int x, int y, std::string_view text, long long width) {
    // Ink may overhang the cell by the font's most.
    const TBitmapFont& font = *FFont;
    const TPixelWrite to = FStore.Write(
        static_cast<long long>(x) + font.InkLeft(), static_cast<long long>(y) + font.InkTop(),
        static_cast<long long>(x) + width + font.InkRight(),
        static_cast<long long>(y) + font.Height() + font.InkBottom());
    PaintGlyphs(to, x, y, text);
}

long long TCanvas::PaintGlyphs(TPixelWrite to, int x, int y, std::string_view text) const {
    // The glyphs, baseline at y + ascent. Glyph pixels that overhang the cell
    // are drawn too (as the platform does without a clip rectangle).
    const TBitmapFont& font = *FFont;
    const long long baseline = static_cast<long long>(y) + font.Ascent();
    const TColor fontColour = FontColor & 0xFFFFFF;
    const int shade = to.TwoColour() ? ShadeOf(fontColour) : -1;
    // Only the quick path below uses them, and only while two-colour.
    std::uint8_t* const shades = shade >= 0 ? to.Shades() : nullptr;
    const std::uint64_t set = shade > 0 ? LitBytes : 0;
    long long penX = x;
    for (char c : text) {
        const TQuickGlyph& q = FQuickGlyphs[static_cast<unsigned char>(c)];
        const long long left = penX + q.OffsetX;
        penX += q.Advance;
        if (!q.Draws) continue;
        const long long top = baseline + q.Top;
        if (shade >= 0 && q.Quick && left >= 0 && left + q.Width <= FWidth) {
            // Inside the bitmap's columns and at most eight wide: one merge of
            // eight pixel bytes a row, the ink's set to the shade, the rest
            // written back as they were.
            const long long firstRow = std::clamp<long long>(-top, 0, q.Height);
            const long long lastRow = std::clamp<long long>(FHeight - top, 0, q.Height);
            const std::uint64_t* rows = q.RowMasks;
            std::uint8_t* p = shades + (top + firstRow) * FWidth + left;
            const std::uint64_t* const end = rows + lastRow;
            rows += firstRow;
            if (set) {
                for (; rows < end; ++rows, p += FWidth) {
                    std::uint64_t eight;
                    std::memcpy(&eight, p, sizeof eight);
                    eight |= LitSpread[*rows];
                    std::memcpy(p, &eight, sizeof eight);
                }
            } else {
                for (; rows < end; ++rows, p += FWidth) {
                    std::uint64_t eight;
                    std::memcpy(&eight, p, sizeof eight);
                    eight &= ~Spread[*rows];
                    std::memcpy(p, &eight, sizeof eight);
                }
            }
            continue;
        }
        if (left < FWidth && left + q.Width > 0)
            DrawGlyph(to, font.Glyph(static_cast<unsigned char>(c)), left, top, fontColour);
    }
    return penX - x;
}

void TCanvas::PaintQuickGlyphs(TPixelWrite to, long long x, long long baseline,
                               std::string_view text, bool lit) const {
    // Each glyph row one merge of eight pixel bytes (the ink's set to the
    // shade, the rest written back as they were), nothing to clip.
    const long long stride = FWidth; // held apart: the pixel stores could alias it
    std::uint8_t* const origin = to.Shades() + baseline * stride + x;
    const std::uint64_t* const litRows = FLitRows.data();
    long long pen = 0;
    for (char c : text) {
        const TQuickGlyph& q = FQuickGlyphs[static_cast<unsigned char>(c)];
        if (q.Quick) {
            std::uint8_t* p = origin + pen + q.Offset;
            const std::uint64_t* rows = litRows + q.LitRowsAt;
            const std::uint64_t* const end = rows + q.Height;
            for (; rows < end; ++rows, p += stride) {
                std::uint64_t eight;
                std::memcpy(&eight, p, sizeof eight);
                // Lit bytes are 0x80: seven places down and times 0xFF, 0xFF each.
                eight = lit ? eight | *rows : eight & ~((*rows >> 7) * 0xFF);
                std::memcpy(p, &eight, sizeof eight);
            }
        }
        pen += q.Advance;
    }
}

void TCanvas::LookUpAndDrawField(const TFieldKey& key, std::string_view text) {
    const int memo = FindField(key);
    if (!FieldShows(memo, text)) RedrawField(memo, key, text);
}

void TCanvas::RedrawField(int memo, const TFieldKey& key, std::string_view text) {
    RememberField(memo, key, text, PaintField(key, text));
}

void TCanvas::DrawFields(std::span<const TFieldPart> parts) {
    if (parts.empty()) return;
    TFieldKey key = parts[0].Key;
    // A count past what a key holds is drawn part by part, each a field of its own.
    if (parts.size() > std::numeric_limits<std::uint16_t>::max()) {
        for (const TFieldPart& part : parts)
            DrawField(part.Key, part.Text);
        return;
    }
    key.Parts = static_cast<std::uint16_t>(parts.size());
    const int memo = FindField(key);
    if (FieldShows(memo, parts[0].Text, parts.subspan(1))) return;
    TReach reach = PaintField(parts[0].Key, parts[0].Text);
    for (const TFieldPart& part : parts.subspan(1)) {
        const TReach more = PaintField(part.Key, part.Text);
        reach = {std::min(reach.X1, more.X1), std::min(reach.Y1, more.Y1),
                 std::max(reach.X2, more.X2), std::max(reach.Y2, more.Y2)};
    }
    RememberField(memo, key, parts[0].Text, reach, parts.subspan(1));
}

TCanvas::TReach TCanvas::PaintField(const TFieldKey& key, std::string_view text) {
    const TBitmapFont& font = *FFont;
    const int advance = FQuickGlyphs[static_cast<unsigned char>(' ')].Advance;
    const long long spaces =
        key.Width > 0 ? (static_cast<long long>(key.Width) + advance - 1) / advance : 0;
    const long long blankWidth = spaces * advance;
    // The text's width and the box its glyphs' ink can reach (from the pen and
    // the baseline), in one pass.
    long long textWidth = 0, inkLeft = TQuickGlyph::Far, inkRight = -TQuickGlyph::Far;
    long long inkTop = TQuickGlyph::Far, inkBottom = -TQuickGlyph::Far;
    bool slow = false;
    for (char c : text) {
        const TQuickGlyph& q = FQuickGlyphs[static_cast<unsigned char>(c)];
        inkLeft = std::min(inkLeft, textWidth + q.InkFrom);
        inkRight = std::max(inkRight, textWidth + q.InkTo);
        inkTop = std::min(inkTop, q.InkTop);
        inkBottom = std::max(inkBottom, q.InkBottom);
        textWidth += q.Advance;
        slow |= q.Slow;
    }
    const bool inked = inkLeft < inkRight; // some glyph draws
    textWidth = SaturateToInt(textWidth);
    const long long x = key.X, y = key.Y, height = font.Height();
    const long long textX =
        key.RightAlign && key.Width - textWidth > 0 ? x + (key.Width - textWidth) : x;
    // Everything drawn lies in the field's reach, the cells and the text's ink:
    // the fields it touches are forgotten at once. A neighbour's reach that
    // only the font's widest glyph could touch is left alone.
    long long x1 = x, y1 = y, x2 = std::max(x + blankWidth, textX + textWidth), y2 = y + height;
    if (inked) {
        const long long baseline = y + font.Ascent();
        x1 = std::min(x1, textX + inkLeft);
        x2 = std::max(x2, textX + inkRight);
        y1 = std::min(y1, baseline + inkTop);
        y2 = std::max(y2, baseline + inkBottom);
    }
    const TPixelWrite to = FStore.Write(x1, y1, x2, y2);
    // The run of spaces is its cell alone; the text's own cell needs filling
    // only where it passes the run.
    to.Fill(x, y, x + blankWidth, y + height, BrushColor);
    if (textX - x + textWidth > blankWidth)
        to.Fill(textX, y, textX + textWidth, y + height, BrushColor);
    const int shade = to.TwoColour() ? ShadeOf(FontColor) : -1;
    if (shade >= 0 && !slow && x1 >= 0 && y1 >= 0 && x2 <= FWidth && y2 <= FHeight)
        PaintQuickGlyphs(to, textX, y + font.Ascent(), text, shade != 0);
    else
        PaintGlyphs(to, static_cast<int>(textX), key.Y, text);
    FPenX = SaturateToInt(textX + textWidth);
    FPenY = key.Y;
    return {x1, y1, x2, y2};
}

TColor TCanvas::Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= FWidth || y >= FHeight) return clWhite;
    const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(FWidth) +
                           static_cast<std::size_t>(x);
    if (!FStore.FullColour()) return FStore.Shades()[at] ? clBlack : clWhite;
    return FStore.Colours()[at];
}

void TCanvas::SetPixel(int x, int y, TColor colour) {
    if (x < 0 || y < 0 || x >= FWidth || y >= FHeight) return;
    const TPixelWrite to =
        FStore.Write(x, y, static_cast<long long>(x) + 1, static_cast<long long>(y) + 1);
    const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(FWidth) +
                           static_cast<std::size_t>(x);
    if (to.TwoColour()) {
        const int shade = ShadeOf(colour);
        if (shade >= 0) {
            to.Shades()[at] = static_cast<std::uint8_t>(shade);
            return;
        }
    }
    to.Colours()[at] = colour & 0xFFFFFF;
}

void TCanvas::MoveTo(int x, int y) {
    FPenX = x;
    FPenY = y;
}

void TCanvas::LineTo(int x, int y) {
    const long long x0 = std::clamp<long long>(FPenX, -MaxLineCoordinate, MaxLineCoordinate);
    const long long y0 = std::clamp<long long>(FPenY, -MaxLineCoordinate, MaxLineCoordinate);
    const long long x1 = std::clamp<long long>(x, -MaxLineCoordinate, MaxLineCoordinate);
    const long long y1 = std::clamp<long long>(y, -MaxLineCoordinate, MaxLineCoordinate);
    FPenX = x;
    FPenY = y;

    // Step i = 0 .. n-1 along the major axis (the end pixel, step n, is left
    // out); the minor coordinate is the exact line rounded to the nearest pixel,
    // a tie towards the start: the pixels of Bresenham's algorithm, but computed
    // per step, so that only the steps whose major coordinate lies inside the
    // bitmap need to be visited.
    const long long dx = x1 - x0, dy = y1 - y0;
    const bool xMajor = std::llabs(dx) >= std::llabs(dy);
    const long long n = xMajor ? std::llabs(dx) : std::llabs(dy);
    if (n == 0) return;
    const long long majorStart = xMajor ? x0 : y0;
    const long long majorStep = (xMajor ? dx : dy) < 0 ? -1 : 1;
    const long long majorLimit = xMajor ? FWidth : FHeight;
    const long long minorStart = xMajor ? y0 : x0;
    const long long minorDelta = xMajor ? dy : dx;
    const long long minorAbs = std::llabs(minorDelta);
    const long long minorSign = minorDelta < 0 ? -1 : 1;

    // Steps i with 0 <= majorStart + i * majorStep < majorLimit.
    long long iFirst, iLast;
    if (majorStep > 0) {
        iFirst = -majorStart;
        iLast = majorLimit - 1 - majorStart;
    } else {
        iFirst = majorStart - (majorLimit - 1);
        iLast = majorStart;
    }
    iFirst = std::max<long long>(iFirst, 0);
    iLast = std::min<long long>(iLast, n - 1);

    if (minorDelta == 0) { // along a row or a column: one fill of the visible part
        if (iFirst > iLast) return;
        const long long a = majorStart + iFirst * majorStep;
        const long long b = majorStart + iLast * majorStep;
        const long long low = std::min(a, b), high = std::max(a, b) + 1;
        if (xMajor)
            FillClipped(low, minorStart, high, minorStart + 1, PenColor);
        else
            FillClipped(minorStart, low, minorStart + 1, high, PenColor);
        return;
    }
    for (long long i = iFirst; i <= iLast; ++i) {
        const long long major = majorStart + i * majorStep;
        const long long minor = minorStart + minorSign * ((2 * i * minorAbs + n - 1) / (2 * n));
        if (xMajor)
            SetPixel(static_cast<int>(major), SaturateToInt(minor), PenColor);
        else
            SetPixel(SaturateToInt(minor), static_cast<int>(major), PenColor);
    }
}

void TCanvas::InvertRect(long long x1, long long y1, long long x2, long long y2) {
    const TPixelWrite to = FStore.Write(x1, y1, x2, y2);
    x1 = std::max<long long>(x1, 0);
    y1 = std::max<long long>(y1, 0);
    x2 = std::min<long long>(x2, FWidth);
    y2 = std::min<long long>(y2, FHeight);
    if (to.TwoColour()) {
        for (long long y = y1; y < y2; ++y) {
            std::uint8_t* row = to.Shades() + y * FWidth;
            for (long long x = x1; x < x2; ++x)
                row[x] ^= Lit;
        }
        return;
    }
    TColor* const pixels = to.Colours();
    for (long long y = y1; y < y2; ++y)
        for (long long x = x1; x < x2; ++x) {
            TColor& pixel = pixels[y * FWidth + x];
            pixel = pixel == clWhite ? clBlack : clWhite;
        }
}

TCanvas::TFieldMemos::TFieldMemos(int width, int height) : FWidth(width), FHeight(height) {
    // Room for the fields of every page at once: memos are not moved as they come.
    FFields.reserve(MaxFields);
}

void TCanvas::TFieldMemos::SetReach(std::size_t i, long long x1, long long y1, long long x2,
                                    long long y2) {
    x1 = std::max<long long>(x1, 0), y1 = std::max<long long>(y1, 0);
    x2 = std::min<long long>(x2, FWidth), y2 = std::min<long long>(y2, FHeight);
    if (x1 >= x2 || y1 >= y2) // no extent: no drawing's test passes (see Forget)
        x1 = y1 = std::numeric_limits<std::int16_t>::max(), x2 = y2 = 0;
    FLeft[i] = static_cast<std::int16_t>(x1), FTop[i] = static_cast<std::int16_t>(y1);
    FRight[i] = static_cast<std::int16_t>(x2), FBottom[i] = static_cast<std::int16_t>(y2);
}

void TCanvas::RememberField(int i, const TFieldKey& key, std::string_view text, const TReach& reach,
                            std::span<const TFieldPart> more) {
    const long long x1 = reach.X1, y1 = reach.Y1, x2 = reach.X2, y2 = reach.Y2;
    TFieldMemos& m = FStore.Fields();
    // A handful of fields per page: a new key gets a memo of its own while
    // there is room, else the first one not valid; with none, it is not kept.
    constexpr std::size_t MaxFields = TFieldMemos::MaxFields;
    static_assert(MaxFields <= 64); // a bit each in FValid
    if (i < 0 && m.FFields.size() < MaxFields) {
        i = static_cast<int>(m.FFields.size());
        m.FFields.emplace_back().Bit = std::uint64_t(1) << i;
    }
    if (i < 0) {
        if (m.FValid == ~std::uint64_t(0)) return;
        i = std::countr_zero(~m.FValid);
    }
    const std::uint64_t bit = std::uint64_t(1) << i;
    TFieldMemos::TFieldMemo& memo = m.FFields[static_cast<std::size_t>(i)];
    // The field just drawn is the one the next field follows.
    m.FLast = &memo;
    m.FNext = memo.Next;
    memo.Key = key;
    memo.Text.assign(text);
    memo.More.resize(more.size());
    for (std::size_t k = 0; k < more.size(); ++k) {
        memo.More[k].first = more[k].Key;
        memo.More[k].second.assign(more[k].Text);
    }
    memo.Brush = BrushColor;
    memo.Font = FontColor;
    memo.PenX = FPenX;
    memo.PenY = FPenY;
    m.SetReach(static_cast<std::size_t>(i), x1, y1, x2, y2);
    m.FValid |= bit;
}

void TCanvas::TFieldMemos::Forget(long long x1, long long y1, long long x2, long long y2) {
    // Only what lies inside the bitmap changes pixels: the extent clipped to it
    // against each reach clipped to it.
    x1 = std::max<long long>(x1, 0), y1 = std::max<long long>(y1, 0);
    x2 = std::min<long long>(x2, FWidth), y2 = std::min<long long>(y2, FHeight);
    if (x1 >= x2 || y1 >= y2) return;
    const std::size_t count = FFields.size();
    std::uint64_t reached = 0;
#if defined(__SSE2__)
    // Eight memos a step: x1 < right, left < x2, y1 < bottom, top < y2.
    const __m128i left = _mm_set1_epi16(static_cast<short>(x1));
    const __m128i right = _mm_set1_epi16(static_cast<short>(x2));
    const __m128i top = _mm_set1_epi16(static_cast<short>(y1));
    const __m128i bottom = _mm_set1_epi16(static_cast<short>(y2));
    auto load = [](const std::array<std::int16_t, MaxFields>& a, std::size_t at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.data() + at));
    };
    for (std::size_t at = 0; at < count; at += 8) {
        const __m128i across = _mm_and_si128(_mm_cmplt_epi16(left, load(FRight, at)),
                                             _mm_cmplt_epi16(load(FLeft, at), right));
        const __m128i down = _mm_and_si128(_mm_cmplt_epi16(top, load(FBottom, at)),
                                           _mm_cmplt_epi16(load(FTop, at), bottom));
        // One bit a memo: the low byte of each 16-bit result.
        const __m128i both = _mm_and_si128(across, down);
        const auto bits = static_cast<std::uint64_t>(
            _mm_movemask_epi8(_mm_packs_epi16(both, _mm_setzero_si128())));
        reached |= bits << at;
    }
#else
    for (std::size_t i = 0; i < count; ++i)
        if (x1 < FRight[i] && FLeft[i] < x2 && y1 < FBottom[i] && FTop[i] < y2)
            reached |= std::uint64_t(1) << i;
#endif
    FValid &= ~reached;
}

void TCanvas::Rectangle(int x1, int y1, int x2, int y2) {
    long long left = std::min(x1, x2), right = std::max(x1, x2);
    long long top = std::min(y1, y2), bottom = std::max(y1, y2);
    if (left == right || top == bottom) return;
    // Interior, then the outline on the first and last column and row.
    FillClipped(left + 1, top + 1, right - 1, bottom - 1, BrushColor);
    FillClipped(left, top, right, top + 1, PenColor);
    FillClipped(left, bottom - 1, right, bottom, PenColor);
    FillClipped(left, top, left + 1, bottom, PenColor);
    FillClipped(right - 1, top, right, bottom, PenColor);
}

} // namespace tavolir
