// The LCD canvas: a 24-bit RGB bitmap with the drawing operations the pages use.
// Drawing outside the bitmap is clipped; only exactly white is an unlit LCD pixel.
// While only white and black have been drawn (as on every page) the pixels are
// kept as one byte each in the LCD's own form, so that a frame is a copy; the
// first other colour turns the canvas into 0xRRGGBB pixels for good.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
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
        std::uint8_t Spare = 0; // so that a key is sixteen bytes of its own
        // How many fields are drawn as one from here (see DrawFields).
        std::uint16_t Parts = 1;
        // Compared as two words: the first test of every field of every sample.
        bool operator==(const TFieldKey& other) const {
            std::uint64_t a[2], b[2];
            std::memcpy(a, this, sizeof a);
            std::memcpy(b, &other, sizeof b);
            return ((a[0] ^ b[0]) | (a[1] ^ b[1])) == 0;
        }
    };
    static_assert(sizeof(TFieldKey) == 16 && std::has_unique_object_representations_v<TFieldKey>);
    // Draws a field: Width pixels at (X, Y) blanked with the shortest run of
    // spaces that wide, then the text, right-aligned within Width when asked (a
    // text wider than the field starts at X); a field known to show the text
    // already is left as it is. Only for fonts whose space is blank.
    void DrawField(const TFieldKey& key, std::string_view text);
    // Fields drawn one after the other, each as DrawField draws it, and left as
    // they are while they still show these texts: for neighbours where one's
    // run of spaces reaches into the next, which each would otherwise forget
    // (and so redraw) every time.
    struct TFieldPart {
        TFieldKey Key;
        std::string_view Text;
    };
    void DrawFields(std::span<const TFieldPart> parts);
    int PenX() const { return FPenX; }
    int PenY() const { return FPenY; }

    std::string FontName = "Tahoma";
    int FontSize = 8;
    TColor BrushColor = clWhite;
    TColor FontColor = clBlack;
    TColor PenColor = clBlack;

    const TBitmapFont& Font() const { return *FFont; }
    // True when the font's space draws no ink and moves the pen: a run of
    // spaces is then its cell alone.
    bool SpaceIsBlank() const { return FSpaceIsBlank; }
    // Row-major 0xRRGGBB pixels, Width() * Height().
    const std::vector<TColor>& Pixels() const { return FStore.Colours(); }

    // The byte of a black pixel in the two-colour form (white is 0): the LCD's lit value.
    static constexpr std::uint8_t Lit = 128;
    // Only white and black drawn so far: Shades() holds the pixels.
    bool TwoColour() const { return !FStore.FullColour(); }
    // Row-major, Width() bytes a row, 0 or Lit; only while TwoColour().
    const std::uint8_t* Shades() const { return FStore.Shades(); }
    // Changes with every drawing operation, so that a copy of the pixels taken
    // at one version is known to be current while the version stays.
    std::uint64_t Version() const { return FStore.Version(); }
    // Brings a copy taken at version `after` up to date: calls each(x1, y1, x2,
    // y2) for every rectangle ([x1, x2) x [y1, y2), inside the bitmap, some
    // perhaps overlapping) that drawings after that version may have changed,
    // and returns true; returns false, having called nothing, when the canvas
    // no longer knows them all (too many drawings since), so that the copy must
    // be taken whole.
    template <typename F> bool ChangesSince(std::uint64_t after, F&& each) const {
        return FStore.ChangesSince(after, each);
    }

  private:
    // The memo of a field, valid or not; -1 when there is none.
    int FindField(const TFieldKey& key);
    // DrawField for a field that is not the one expected or does not show its text.
    void LookUpAndDrawField(const TFieldKey& key, std::string_view text);
    // DrawField's drawing, for a field not known to show its text.
    void RedrawField(int memo, const TFieldKey& key, std::string_view text);
    // True (and the pen put where the drawing would leave it) when memo i is
    // valid and shows the text (and the later parts' texts) in the current colours.
    bool FieldShows(int i, std::string_view text, std::span<const TFieldPart> more = {});
    // Memo i (or a new one for -1) becomes the field just drawn: its text (and
    // the later parts'), the rectangle its drawing can reach ([x1, x2) x [y1, y2))
    // and where it left the pen.
    struct TReach {
        long long X1, Y1, X2, Y2;
    };
    void RememberField(int i, const TFieldKey& key, std::string_view text, const TReach& reach,
                       std::span<const TFieldPart> more = {});
    // A field's pixels, without its memo; returns its reach.
    TReach PaintField(const TFieldKey& key, std::string_view text);

    // The field memos: which fields are drawn and untouched since, and what
    // each holds. The canvas keeps them; only the pixel store forgets them, as
    // it is written.
    class TFieldMemos {
      public:
        TFieldMemos(int width, int height);
        // A copy knows no field (the memos point at each other): the copied
        // canvas draws each field again once, as it would after any drawing.
        TFieldMemos(const TFieldMemos& other) : TFieldMemos(other.FWidth, other.FHeight) {}
        TFieldMemos& operator=(const TFieldMemos& other) {
            FFields.clear(); // the room for all memos stays
            FValid = 0;
            FLast = FNext = nullptr;
            FWidth = other.FWidth, FHeight = other.FHeight;
            return *this;
        }
        // Anything drawn in [x1, x2) x [y1, y2) forgets the fields it reaches.
        void Touch(long long x1, long long y1, long long x2, long long y2) {
            if (FValid) Forget(x1, y1, x2, y2);
        }

      private:
        friend class TCanvas;
        struct TFieldMemo {
            TFieldKey Key;
            std::string Text;
            // The later parts of fields drawn as one.
            std::vector<std::pair<TFieldKey, std::string>> More;
            TColor Brush, Font;
            int PenX, PenY;
            // Its bit in FValid, and the memo asked for after it last time.
            std::uint64_t Bit = 0;
            TFieldMemo* Next = nullptr;
        };
        void Forget(long long x1, long long y1, long long x2, long long y2);
        // Memo i's reach becomes [x1, x2) x [y1, y2).
        void SetReach(std::size_t i, long long x1, long long y1, long long x2, long long y2);
        // At most MaxFields memos, never moved (room is kept for all of them).
        static constexpr std::size_t MaxFields = 64;
        std::vector<TFieldMemo> FFields;
        // Memo i is valid when bit i is set.
        std::uint64_t FValid = 0;
        // Each memo's reach clipped to the bitmap, as 16-bit numbers side by
        // side, so that a drawing's extent is compared with eight at a time
        // (a reach outside the bitmap is empty: no drawing there changes it).
        int FWidth, FHeight;
        std::array<std::int16_t, MaxFields> FLeft{}, FTop{}, FRight{}, FBottom{};
        // The memo found last (none when the last search found none) and the one
        // asked for after it last time.
        TFieldMemo* FLast = nullptr;
        TFieldMemo* FNext = nullptr;
    };

    class TPixelWrite;
    // The pixels. Reading is open; writing only through Write, which first
    // forgets the fields in the extent to be written and moves the version on,
    // so that no drawing operation can change a pixel and leave either stale.
    class TPixelStore {
      public:
        TPixelStore(int width, int height);
        // [x1, x2) x [y1, y2) is about to be drawn (unclipped; an empty extent
        // forgets no field): the way in to the pixels.
        TPixelWrite Write(long long x1, long long y1, long long x2, long long y2);
        TFieldMemos& Fields() { return FFields; }
        std::uint64_t Version() const { return FVersion; }
        template <typename F> bool ChangesSince(std::uint64_t after, F& each) const;
        bool FullColour() const { return FFullColour; }
        const std::uint8_t* Shades() const { return FShades.data(); }
        // Row-major 0xRRGGBB pixels; while two-colour, a copy made on request.
        const std::vector<TColor>& Colours() const;

      private:
        friend class TPixelWrite;
        void Fill(long long x1, long long y1, long long x2, long long y2, TColor colour);
        TColor* EnterFullColour();
        int FWidth, FHeight;
        bool FFullColour = false;
        std::uint64_t FVersion = 0;
        // The extents of the latest drawings, clipped to the bitmap (empty ones
        // are not kept), each with its version, in a ring: a copy of the pixels
        // is brought up to date from them alone, the few a sample draws.
        struct TChange {
            std::uint64_t Version;
            int X1, Y1, X2, Y2;
        };
        static constexpr std::size_t ChangeCount = 32;
        std::array<TChange, ChangeCount> FChanges{};
        std::uint64_t FChangesMade = 0;
        // The version of the latest change the ring has dropped (0: none yet).
        std::uint64_t FChangeLostAt = 0;
        // Two-colour pixels, with a few bytes to spare after the last row, so
        // that glyph rows can be merged eight pixels at a time.
        std::vector<std::uint8_t> FShades;
        mutable std::vector<TColor> FPixels;
        mutable std::uint64_t FPixelsVersion = ~std::uint64_t(0);
        TFieldMemos FFields;
    };
    // Write access to the pixels for one drawing, made only by Write (and
    // passed on by value: it is one pointer).
    class TPixelWrite {
      public:
        bool TwoColour() const { return !FStore->FFullColour; }
        // The two-colour bytes; only while TwoColour().
        std::uint8_t* Shades() const { return FStore->FShades.data(); }
        // The full-colour pixels: the canvas turns full-colour for good.
        TColor* Colours() const { return FStore->EnterFullColour(); }
        // Fills [x1, x2) x [y1, y2), clipped to the bitmap.
        void Fill(long long x1, long long y1, long long x2, long long y2, TColor colour) const {
            FStore->Fill(x1, y1, x2, y2, colour);
        }

      private:
        friend class TPixelStore;
        explicit TPixelWrite(TPixelStore* store) : FStore(store) {}
        TPixelStore* FStore;
    };

    // Fills [x1, x2) x [y1, y2), clipped to the bitmap.
    void FillClipped(long long x1, long long y1, long long x2, long long y2, TColor colour);
    // DrawGlyphs without moving the pen; the text is width wide.
    void DrawGlyphsOnly(int x, int y, std::string_view text, long long width);
    // The pixels of glyphs alone, through a write already marked.
    long long PaintGlyphs(TPixelWrite to, int x, int y, std::string_view text) const;
    // A glyph's ink with its top-left corner at (left, top), clipped to the bitmap.
    void DrawGlyph(TPixelWrite to, const TGlyph& glyph, long long left, long long top,
                   TColor colour) const;

    // The two-colour byte of a colour: 0 for white, Lit for black, -1 for others.
    static int ShadeOf(TColor colour) {
        colour &= 0xFFFFFF;
        return colour == clWhite ? 0 : colour == clBlack ? Lit : -1;
    }

    std::shared_ptr<const TBitmapFont> FFont;
    // What drawing a glyph needs, by byte, at hand: Top is from the baseline.
    struct TQuickGlyph {
        int Advance = 0, OffsetX = 0, Top = 0, Width = 0, Height = 0;
        bool Draws = false;                      // has rows to draw
        bool Quick = false;                      // at most eight columns, with its row masks:
        const std::uint64_t* RowMasks = nullptr; // the font's, which the canvas holds
        // Drawing, but not quick: a text with one is painted the long way.
        bool Slow = false;
        // A quick glyph's rows as eight pixel bytes each (Lit where it has
        // ink), from FLitRows[LitRowsAt] (an index: a copied canvas has its
        // own), and where its first row starts from the pen on the baseline.
        std::size_t LitRowsAt = 0;
        long long Offset = 0;
        // Its ink's box from the pen and the baseline; for a glyph that draws
        // nothing an empty one far outside, which no minimum or maximum takes.
        static constexpr long long Far = 1LL << 50;
        long long InkFrom = Far, InkTo = -Far, InkTop = Far, InkBottom = -Far;
    };
    std::array<TQuickGlyph, 256> FQuickGlyphs{};
    std::vector<std::uint64_t> FLitRows;
    // Quick glyphs alone, in two colours, with all their ink inside the bitmap
    // (so no clipping), ink in shade Lit or 0: the glyphs of nearly every field.
    void PaintQuickGlyphs(TPixelWrite to, long long x, long long baseline, std::string_view text,
                          bool lit) const;
    int FWidth;
    int FHeight;
    bool FSpaceIsBlank = false;
    int FPenX = 0;
    int FPenY = 0;
    TPixelStore FStore;
};

