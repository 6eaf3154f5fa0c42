/*
 * Turns a BDF font text into an immutable bitmap font for byte-coded characters and finds the font
 * file to load. A path goes through the existence and size checks, is read whole into memory, and
 * is parsed in one forward pass in which line reading, statement splitting and glyph reading share
 * a single position and line counter. Any fault throws a runtime_error, so a caller gets a
 * complete font or none. After the last glyph the per-code advances and the ink overhang of the
 * whole font are worked out once, which lets text be measured later without looking at glyphs.
 */
#include "ground/bdf_font.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace tavolir {

namespace {

// Limits that keep a garbage file from making us allocate or loop without end.
constexpr std::uintmax_t MaxFileSize = 16u << 20;
// With both sides at most 256, one glyph's rows take at most 32 * 256 = 8192 bytes, whatever BBX
// says.
constexpr int MaxGlyphSide = 256;
constexpr int MaxMetric = 1024;

// Splits at runs of spaces and tabs; a blank line gives no words. The words are views into the
// line's text and must not outlive it.
std::vector<std::string_view> SplitWords(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// Returns -1 for anything but a hex digit, so callers test the sign before using the value.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

// Reads BDF 2.1 text line by line; every error names the source and line.
class TBdfParser {
  public:
    // Keeps references to both strings, so they must outlive the parser. Parse runs it as a
    // temporary, within one expression.
    TBdfParser(const std::string& text, const std::string& sourceName)
        : FText(text), FSource(sourceName) {}

    std::shared_ptr<const TBitmapFont> Run() {
        auto font = std::make_shared<TBitmapFont>();
        bool haveAscent = false, haveDescent = false;
        // -1 means CHARS has not been seen. It makes an early STARTCHAR fail, and a file with no
        // CHARS and no glyphs fails the count check too, as 0 differs from -1.
        int declaredChars = -1;
        int glyphCount = 0;

        Words first = NextStatement();
        if (first.empty() || first[0] != "STARTFONT") Fail("not a BDF font (no STARTFONT)");

        for (;;) {
            Words w = NextStatement();
            if (w.empty()) Fail("unexpected end of file (no ENDFONT)");
            const std::string_view key = w[0];
            if (key == "ENDFONT") {
                break;
            } else if (key == "FONT_ASCENT") {
                font->FAscent = Number(w, 1, 0, MaxMetric);
                haveAscent = true;
            } else if (key == "FONT_DESCENT") {
                font->FDescent = Number(w, 1, 0, MaxMetric);
                haveDescent = true;
            } else if (key == "CHARS") {
                declaredChars = Number(w, 1, 0, 1 << 20);
            } else if (key == "STARTCHAR") {
                if (declaredChars < 0) Fail("STARTCHAR before CHARS");
                ReadGlyph(*font);
                // Counts each glyph read, also those ReadGlyph drops for having no byte code,
                // because CHARS declares them all.
                ++glyphCount;
            }
            // Everything else (SIZE, properties, FONTBOUNDINGBOX ...) is not needed.
        }

        if (!haveAscent || !haveDescent) Fail("FONT_ASCENT and FONT_DESCENT are required");
        if (font->Height() <= 0) Fail("the font's cell height (FONT_ASCENT + FONT_DESCENT) is 0");
        if (glyphCount != declaredChars)
            Fail("CHARS says " + std::to_string(declaredChars) + " glyphs but the file has " +
                 std::to_string(glyphCount));
        // Must come before the loop below: Glyph() answers with '?' for undefined codes, so its
        // advance and box have to be real by then.
        if (!font->FGlyphs[static_cast<unsigned char>('?')].Defined)
            Fail("the font has no '?' glyph, which stands in for undefined characters");
        // Undefined codes take the advance of '?', so FAdvances needs no further fallback. The ink
        // values record how far pixels reach outside the character cell. With OffsetX 1, Width 6
        // and Advance 6, ink passes the right edge by 1 + 6 - 6 = 1 pixel.
        for (std::size_t code = 0; code < 256; ++code) {
            const TGlyph& glyph = font->Glyph(static_cast<unsigned char>(code));
            font->FAdvances[code] = glyph.Advance;
            // A glyph with an empty box, as a space may have, has an advance but no ink to count.
            if (glyph.Width <= 0 || glyph.Height <= 0) continue;
            // BDF offsets count upwards from the baseline, while top counts down from the cell's
            // upper edge. Ascent 9, OffsetY -2 and Height 7 give 9 + 2 - 7 = 4.
            const int top = font->FAscent - glyph.OffsetY - glyph.Height;
            font->FInkLeft = std::min(font->FInkLeft, glyph.OffsetX);
            font->FInkRight =
                std::max(font->FInkRight, glyph.OffsetX + glyph.Width - glyph.Advance);
            font->FInkTop = std::min(font->FInkTop, top);
            font->FInkBottom = std::max(font->FInkBottom, top + glyph.Height - font->Height());
        }
        return font;
    }

  private:
    using Words = std::vector<std::string_view>;

    // The next non-empty, non-COMMENT line split into words; empty at the end.
    Words NextStatement() {
        for (;;) {
            std::string_view line;
            if (!NextLine(line)) return {};
            Words w = SplitWords(line);
            if (!w.empty() && w[0] != "COMMENT") return w;
        }
    }

    // Hands out a view into FText without its line ending, LF or CRLF. A last line without a
    // newline still counts. FPos may then end one past the text's size, hence the >= test. FLine
    // also counts blank and comment lines, so errors name the real line.
    bool NextLine(std::string_view& line) {
        if (FPos >= FText.size()) return false;
        std::size_t end = FText.find('\n', FPos);
        if (end == std::string::npos) end = FText.size();
        line = std::string_view(FText).substr(FPos, end - FPos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        FPos = end + 1;
        ++FLine;
        return true;
    }

    [[noreturn]] void Fail(const std::string& message) const {
        std::ostringstream out;
        out << "malformed BDF font " << FSource;
        // The line is still 0 only if nothing could be read, as with an empty text; no line is
        // named then.
        if (FLine > 0) out << ", line " << FLine;
        out << ": " << message;
        throw std::runtime_error(out.str());
    }

    // Reads word index of a statement as a decimal within min..max; word 0 is the keyword and
    // appears in the errors. The whole word must be used up, so "7x" fails, and a value too large
    // for int is reported as not a number.
    int Number(const Words& w, std::size_t index, int min, int max) const {
        if (index >= w.size()) Fail(std::string(w[0]) + ": missing value");
        std::string_view text = w[index];
        // from_chars does not accept a leading plus sign, so it is taken off first.
        if (!text.empty() && text[0] == '+') text.remove_prefix(1);
        int value = 0;
        auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || ptr != text.data() + text.size())
            Fail(std::string(w[0]) + ": '" + std::string(w[index]) + "' is not a number");
        if (value < min || value > max)
            Fail(std::string(w[0]) + ": " + std::to_string(value) + " is out of range " +
                 std::to_string(min) + ".." + std::to_string(max));
        return value;
    }

    // From after STARTCHAR through ENDCHAR.
    void ReadGlyph(TBitmapFont& font) {
        // Filled in locally and stored only once complete. The keywords may come in any order as
        // long as BITMAP follows the three it depends on.
        TGlyph glyph;
        long encoding = -1;
        bool haveEncoding = false, haveAdvance = false, haveBox = false;
        for (;;) {
            Words w = NextStatement();
            if (w.empty()) Fail("unexpected end of file inside a glyph (no ENDCHAR)");
            const std::string_view key = w[0];
            if (key == "ENCODING") {
                // -1 (with an optional second number) means "not in the encoding".
                encoding = Number(w, 1, -1, std::numeric_limits<int>::max());
                haveEncoding = true;
            } else if (key == "DWIDTH") {
                glyph.Advance = Number(w, 1, 0, MaxMetric);
                haveAdvance = true;
            } else if (key == "BBX") {
                glyph.Width = Number(w, 1, 0, MaxGlyphSide);
                glyph.Height = Number(w, 2, 0, MaxGlyphSide);
                glyph.OffsetX = Number(w, 3, -MaxMetric, MaxMetric);
                glyph.OffsetY = Number(w, 4, -MaxMetric, MaxMetric);
                haveBox = true;
            } else if (key == "BITMAP") {
                // ReadBitmap sizes its rows from the box, so the box has to be known before the
                // first row.
                if (!haveEncoding || !haveAdvance || !haveBox)
                    Fail("BITMAP before ENCODING, DWIDTH and BBX");
                ReadBitmap(glyph);
            } else if (key == "ENDCHAR") {
                Fail("ENDCHAR without BITMAP");
            } else if (key == "STARTCHAR" || key == "ENDFONT") {
                Fail(std::string(key) + " inside a glyph (missing ENDCHAR)");
            }
            // ReadBitmap has already consumed ENDCHAR, so the glyph is finished here.
            if (key == "BITMAP") break;
        }
        // A glyph with an encoding outside 0..255 is checked like the others but not stored, since
        // a character is one byte.
        if (encoding >= 0 && encoding <= 255) {
            TGlyph& slot = font.FGlyphs[static_cast<std::size_t>(encoding)];
            if (slot.Defined)
                Fail("glyph for encoding " + std::to_string(encoding) + " defined twice");
            glyph.Defined = true;
            slot = std::move(glyph);
        }
    }

    // The glyph's rows, then ENDCHAR.
    void ReadBitmap(TGlyph& glyph) {
        // Rounds up to whole bytes: width 8 gives 15 / 8 = 1 byte, width 9 gives 16 / 8 = 2.
        const std::size_t bytesPerRow = static_cast<std::size_t>((glyph.Width + 7) / 8);
        glyph.Rows.assign(bytesPerRow * static_cast<std::size_t>(glyph.Height), 0);
        // The loop has no condition of its own: it ends at ENDCHAR or with an error. It reads raw
        // lines instead of statements, so a blank or COMMENT line among the rows is an error and
        // is not skipped.
        for (int row = 0;; ++row) {
            std::string_view line;
            if (!NextLine(line)) Fail("unexpected end of file inside a bitmap (no ENDCHAR)");
            Words w = SplitWords(line);
            if (w.size() == 1 && w[0] == "ENDCHAR") {
                if (row != glyph.Height)
                    Fail("bitmap has " + std::to_string(row) + " rows, BBX says " +
                         std::to_string(glyph.Height));
                // Rows holds the leftmost pixel in a byte's highest bit, RowMasks holds column 0
                // in bit 0. For width 5 the byte 0x88 sets columns 0 and 4, giving the mask 1 + 16
                // = 17. Wider glyphs do not fit 64 bits and get no masks here.
                if (glyph.Width <= 64) {
                    glyph.RowMasks.assign(static_cast<std::size_t>(glyph.Height), 0);
                    for (int r = 0; r < glyph.Height; ++r)
                        for (int col = 0; col < glyph.Width; ++col)
                            if (glyph.Rows[static_cast<std::size_t>(r) * bytesPerRow +
                                           static_cast<std::size_t>(col / 8)] &
                                (0x80 >> (col % 8)))
                                glyph.RowMasks[static_cast<std::size_t>(r)] |= std::uint64_t(1)
                                                                               << col;
                }
                return;
            }
            if (w.size() != 1) Fail("bad bitmap row '" + std::string(line) + "'");
            // Tested before anything is written, so the row index below stays inside Rows.
            if (row >= glyph.Height)
                Fail("bitmap has more rows than BBX height " + std::to_string(glyph.Height));
            const std::string_view hex = w[0];
            // Rows are padded to whole bytes; extra padding bytes are allowed and ignored.
            if (hex.size() % 2 != 0 || hex.size() < 2 * bytesPerRow)
                Fail("bitmap row '" + std::string(hex) + "' is not " + std::to_string(bytesPerRow) +
                     " bytes of hex");
            // Covers the ignored padding digits as well, and keeps -1 out of the arithmetic below.
            for (char c : hex)
                if (HexDigit(c) < 0) Fail("bitmap row '" + std::string(hex) + "' is not hex");
            for (std::size_t b = 0; b < bytesPerRow; ++b) {
                // Two digits make one byte, the high one first: "A8" becomes 10 * 16 + 8 = 168.
                glyph.Rows[static_cast<std::size_t>(row) * bytesPerRow + b] =
                    static_cast<std::uint8_t>(HexDigit(hex[2 * b]) * 16 + HexDigit(hex[2 * b + 1]));
            }
        }
    }

    const std::string& FText;
    const std::string& FSource;
    std::size_t FPos = 0;
    int FLine = 0;
};

std::shared_ptr<const TBitmapFont> TBitmapFont::Parse(const std::string& bdfText,
                                                      const std::string& sourceName) {
    return TBdfParser(bdfText, sourceName).Run();
}

// The type and size are checked before opening, so a directory or an oversized file is refused
// without being read. Errors from the checks arrive through ec and are rethrown with the path in
// the message.
std::shared_ptr<const TBitmapFont> TBitmapFont::LoadFile(const std::string& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec) throw std::runtime_error("cannot read font " + path + ": " + ec.message());
    if (!std::filesystem::is_regular_file(status))
        throw std::runtime_error("cannot read font " + path + ": not a file");
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) throw std::runtime_error("cannot read font " + path + ": " + ec.message());
    if (size > MaxFileSize)
        throw std::runtime_error("cannot read font " + path + ": file too large");
    // Cleared so that a failed open cannot report an error left by an earlier call.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open font " + path + ": " +
                                 (errno ? std::strerror(errno) : "unknown error"));
    std::ostringstream content;
    content << in.rdbuf();
    // An empty file passes this test and is then rejected by Parse for lacking STARTFONT.
    if (in.bad()) throw std::runtime_error("cannot read font " + path);
    return Parse(content.str(), path);
}

