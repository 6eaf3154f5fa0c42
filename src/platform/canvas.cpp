/*
 * Draws text, lines and rectangles into a row-major array of 24-bit colours. Shapes are clipped in
 * 64-bit arithmetic before any pixel is written, so callers may pass coordinates far outside the
 * bitmap. Text and line calls share a pen position: each starts from or updates it. Fills, glyphs,
 * inversions and visible single pixels also advance a version counter. Beside the pixels, a small
 * table remembers which text fields are on show; glyph drawing drops entries it overlaps, and a
 * caller can ask the table first and skip redrawing an unchanged field.
 */
#include "platform/canvas.hpp"

#include "platform/bdf_font.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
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

// Sums are formed in 64 bits and narrowed only here, so an excessive width or pen position sticks
// at the int limit instead of wrapping to the other side of the canvas.
int SaturateToInt(long long value) {
    return static_cast<int>(std::clamp<long long>(value, std::numeric_limits<int>::min(),
                                                  std::numeric_limits<int>::max()));
}

// A zero or negative count writes nothing. The stores are the unaligned kind because a clipped row
// may start at any pixel. Ten pixels take two stores and then two single writes.
void FillRow(TColor* pixels, long long count, TColor colour) {
#if defined(__SSE2__)
    // Four pixels a store.
    const __m128i four = _mm_set1_epi32(static_cast<int>(colour));
    for (; count >= 4; count -= 4, pixels += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels), four);
#endif
    // Finishes the zero to three pixels left by the wide stores, or does the whole row where SSE2
    // is absent.
    for (; count > 0; --count)
        *pixels++ = colour;
}

} // namespace

TCanvas::TCanvas(std::shared_ptr<const TBitmapFont> font, int width, int height)
    : FFont(std::move(font)), FWidth(width), FHeight(height) {
    // The font is checked once here because every text method dereferences it without a test of
    // its own.
    if (!FFont) throw std::invalid_argument("TCanvas needs a font");
    // The upper bound keeps the allocation to about 16.8 million pixels; the lower one guarantees
    // at least one row and column for the clipping code.
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096)
        throw std::invalid_argument("TCanvas size out of range: " + std::to_string(width) + "x" +
                                    std::to_string(height));
    FPixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), clWhite);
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

// The rectangle is half-open: x2 and y2 are the first column and row left out. The version
// advances even if clipping leaves nothing, and Touch gets the coordinates as they were before
// clipping.
void TCanvas::FillClipped(long long x1, long long y1, long long x2, long long y2, TColor colour) {
    ++FVersion;
    Touch(x1, y1, x2, y2);
    // The top byte is dropped on every path that stores a caller's colour, so comparing stored
    // pixels, as InvertRect does, depends on the colour bits alone.
    colour &= 0xFFFFFF;
    x1 = std::max<long long>(x1, 0);
    y1 = std::max<long long>(y1, 0);
    x2 = std::min<long long>(x2, FWidth);
    y2 = std::min<long long>(y2, FHeight);
    // An empty row range simply ends the loop below, but an empty column range could otherwise
    // form a pointer outside the pixel array.
    if (x1 >= x2) return;
    for (long long y = y1; y < y2; ++y)
        FillRow(FPixels.data() + y * FWidth + x1, x2 - x1, colour);
}

// The caller must ensure that some column is inside the bitmap: left < FWidth and left +
// glyph.Width > 0. The two mask shifts rely on this to stay below the glyph's width. Rows need no
// such promise, since they are clipped here.
void TCanvas::DrawGlyph(const TGlyph& glyph, long long left, long long top, TColor colour) {
    // With top = -3 and a height of 10, drawing starts at row 3. A glyph wholly above the bitmap
    // gets 10 for both bounds, so the loops do nothing.
    const int firstRow = static_cast<int>(std::clamp<long long>(-top, 0, glyph.Height));
    const int lastRow = static_cast<int>(std::clamp<long long>(FHeight - top, 0, glyph.Height));
    if (!glyph.RowMasks.empty()) {
        // The columns inside the bitmap, once for the glyph; then each row's set bits.
        std::uint64_t inside = ~std::uint64_t(0);
        // Bit 0 is the leftmost column. At left = -2 this clears bits 0 and 1; at left = 158 on a
        // bitmap 160 wide, the next line keeps only those two.
        if (left < 0) inside &= ~std::uint64_t(0) << -left;
        if (left + glyph.Width > FWidth) inside &= (std::uint64_t(1) << (FWidth - left)) - 1;
        for (int row = firstRow; row < lastRow; ++row) {
            std::uint64_t ink = glyph.RowMasks[static_cast<std::size_t>(row)] & inside;
            // Can be negative for a glyph cut off at the left of row 0, but the mask has removed
            // the low bits: with left = -2 the first possible bit is 2, giving index 0.
            const long long base = (top + row) * FWidth + left;
            while (ink) {
                FPixels[static_cast<std::size_t>(base + std::countr_zero(ink))] = colour;
                // Clears the lowest set bit, so the loop runs once per inked pixel rather than
                // once per column.
                ink &= ink - 1;
            }
        }
        return;
    }
    // Without masks the rows are read as packed bytes, leftmost pixel in the high bit, each row
    // padded to a whole byte: a width of 10 takes 2 bytes.
    const std::size_t bytesPerRow = static_cast<std::size_t>((glyph.Width + 7) / 8);
    for (int row = firstRow; row < lastRow; ++row) {
        const long long py = top + row;
        const std::uint8_t* bits = &glyph.Rows[static_cast<std::size_t>(row) * bytesPerRow];
        for (int col = 0; col < glyph.Width; ++col) {
            if (!(bits[col / 8] & (0x80 >> (col % 8)))) continue;
            const long long px = left + col;
            if (px >= 0 && px < FWidth)
                FPixels[static_cast<std::size_t>(py * FWidth + px)] = colour;
        }
    }
}