inline TCanvas::TPixelWrite TCanvas::TPixelStore::Write(long long x1, long long y1, long long x2,
                                                        long long y2) {
    ++FVersion;
    FFields.Touch(x1, y1, x2, y2);
    const long long left = std::max<long long>(x1, 0), right = std::min<long long>(x2, FWidth);
    const long long top = std::max<long long>(y1, 0), bottom = std::min<long long>(y2, FHeight);
    if (left < right && top < bottom) {
        TChange& change = FChanges[FChangesMade++ % ChangeCount];
        if (FChangesMade > ChangeCount) FChangeLostAt = change.Version;
        change = {FVersion, static_cast<int>(left), static_cast<int>(top), static_cast<int>(right),
                  static_cast<int>(bottom)};
    }
    return TPixelWrite(this);
}

template <typename F> bool TCanvas::TPixelStore::ChangesSince(std::uint64_t after, F& each) const {
    if (FChangeLostAt > after) return false;
    // Newest first, back to the first one at or before the version.
    for (std::uint64_t k = FChangesMade; k > 0 && FChangesMade - k < ChangeCount; --k) {
        const TChange& change = FChanges[(k - 1) % ChangeCount];
        if (change.Version <= after) break;
        each(change.X1, change.Y1, change.X2, change.Y2);
    }
    return true;
}

