// The LCD font: the committed BDF file, the reader and the lookup of the file.
#include "ground/bdf_font.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavolir {
namespace {

namespace fs = std::filesystem;

// The font folder comes from the build as a string macro, so the tests find the file whatever the
// working directory is.
const std::string CommittedFontPath = std::string(TAVOLIR_SOURCE_FONT_DIR) + "/" + LcdFontFileName;

// The font is parsed on the first call and then shared by the tests in this process. It is const,
// so no test can alter it for another. If loading throws, the static stays unset and the next call
// tries again.
std::shared_ptr<const TBitmapFont> CommittedFont() {
    static const auto font = TBitmapFont::LoadFile(CommittedFontPath);
    return font;
}

// Binary mode keeps the line ends as they are on disk. A file that can't be opened gives an empty
// string, not an exception, so callers that need the text must check for that.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Creates missing parent folders, so a test can name a path such as bin/ in a fresh folder
// directly. The temporary stream is closed at the end of its statement, so a loader called next
// reads the whole text.
void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A glyph as text art: '#' set, '.' clear, one line per row.
std::string GlyphArt(const TGlyph& glyph) {
    std::string art;
    // Rows are packed to whole bytes, leftmost pixel in the highest bit. A width of 2 takes (2 +
    // 7) / 8 = 1 byte, and 0xC0 gives "##"; a width of 9 takes 2 bytes, with column 8 at mask 0x80
    // of the second.
    const int bytesPerRow = (glyph.Width + 7) / 8;
    for (int row = 0; row < glyph.Height; ++row) {
        for (int col = 0; col < glyph.Width; ++col) {
            const auto byte = glyph.Rows[static_cast<std::size_t>(row * bytesPerRow + col / 8)];
            art += (byte & (0x80 >> (col % 8))) ? '#' : '.';
        }
        art += '\n';
    }
    return art;
}

// The code page 1252 bytes that have a character (0x81, 0x8D, 0x8F, 0x90, 0x9D do not).
bool IsPrintable1252(int byte) {
    // From 0x20 to 0xFF there are 224 values; without 0x7F and the five gaps 218 are left, the
    // glyph count the committed file must declare in CHARS.
    if (byte < 0x20 || byte == 0x7F) return false;
    return byte != 0x81 && byte != 0x8D && byte != 0x8F && byte != 0x90 && byte != 0x9D;
}

// A minimal valid font whose ascent tells which file was loaded.
std::string TinyFont(int ascent) {
    return "STARTFONT 2.1\n"
           "FONT tiny\n"
           "SIZE 9 72 72\n"
           "FONTBOUNDINGBOX 2 2 0 0\n"
           "STARTPROPERTIES 2\n"
           "FONT_ASCENT " +
           std::to_string(ascent) +
           "\n"
           "FONT_DESCENT 1\n"
           "ENDPROPERTIES\n"
           "CHARS 1\n"
           "STARTCHAR question\n"
           "ENCODING 63\n"
           "SWIDTH 500 0\n"
           "DWIDTH 3 0\n"
           "BBX 2 2 0 0\n"
           "BITMAP\n"
           "C0\n"
           "40\n"
           "ENDCHAR\n"
           "ENDFONT\n";
}

// A fresh, empty folder under the test's temporary folder.
class TempDir {
  public:
    // Must be constructed inside a running test, as current_test_info() is null outside one. The
    // process id keeps test processes running side by side apart.
    TempDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        FPath = fs::temp_directory_path() /
                ("tavolir_font_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
        // Clears what an earlier process with the same id may have left behind.
        fs::remove_all(FPath);
        fs::create_directories(FPath);
    }
    ~TempDir() {
        // The error_code overload reports a failed removal through ec instead of throwing out of
        // the destructor.
        std::error_code ec;
        fs::remove_all(FPath, ec);
    }
    const fs::path& Path() const { return FPath; }