// An undefined code answers with the '?' glyph, which parsing guarantees to exist.
const TGlyph& TBitmapFont::Glyph(unsigned char code) const {
    const TGlyph& own = FGlyphs[code];
    return own.Defined ? own : FGlyphs[static_cast<unsigned char>('?')];
}

// Adds up advances, not ink, so overhanging pixels are not included. The sum stops at the largest
// int, so a very long text gives that value and does not overflow.
int TBitmapFont::TextWidth(const std::string& text) const {
    long long width = 0;
    for (char c : text) {
        // char may be signed; without the cast, codes above 127 could become negative indexes.
        width += FAdvances[static_cast<unsigned char>(c)];
        if (width >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    }
    return static_cast<int>(width);
}

// Lists candidates in order of preference without touching the disk. For the directory
// /opt/app/bin these are the font beside the program, then the one in /opt/app/share/tavolir, then
// those fixed at build time. An explicit path stands alone, with no fallback.
std::vector<std::string> LcdFontSearchPaths(const std::string& explicitPath,
                                            const std::string& executableDir) {
    namespace fs = std::filesystem;
    if (!explicitPath.empty()) return {explicitPath};
    std::vector<std::string> paths;
    if (!executableDir.empty()) {
        const fs::path dir(executableDir);
        paths.push_back((dir / LcdFontFileName).lexically_normal().string());
        paths.push_back(
            (dir / ".." / "share" / "tavolir" / LcdFontFileName).lexically_normal().string());
    }
#ifdef TAVOLIR_INSTALL_FONT_DIR
    paths.push_back((fs::path(TAVOLIR_INSTALL_FONT_DIR) / LcdFontFileName).string());
#endif
#ifdef TAVOLIR_SOURCE_FONT_DIR
    paths.push_back((fs::path(TAVOLIR_SOURCE_FONT_DIR) / LcdFontFileName).string());
#endif
    return paths;
}

// The first path that exists decides: if that file is unreadable or malformed, its error is thrown
// and later candidates are not tried. A failed existence check counts as absent.
std::shared_ptr<const TBitmapFont> LoadFirstFont(const std::vector<std::string>& candidates) {
    for (const std::string& path : candidates) {
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) return TBitmapFont::LoadFile(path);
    }
    std::string message = "LCD font " + std::string(LcdFontFileName) + " not found; looked in:";
    for (const std::string& path : candidates)
        message += "\n  " + path;
    if (candidates.empty()) message += " (nowhere)";
    throw std::runtime_error(message);
}

std::shared_ptr<const TBitmapFont> LoadLcdFont(const std::string& explicitPath,
                                               const std::string& executableDir) {
    // Tested here so that a missing explicit file gets its own message and not the list of
    // searched places.
    if (!explicitPath.empty()) {
        std::error_code ec;
        if (!std::filesystem::exists(explicitPath, ec))
            throw std::runtime_error("LCD font not found: " + explicitPath +
                                     " (the font file given explicitly)");
        return TBitmapFont::LoadFile(explicitPath);
    }
    return LoadFirstFont(LcdFontSearchPaths(explicitPath, executableDir));
}

} // namespace tavolir
