/*
 * Builds small fake Windows images in memory to check how PeImageBits reads the bits from the
 * machine field, giving 0 for other input, and how BitnessMismatchMessage turns a library's bits
 * and a program's bits into advice.
 */
#include "platform/library_bitness.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tavolir {
namespace {

// The first bytes of a Windows image: DOS header with the offset of the PE
// header at 0x3C, then the signature and the machine field.
std::string Image(std::uint16_t machine, std::uint32_t peOffset = 0x80, std::size_t size = 0x200) {
    std::string bytes(size, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    for (int i = 0; i < 4; ++i)
        bytes[0x3C + i] = static_cast<char>(peOffset >> (8 * i));
    // Signature and machine field take 6 bytes: in 0x200 bytes an offset of 0x1FA just fits, while
    // 0x1FB leaves 5 and nothing is written. Comparing by subtraction, after the first test,
    // cannot wrap even for 0xFFFFFFFE.
    if (peOffset <= size && size - peOffset >= 6) {
        // The length is given because the signature contains null bytes, at which a plain literal
        // would end.
        bytes.replace(peOffset, 4, std::string("PE\0\0", 4));
        // Low byte first: 0x8664 is stored as 64 86.
        bytes[peOffset + 4] = static_cast<char>(machine & 0xFF);
        bytes[peOffset + 5] = static_cast<char>(machine >> 8);
    }
    return bytes;
}

TEST(LibraryBitness, TheHeaderTellsTheBitsOfAnX86Image) {
    struct TCase {
        const char* What;
        std::string Bytes;
        int Bits;
    };
    std::string noSignature = Image(0x014C);
    noSignature[0x80] = 'X';
    const TCase cases[] = {
        {"32-bit x86", Image(0x014C), 32},
        {"64-bit x86", Image(0x8664), 64},
        {"PE header right at the end", Image(0x8664, 0x1FA), 64},
        {"another processor (ARM64)", Image(0xAA64), 0},
        {"no PE signature", noSignature, 0},
        {"PE header past the bytes read", Image(0x014C, 0x1FB), 0},
        {"offset near the top of the range", Image(0x014C, 0xFFFFFFFE), 0},
        {"a text file", std::string("not a library\n"), 0},
        {"a DOS header cut short", Image(0x014C).substr(0, 0x3F), 0},
        {"nothing", std::string(), 0},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(PeImageBits(c.Bytes), c.Bits) << c.What;
}

TEST(LibraryBitness, AMismatchNamesTheProgramToStartInstead) {
    EXPECT_EQ(BitnessMismatchMessage(64, 32),
              "lgLcdLibWrapper.dll is a 64-bit library: start tavolir64.exe instead");
    EXPECT_EQ(BitnessMismatchMessage(32, 64),
              "lgLcdLibWrapper.dll is a 32-bit library: start tavolir.exe instead");
    for (int bits : {32, 64})
        EXPECT_EQ(BitnessMismatchMessage(bits, bits), "") << bits;
    EXPECT_EQ(BitnessMismatchMessage(0, 64), "") << "not an x86 image";
}

} // namespace
} // namespace tavolir