  private:
    fs::path FPath;
};

// --- The committed font file ---

TEST(BdfFontFile, HasTheCellMetricsTheLayoutsExpect) {
    const auto font = CommittedFont();
    EXPECT_EQ(font->Ascent(), 9);
    EXPECT_EQ(font->Descent(), 2);
    // The height is ascent plus descent: 9 + 2 = 11.
    EXPECT_EQ(font->Height(), 11);
    for (char digit = '0'; digit <= '9'; ++digit)
        EXPECT_EQ(font->Glyph(static_cast<unsigned char>(digit)).Advance, 5) << digit;
    EXPECT_EQ(font->Glyph(' ').Advance, 3);
    // A text's width is the sum of its advances: ten digits of 5 pixels make 50.
    EXPECT_EQ(font->TextWidth("0123456789"), 50);
    EXPECT_EQ(font->TextWidth(""), 0);
}

TEST(BdfFontFile, HasEveryPrintableCodePage1252Byte) {
    const auto font = CommittedFont();
    for (int byte = 0; byte < 256; ++byte) {
        // Compares both ways: a missing character fails, and so does a glyph at a byte that should
        // have none.
        EXPECT_EQ(font->IsDefined(static_cast<unsigned char>(byte)), IsPrintable1252(byte))
            << "byte 0x" << std::hex << byte;
    }
}

TEST(BdfFontFile, EveryGlyphFitsTheCell) {
    const auto font = CommittedFont();
    for (int byte = 0; byte < 256; ++byte) {
        const TGlyph& glyph = font->Glyph(static_cast<unsigned char>(byte));
        // A glyph without columns has no pixels that could leave the cell.
        if (glyph.Width == 0) continue;
        // OffsetY is the bottom row's distance from the baseline, so OffsetY + Height is the top
        // edge. The degree sign has 3 + 4 = 7, within the ascent of 9.
        EXPECT_LE(glyph.OffsetY + glyph.Height, font->Ascent()) << "byte " << byte;
        EXPECT_GE(glyph.OffsetY, -font->Descent()) << "byte " << byte;
        EXPECT_GE(glyph.OffsetX, 0) << "byte " << byte;
    }
}

// The hand-drawn strike: clean one-pixel shapes, not a scaled outline.
TEST(BdfFontFile, DegreeSignAndDigitsAreTheHandDrawnStrike) {
    const auto font = CommittedFont();
    const TGlyph& degree = font->Glyph(0xB0);
    EXPECT_EQ(degree.Advance, 4);
    EXPECT_EQ(degree.OffsetY, 3); // raised: its bottom row is 3 px above the baseline
    EXPECT_EQ(GlyphArt(degree), ".##.\n"
                                "#..#\n"
                                "#..#\n"
                                ".##.\n");
    EXPECT_EQ(GlyphArt(font->Glyph('0')), ".##.\n"
                                          "#..#\n"
                                          "#..#\n"
                                          "#..#\n"
                                          "#..#\n"
                                          "#..#\n"
                                          ".##.\n");
    EXPECT_EQ(GlyphArt(font->Glyph('2')), ".###.\n"
                                          "#...#\n"
                                          "....#\n"
                                          "...#.\n"
                                          "..#..\n"
                                          ".#...\n"
                                          "#####\n");
}

TEST(BdfFontFile, EuroSignIsAtItsCodePage1252Byte) {
    const auto font = CommittedFont();
    // The glyph is looked up by its code page byte 0x80, not by its Unicode value 8364.
    EXPECT_TRUE(font->IsDefined(0x80));
    EXPECT_EQ(GlyphArt(font->Glyph(0x80)), ".###.\n"
                                           "#...#\n"
                                           "###..\n"
                                           "#....\n"
                                           "###..\n"
                                           "#...#\n"
                                           ".###.\n");
}

TEST(BdfFontFile, HasNoVolatileComments) {
    // The generator drops otf2bdf's comments, so regenerating gives the same bytes.
    const std::string text = ReadText(CommittedFontPath);
    EXPECT_EQ(text.find("otf2bdf 3"), std::string::npos);
    EXPECT_NE(text.find("FONT_DESCENT 2\n"), std::string::npos);
    EXPECT_NE(text.find("CHARS 218\n"), std::string::npos);
}

// --- Undefined bytes ---

TEST(BdfFont, UndefinedBytesUseTheQuestionMark) {
    const auto font = CommittedFont();
    for (unsigned char byte : {0x00, 0x09, 0x1F, 0x7F, 0x81, 0x8D, 0x8F, 0x90, 0x9D}) {
        EXPECT_FALSE(font->IsDefined(byte));
        // Compares addresses: an undefined byte must yield the very same glyph object as '?', not
        // a copy that looks like it.
        EXPECT_EQ(&font->Glyph(byte), &font->Glyph('?')) << int(byte);
    }
    EXPECT_EQ(font->TextWidth("\x81\x9D"), font->TextWidth("??"));
}

// --- The reader ---

TEST(BdfFont, ParsesAMinimalFont) {
    // The second argument is the name used in error messages; the text itself comes from the
    // first.
    const auto font = TBitmapFont::Parse(TinyFont(7), "tiny.bdf");
    EXPECT_EQ(font->Ascent(), 7);
    EXPECT_EQ(font->Descent(), 1);
    const TGlyph& q = font->Glyph('?');
    EXPECT_TRUE(q.Defined);
    EXPECT_EQ(q.Advance, 3);
    EXPECT_EQ(GlyphArt(q), "##\n"
                           ".#\n");
    // The font has no 'A', so the lookup must end at its one glyph, '?'.
    EXPECT_EQ(&font->Glyph('A'), &q);
}

TEST(BdfFont, AcceptsCrLfLineEndsAndExtraRowPadding) {
    std::string text = TinyFont(7);
    // This has to come before the CR insertion below, which would break up the text searched for.
    const auto pos = text.find("C0\n40\n");
    text.replace(pos, 6, "C000\n4000\n");
    std::string crlf;
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    const auto font = TBitmapFont::Parse(crlf, "crlf.bdf");
    // The padding must be gone from the stored rows too. GlyphArt steps one byte per row at width
    // 2, so stored as C0 00 40 00 the second row would read 00 and come out as "..".
    EXPECT_EQ(GlyphArt(font->Glyph('?')), "##\n"
                                          ".#\n");
}

// Each malformation gives a runtime_error naming the file and the line.
struct Malformed {
    const char* What;
    // The first occurrence of From in TinyFont(7) is replaced by To.
    std::string From;
    std::string To;
    const char* Expected; // part of the message
};

TEST(BdfFont, MalformedFilesGiveAClearErrorWithFileAndLine) {
    const std::vector<Malformed> cases = {
        {"not a number", "DWIDTH 3 0", "DWIDTH x 0", "line 13: DWIDTH: 'x' is not a number"},
        {"too many rows", "C0\n40\n", "C0\n40\n80\n", "line 18: bitmap has more rows"},
        {"too few rows", "C0\n40\n", "C0\n", "line 17: bitmap has 1 rows, BBX says 2"},
        {"bad hex", "C0\n40\n", "C0\nZZ\n", "line 17: bitmap row 'ZZ' is not hex"},
        {"short row", "BBX 2 2 0 0", "BBX 9 2 0 0", "line 16: bitmap row 'C0' is not 2 bytes"},
        {"huge box", "BBX 2 2 0 0", "BBX 2 99999 0 0", "line 14: BBX: 99999 is out of range"},
        {"negative width", "BBX 2 2 0 0", "BBX -2 2 0 0", "line 14: BBX: -2 is out of range"},
        {"missing value", "BBX 2 2 0 0", "BBX 2 2 0", "line 14: BBX: missing value"},
        {"no ENDFONT", "ENDFONT\n", "", "unexpected end of file (no ENDFONT)"},
        {"no ENDCHAR", "ENDCHAR\nENDFONT\n", "", "unexpected end of file inside a bitmap"},
        {"CHARS wrong", "CHARS 1", "CHARS 2", "CHARS says 2 glyphs but the file has 1"},
        {"no ascent", "FONT_ASCENT 7\n", "", "FONT_ASCENT and FONT_DESCENT are required"},
        {"no question mark", "ENCODING 63", "ENCODING 65", "has no '?' glyph"},
        {"not BDF", "STARTFONT 2.1", "P1 160 43", "line 1: not a BDF font"},
        {"overflow", "DWIDTH 3 0", "DWIDTH 99999999999999999999 0", "line 13: DWIDTH"},
        {"bitmap first", "BBX 2 2 0 0\n", "", "line 14: BITMAP before ENCODING, DWIDTH and BBX"},
    };
    for (const Malformed& c : cases) {
        std::string text = TinyFont(7);
        const auto pos = text.find(c.From);
        // Stops when TinyFont no longer contains the text to damage; replace() at npos would throw
        // out_of_range, outside the try block.
        ASSERT_NE(pos, std::string::npos) << c.What;
        text.replace(pos, c.From.size(), c.To);
        try {
            TBitmapFont::Parse(text, "broken.bdf");
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << c.What << ": no error";
        } catch (const std::runtime_error& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("broken.bdf"), std::string::npos) << c.What << ": " << message;
            EXPECT_NE(message.find(c.Expected), std::string::npos) << c.What << ": " << message;
        }
    }
}