void TCanvas::TextOut(int x, int y, std::string_view text) {
    const long long width = TextWidth(text);
    // The background must come first, or it would erase the glyphs. It also sets the pen's row,
    // which DrawGlyphsOnly leaves alone.
    FillTextCell(x, y, width);
    DrawGlyphsOnly(x, y, text);
    FPenX = SaturateToInt(static_cast<long long>(x) + width);
}

void TCanvas::FillTextCell(int x, int y, long long width) {
    FillClipped(x, y, static_cast<long long>(x) + width,
                static_cast<long long>(y) + FFont->Height(), BrushColor);
    FPenX = SaturateToInt(static_cast<long long>(x) + width);
    FPenY = y;
}

// Leaves the background as it is, yet moves the pen exactly as TextOut would, so the two can be
// mixed in one line of text.
void TCanvas::DrawGlyphs(int x, int y, std::string_view text) {
    DrawGlyphsOnly(x, y, text);
    FPenX = SaturateToInt(static_cast<long long>(x) + TextWidth(text));
    FPenY = y;
}

void TCanvas::DrawGlyphsOnly(int x, int y, std::string_view text) {
    ++FVersion;
    const TBitmapFont& font = *FFont;
    // Glyphs may ink outside their cell, so the area is widened by the font's overhang on all
    // sides; a neighbouring field they reach is forgotten too. With nothing remembered, the text
    // need not be measured.
    if (FFieldsKnown)
        ForgetFields(static_cast<long long>(x) + font.InkLeft(),
                     static_cast<long long>(y) + font.InkTop(),
                     static_cast<long long>(x) + TextWidth(text) + font.InkRight(),
                     static_cast<long long>(y) + font.Height() + font.InkBottom());

    // The glyphs, baseline at y + ascent. Glyph pixels that overhang the cell
    // are drawn too (as the platform does without a clip rectangle).
    const long long baseline = static_cast<long long>(y) + font.Ascent();
    const TColor fontColour = FontColor & 0xFFFFFF;
    long long penX = x;
    for (char c : text) {
        const TGlyph& glyph = font.Glyph(static_cast<unsigned char>(c));
        const std::size_t bytesPerRow = static_cast<std::size_t>((glyph.Width + 7) / 8);
        const long long left = penX + glyph.OffsetX;
        // Establishes what DrawGlyph requires of the columns and checks that the packed rows are
        // complete before they are indexed.
        if (glyph.Width > 0 && glyph.Height > 0 && left < FWidth && left + glyph.Width > 0 &&
            glyph.Rows.size() >= bytesPerRow * static_cast<std::size_t>(glyph.Height)) {
            // OffsetY places the bitmap's bottom edge relative to the baseline, positive upwards.
            // With the baseline at 10, an offset of -2 and a height of 8, the top row is 4 and the
            // last is 11.
            DrawGlyph(glyph, left, baseline - glyph.OffsetY - glyph.Height, fontColour);
        }
        // Advances for skipped glyphs as well, so blanks and off-screen characters keep the rest
        // of the text in place.
        penX += glyph.Advance;
    }
}

TColor TCanvas::Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= FWidth || y >= FHeight) return clWhite;
    return FPixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(FWidth) +
                   static_cast<std::size_t>(x)];
}

