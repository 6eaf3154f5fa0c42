// The LCD's bitmap font, read from a BDF file at run time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavolir {

struct TGlyph {
    int Advance = 0; // DWIDTH x
    int Width = 0;   // BBX
    int Height = 0;
    int OffsetX = 0;
    int OffsetY = 0;                // from the baseline, up positive
    std::vector<std::uint8_t> Rows; // Height rows, each ((Width + 7) / 8) bytes, MSB first
    // The same rows as masks, column c at bit c, for glyphs up to 64 pixels wide
    // (empty for wider ones): a row is drawn by its set bits.
    std::vector<std::uint64_t> RowMasks;
    bool Defined = false;
};

// Glyphs indexed by code page 1252 byte. Undefined bytes draw as '?'.
class TBitmapFont {
  public:
    static std::shared_ptr<const TBitmapFont> LoadFile(const std::string& path);
    static std::shared_ptr<const TBitmapFont> Parse(const std::string& bdfText,
                                                    const std::string& sourceName);

    int Ascent() const { return FAscent; }
    int Descent() const { return FDescent; }
    int Height() const { return FAscent + FDescent; }
    // The glyph used for a byte: its own, or '?' when the byte is undefined.
    const TGlyph& Glyph(unsigned char code) const;
    bool IsDefined(unsigned char code) const { return FGlyphs[code].Defined; }
    // The advance of the glyph used for a byte.
    int Advance(unsigned char code) const { return FAdvances[code]; }
    // How far any glyph's ink reaches beyond its cell (pen to pen + advance, top
    // to top + height): left and up as values <= 0, right and down as values >= 0.
    int InkLeft() const { return FInkLeft; }
    int InkRight() const { return FInkRight; }
    int InkTop() const { return FInkTop; }
    int InkBottom() const { return FInkBottom; }
    int TextWidth(const std::string& text) const;

  private:
    friend class TBdfParser;
    int FAscent = 0;
    int FDescent = 0;
    std::array<TGlyph, 256> FGlyphs{};
    std::array<int, 256> FAdvances{};
    int FInkLeft = 0, FInkRight = 0, FInkTop = 0, FInkBottom = 0;
};

// The bundled font file's name.
inline constexpr const char* LcdFontFileName = "wine-tahoma-9.bdf";

// The places LoadLcdFont looks, in order: only the explicit path when one is
// given; else next to the executable, executableDir/../share/tavolir, the
// install's share folder and the source tree's fonts/ folder.
std::vector<std::string> LcdFontSearchPaths(const std::string& explicitPath,
                                            const std::string& executableDir);
// Loads the first of the candidates that exists (a malformed one is an error,
// not skipped). Throws std::runtime_error naming every candidate when none exists.
std::shared_ptr<const TBitmapFont> LoadFirstFont(const std::vector<std::string>& candidates);

// Finds and loads the LCD font: the explicit path if given, else next to the
// executable, the install's share folder, then the source tree. Throws
// std::runtime_error naming every place searched when none has it.
std::shared_ptr<const TBitmapFont> LoadLcdFont(const std::string& explicitPath,
                                               const std::string& executableDir);

} // namespace tavolir