TEST(BdfFont, DuplicateGlyphIsAnError) {
    std::string text = TinyFont(7);
    const std::string glyph =
        text.substr(text.find("STARTCHAR"), text.find("ENDFONT") - text.find("STARTCHAR"));
    text.insert(text.find("ENDFONT"), glyph);
    // The header count is raised to match, so the repeated ENCODING 63 is what is wrong, not the
    // number of glyphs.
    text.replace(text.find("CHARS 1"), 7, "CHARS 2");
    EXPECT_THROW(TBitmapFont::Parse(text, "dup.bdf"), std::runtime_error);
}

TEST(BdfFont, GlyphsOutsideTheByteRangeAreSkipped) {
    std::string text = TinyFont(7);
    const std::string glyph =
        text.substr(text.find("STARTCHAR"), text.find("ENDFONT") - text.find("STARTCHAR"));
    std::string other = glyph;
    other.replace(other.find("ENCODING 63"), 11, "ENCODING 8364");
    std::string unencoded = glyph;
    // BDF writes -1 for a glyph outside the standard encoding, optionally followed by a second
    // number.
    unencoded.replace(unencoded.find("ENCODING 63"), 11, "ENCODING -1 12");
    text.insert(text.find("ENDFONT"), other + unencoded);
    // Skipped glyphs still count towards CHARS: one kept and two skipped make 3.
    text.replace(text.find("CHARS 1"), 7, "CHARS 3");
    const auto font = TBitmapFont::Parse(text, "wide.bdf");
    EXPECT_TRUE(font->IsDefined('?'));
    EXPECT_EQ(font->TextWidth("?"), 3);
}