// A field's text is a handful of characters: compared in place, eight or four
// bytes at a time (the last load overlapping the one before), not byte by byte
// and not through a library call.
inline bool SameFieldText(std::string_view a, std::string_view b) {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    const char* p = a.data();
    const char* q = b.data();
    if (n >= 8) {
        auto load = [](const char* at) {
            std::uint64_t v;
            std::memcpy(&v, at, sizeof v);
            return v;
        };
        for (std::size_t i = 0; i + 8 < n; i += 8)
            if (load(p + i) != load(q + i)) return false;
        return load(p + n - 8) == load(q + n - 8);
    }
    if (n >= 4) {
        auto load = [](const char* at) {
            std::uint32_t v;
            std::memcpy(&v, at, sizeof v);
            return v;
        };
        return ((load(p) ^ load(q)) | (load(p + n - 4) ^ load(q + n - 4))) == 0;
    }
    // 0 to 3 characters: the first, middle and last cover them all.
    return n == 0 || (p[0] == q[0] && p[n / 2] == q[n / 2] && p[n - 1] == q[n - 1]);
}

inline void TCanvas::DrawField(const TFieldKey& key, std::string_view text) {
    // Inline: nearly every field of every sample is the one drawn after the
    // field before it last time, and shows its text already.
    TFieldMemos& m = FStore.Fields();
    TFieldMemos::TFieldMemo* const memo = m.FNext;
    if (memo && memo->Key == key && (m.FValid & memo->Bit) && SameFieldText(memo->Text, text) &&
        memo->Brush == BrushColor && memo->Font == FontColor) [[likely]] {
        FPenX = memo->PenX;
        FPenY = memo->PenY;
        m.FLast = memo;
        m.FNext = memo->Next;
        return;
    }
    LookUpAndDrawField(key, text);
}