void TCanvas::SetPixel(int x, int y, TColor colour) {
    if (x < 0 || y < 0 || x >= FWidth || y >= FHeight) return;
    ++FVersion;
    Touch(x, y, static_cast<long long>(x) + 1, static_cast<long long>(y) + 1);
    FPixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(FWidth) +
            static_cast<std::size_t>(x)] = colour & 0xFFFFFF;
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
    // The pen takes the requested end, not the clamped one, and does so before the early returns,
    // so a line that draws nothing still moves it.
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
    // Going up from -5, the first visible step is 5. Going down from 170 on a bitmap 160 wide,
    // step 11 lands on column 159 and step 170 on column 0.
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
        // Needed before the ends are sorted: min and max would turn an empty range of steps into a
        // real span and draw it.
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
        // For n = 4 and a minor distance of 2, steps 0 to 3 give 0, 0, 1, 1: the halves at steps 1
        // and 3 round down. The clamped coordinates keep the product below 2^60.
        const long long minor = minorStart + minorSign * ((2 * i * minorAbs + n - 1) / (2 * n));
        if (xMajor)
            SetPixel(static_cast<int>(major), SaturateToInt(minor), PenColor);
        else
            SetPixel(SaturateToInt(minor), static_cast<int>(major), PenColor);
    }
}

// Works in two colours: white becomes black and everything else becomes white. A second call
// therefore restores black and white only; a red pixel ends up black.
void TCanvas::InvertRect(long long x1, long long y1, long long x2, long long y2) {
    ++FVersion;
    Touch(x1, y1, x2, y2);
    x1 = std::max<long long>(x1, 0);
    y1 = std::max<long long>(y1, 0);
    x2 = std::min<long long>(x2, FWidth);
    y2 = std::min<long long>(y2, FHeight);
    for (long long y = y1; y < y2; ++y)
        for (long long x = x1; x < x2; ++x) {
            TColor& pixel = FPixels[static_cast<std::size_t>(y * FWidth + x)];
            pixel = pixel == clWhite ? clBlack : clWhite;
        }
}

// True means the field can be left undrawn, and the pen is moved to where drawing it had left it.
// Text, brush and font colour must all match; on false the pen stays put.
bool TCanvas::FieldShows(const TFieldKey& key, std::string_view text) {
    if (!FFieldsKnown) return false;
    for (const TFieldMemo& memo : FFields) {
        if (!memo.Valid || !(memo.Key == key)) continue;
        if (memo.Text != text || memo.Brush != BrushColor || memo.Font != FontColor) return false;
        FPenX = memo.PenX;
        FPenY = memo.PenY;
        return true;
    }
    return false;
}

// Call it after drawing the field: it records the pen as it stands now, and glyphs drawn over the
// area later would drop the entry.
void TCanvas::RememberField(const TFieldKey& key, std::string_view text, long long x1, long long y1,
                            long long x2, long long y2) {
    // A handful of fields per page; a canvas drawn with ever new fields stops
    // remembering rather than grow.
    constexpr std::size_t MaxFields = 64;
    TFieldMemo* slot = nullptr;
    // An entry with the same key wins even after a free one was found, and even if it is no longer
    // valid, so a key never occupies two slots.
    for (TFieldMemo& memo : FFields)
        if (memo.Key == key || (!slot && !memo.Valid)) {
            slot = &memo;
            if (memo.Key == key) break;
        }
    if (!slot) {
        if (FFields.size() >= MaxFields) return;
        slot = &FFields.emplace_back();
        slot->Valid = false;
    }
    // FFieldsKnown counts valid entries, so refreshing one that is still valid must not count it
    // again.
    if (!slot->Valid) ++FFieldsKnown;
    slot->Key = key;
    slot->Text.assign(text);
    slot->Brush = BrushColor;
    slot->Font = FontColor;
    slot->X1 = x1, slot->Y1 = y1, slot->X2 = x2, slot->Y2 = y2;
    slot->PenX = FPenX;
    slot->PenY = FPenY;
    slot->Valid = true;
}

// Both rectangles are half-open, so ones that merely share an edge do not overlap: a field ending
// at column 10 survives drawing that starts at 10. Entries are only marked invalid, leaving their
// slots for reuse.
void TCanvas::ForgetFields(long long x1, long long y1, long long x2, long long y2) {
    for (TFieldMemo& memo : FFields)
        if (memo.Valid && x1 < memo.X2 && memo.X1 < x2 && y1 < memo.Y2 && memo.Y1 < y2) {
            memo.Valid = false;
            --FFieldsKnown;
        }
}

// Corners may come in any order; the right and bottom edges are exclusive. A rectangle one or two
// pixels wide has an empty interior and is all outline.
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