// Garbage and damaged copies of the real file: an error or a font, never a crash.
TEST(BdfFont, SurvivesGarbageAndDamagedFiles) {
    const std::string original = ReadText(CommittedFontPath);
    ASSERT_FALSE(original.empty());
    // The fixed seed repeats the same inputs on each run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 random(1234);
    // Either outcome is accepted, but a font that does parse must be usable: a positive height and
    // the '?' that undefined bytes fall back to. An exception of another type is not caught here
    // and fails the test.
    auto attempt = [](const std::string& text) {
        try {
            const auto font = TBitmapFont::Parse(text, "fuzz.bdf");
            EXPECT_GT(font->Height(), 0);
            EXPECT_TRUE(font->IsDefined('?'));
        } catch (const std::runtime_error&) {
        }
    };
    attempt("");
    attempt(std::string(1, '\0'));
    attempt("STARTFONT");
    attempt("STARTFONT 2.1\nCHARS 1\nSTARTCHAR x\nBITMAP\n");
    for (int i = 0; i < 300; ++i) {
        std::string text = original;
        switch (i % 4) {
        case 0: // cut short anywhere
            text.resize(std::uniform_int_distribution<std::size_t>(0, text.size())(random));
            break;
        case 1: // flip some bytes
            for (int k = 0; k < 8; ++k)
                text[std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(random)] =
                    static_cast<char>(random());
            break;
        case 2: { // drop a line
            const auto at = std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(random);
            // Erases from the newline before the chosen position up to the one after it: "a\nb\nc"
            // at 'b' becomes "a\nc". On the first line there is no newline before, and on a
            // newline both searches meet, so the text stays whole.
            const auto start = text.rfind('\n', at);
            const auto end = text.find('\n', at);
            if (start != std::string::npos && end != std::string::npos)
                text.erase(start, end - start);
            break;
        }
        default: // pure noise
            text.assign(std::uniform_int_distribution<std::size_t>(0, 4000)(random), '\0');
            for (char& c : text)
                c = static_cast<char>(random());
            break;
        }
        attempt(text);
    }
}

// --- Finding the file ---

TEST(LcdFontLookup, ExplicitPathIsTheOnlyPlace) {
    // Only the list of paths is built here, so neither path has to exist. An explicit path drops
    // the executable's folder as well.
    EXPECT_EQ(LcdFontSearchPaths("/some/where/my.bdf", "/opt/tavolir/bin"),
              std::vector<std::string>{"/some/where/my.bdf"});
}