inline int TCanvas::FindField(const TFieldKey& key) {
    // Fields are drawn in the same order every time: the memo asked for after
    // the one found last is nearly always the one asked for after it before.
    TFieldMemos& m = FStore.Fields();
    TFieldMemos::TFieldMemo* const previous = m.FLast;
    TFieldMemos::TFieldMemo* found = previous ? previous->Next : nullptr;
    if (!found || !(found->Key == key)) [[unlikely]] {
        found = nullptr;
        for (TFieldMemos::TFieldMemo& memo : m.FFields)
            if (memo.Key == key) {
                found = &memo;
                break;
            }
        if (previous && found) previous->Next = found;
    }
    m.FLast = found; // none: the next search starts afresh
    m.FNext = found ? found->Next : nullptr;
    return found ? static_cast<int>(found - m.FFields.data()) : -1;
}

inline bool TCanvas::FieldShows(int i, std::string_view text, std::span<const TFieldPart> more) {
    const TFieldMemos& m = FStore.Fields();
    if (i < 0 || !(m.FValid >> i & 1)) return false;
    const TFieldMemos::TFieldMemo& memo = m.FFields[static_cast<std::size_t>(i)];
    if (!SameFieldText(memo.Text, text) || memo.Brush != BrushColor || memo.Font != FontColor)
        return false;
    if (memo.More.size() != more.size()) return false;
    for (std::size_t k = 0; k < more.size(); ++k)
        if (memo.More[k].first != more[k].Key || !SameFieldText(memo.More[k].second, more[k].Text))
            return false;
    FPenX = memo.PenX;
    FPenY = memo.PenY;
    return true;
}

} // namespace tavolir
