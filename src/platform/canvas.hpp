// The LCD canvas: a 24-bit RGB bitmap with the drawing operations the pages use.
// Drawing outside the bitmap is clipped; only exactly white is an unlit LCD pixel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavolir {

using TColor = std::uint32_t; // 0xRRGGBB
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clBlack = 0x000000;

class TBitmapFont;
struct TGlyph;

class TCanvas {
  public:
    static constexpr int DefaultWidth = 189;
    static constexpr int DefaultHeight = 56;

    // The font is shared and must outlive the canvas; every face name renders
    // with it, as the platform substitutes a missing face.
    explicit TCanvas(std::shared_ptr<const TBitmapFont> font, int width = DefaultWidth,
                     int height = DefaultHeight);

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }

    // Opaque text: the cell (text width x font height) is filled with the brush
    // colour, the glyphs drawn in the font colour; the pen moves to x + width.
    void TextOut(int x, int y, std::string_view text);
    int TextWidth(std::string_view text) const;
    // The two halves of TextOut: the cell alone (width x font height in the brush
    // colour), and the glyphs alone; each moves the pen as TextOut does.
    void FillTextCell(int x, int y, long long width);
    void DrawGlyphs(int x, int y, std::string_view text);
    int TextHeight() const;

    // Outside the bitmap a read gives white and a write does nothing.
    TColor Pixel(int x, int y) const;
    void SetPixel(int x, int y, TColor colour);

    void MoveTo(int x, int y);
    // Line in the pen colour from the pen position to (x, y), end pixel left out.
    void LineTo(int x, int y);
    // Outline in the pen colour, interior in the brush colour; x2, y2 exclusive.
    void Rectangle(int x1, int y1, int x2, int y2);
    // [x1, x2) x [y1, y2), clipped: white pixels become black, all others white.
    void InvertRect(long long x1, long long y1, long long x2, long long y2);

    // Fields drawn and untouched since: a field (position, width, alignment) that
    // was drawn with a text in the current colours and has had nothing drawn over
    // its reach since holds exactly what drawing it again would give.
    struct TFieldKey {
        int X, Y, Width;
        bool RightAlign;
        bool operator==(const TFieldKey&) const = default;
    };
    // True (and the pen put where the drawing would leave it) when the field is
    // known to show Text already.
    bool FieldShows(const TFieldKey& key, std::string_view text);
    // Records a field just drawn: its text, the rectangle its drawing can reach
    // ([x1, x2) x [y1, y2)) and where it left the pen.
    void RememberField(const TFieldKey& key, std::string_view text, long long x1, long long y1,
                       long long x2, long long y2);

    int PenX() const { return FPenX; }
    int PenY() const { return FPenY; }

    std::string FontName = "Tahoma";
    int FontSize = 8;
    TColor BrushColor = clWhite;
    TColor FontColor = clBlack;
    TColor PenColor = clBlack;

    const TBitmapFont& Font() const { return *FFont; }
    // Row-major 0xRRGGBB pixels, Width() * Height().
    const std::vector<TColor>& Pixels() const { return FPixels; }
    // Changes with every drawing operation, so that a copy of the pixels taken
    // at one version is known to be current while the version stays.
    std::uint64_t Version() const { return FVersion; }

  private:
    // Fills [x1, x2) x [y1, y2), clipped to the bitmap.
    void FillClipped(long long x1, long long y1, long long x2, long long y2, TColor colour);
    // DrawGlyphs without moving the pen.
    void DrawGlyphsOnly(int x, int y, std::string_view text);
    // A glyph's ink with its top-left corner at (left, top), clipped to the bitmap.
    void DrawGlyph(const TGlyph& glyph, long long left, long long top, TColor colour);

    std::shared_ptr<const TBitmapFont> FFont;
    int FWidth;
    int FHeight;
    std::vector<TColor> FPixels;
    int FPenX = 0;
    int FPenY = 0;
    std::uint64_t FVersion = 0;

    // Anything drawn in [x1, x2) x [y1, y2) forgets the fields it reaches.
    void Touch(long long x1, long long y1, long long x2, long long y2) {
        if (FFieldsKnown) ForgetFields(x1, y1, x2, y2);
    }
    void ForgetFields(long long x1, long long y1, long long x2, long long y2);
    struct TFieldMemo {
        TFieldKey Key;
        std::string Text;
        TColor Brush, Font;
        long long X1, Y1, X2, Y2;
        int PenX, PenY;
        bool Valid;
    };
    std::vector<TFieldMemo> FFields;
    int FFieldsKnown = 0; // valid memos
};

} // namespace tavolir