TEST(LcdFontLookup, OrderIsExecutableDirShareFolderInstallThenSourceTree) {
    // The share folder is found relative to the parent of the executable's folder:
    // /opt/tavolir/bin leads to /opt/tavolir/share/tavolir.
    const auto paths = LcdFontSearchPaths("", "/opt/tavolir/bin");
    const std::vector<std::string> expected = {
        "/opt/tavolir/bin/wine-tahoma-9.bdf",
        "/opt/tavolir/share/tavolir/wine-tahoma-9.bdf",
        std::string(TAVOLIR_INSTALL_FONT_DIR) + "/wine-tahoma-9.bdf",
        std::string(TAVOLIR_SOURCE_FONT_DIR) + "/wine-tahoma-9.bdf",
    };
    EXPECT_EQ(paths, expected);
}

TEST(LcdFontLookup, WithoutExecutableDirOnlyTheFixedFolders) {
    const auto paths = LcdFontSearchPaths("", "");
    // Must be an ASSERT, as back() on an empty vector is undefined.
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths.back(), std::string(TAVOLIR_SOURCE_FONT_DIR) + "/wine-tahoma-9.bdf");
}

TEST(LcdFontLookup, NextToTheExecutableWinsOverTheShareFolder) {
    TempDir dir;
    const fs::path bin = dir.Path() / "bin";
    WriteText(bin / LcdFontFileName, TinyFont(5));
    WriteText(dir.Path() / "share" / "tavolir" / LcdFontFileName, TinyFont(6));
    // The ascents 5 and 6 tell the two files apart. Once the first is removed, the same call must
    // find the second, so the result can't be cached between calls.
    EXPECT_EQ(LoadLcdFont("", bin.string())->Ascent(), 5);
    fs::remove(bin / LcdFontFileName);
    EXPECT_EQ(LoadLcdFont("", bin.string())->Ascent(), 6);
}

TEST(LcdFontLookup, FallsBackToTheSourceTree) {
    TempDir dir; // nothing in it
    // This bin folder was not created, so both places derived from it are missing and the search
    // goes on to the fixed folders.
    const auto font = LoadLcdFont("", (dir.Path() / "bin").string());
    EXPECT_EQ(font->Ascent(), 9);
    EXPECT_EQ(font->Descent(), 2);
}

TEST(LcdFontLookup, ExplicitPathIsUsedAndNeverFallsBack) {
    TempDir dir;
    const fs::path mine = dir.Path() / "mine.bdf";
    WriteText(mine, TinyFont(4));
    EXPECT_EQ(LoadLcdFont(mine.string(), "")->Ascent(), 4);

    const std::string missing = (dir.Path() / "missing.bdf").string();
    try {
        // The committed font could be found in the source tree, so a fall-back would hide the
        // user's wrong path. The error has to name that path.
        LoadLcdFont(missing, "");
        FAIL() << "a missing explicit font must be an error, not a fall-back";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
}

TEST(LcdFontLookup, MissingFontNamesEveryPlaceSearched) {
    TempDir dir;
    const std::vector<std::string> places = {(dir.Path() / "a" / LcdFontFileName).string(),
                                             (dir.Path() / "b" / LcdFontFileName).string(),
                                             (dir.Path() / "c" / LcdFontFileName).string()};
    try {
        // Called with a list of its own, because the list LoadLcdFont builds ends in the source
        // tree, where the font exists.
        LoadFirstFont(places);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("wine-tahoma-9.bdf not found"), std::string::npos) << message;
        for (const auto& place : places)
            EXPECT_NE(message.find(place), std::string::npos) << message;
    }
}

TEST(LcdFontLookup, MalformedFontIsReportedNotSkipped) {
    TempDir dir;
    const fs::path bin = dir.Path() / "bin";
    WriteText(bin / LcdFontFileName, "STARTFONT 2.1\nFONT_ASCENT nine\n");
    try {
        LoadLcdFont("", bin.string());
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find((bin / LcdFontFileName).string()), std::string::npos) << message;
        EXPECT_NE(message.find("line 2"), std::string::npos) << message;
    }
}

TEST(LcdFontLookup, DirectoryInsteadOfFileIsAnError) {
    TempDir dir;
    // On Linux a directory can be opened for reading and fails only when read, so a successful
    // open is no proof of a font file.
    EXPECT_THROW(LoadLcdFont(dir.Path().string(), ""), std::runtime_error);
}

} // namespace
} // namespace tavolir
