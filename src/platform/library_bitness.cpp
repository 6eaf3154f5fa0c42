/*
 * Works out an x86 image's bitness from its leading bytes and words the start-up error when
 * library and program differ. Anything unrecognised becomes 0, which the message function answers
 * with an empty string.
 */
#include "platform/library_bitness.hpp"

#include <cstdint>

namespace tavolir {

namespace {

constexpr std::uint32_t MachineI386 = 0x014C;
constexpr std::uint32_t MachineAmd64 = 0x8664;

// Takes the highest byte first, so the stored bytes 64 86 give 0x8664.
std::uint32_t Little(std::string_view bytes, std::size_t at, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

} // namespace

int PeImageBits(std::string_view header) {
    if (header.size() < 0x40 || header.substr(0, 2) != "MZ") return 0;
    const std::uint32_t pe = Little(header, 0x3C, 4);
    // The bound on pe comes first so that the unsigned subtraction cannot wrap; 6 bytes cover the
    // signature and the machine field.
    if (pe > header.size() || header.size() - pe < 6) return 0;
    if (header.substr(pe, 4) != std::string_view("PE\0\0", 4)) return 0;
    switch (Little(header, pe + 4, 2)) {
    case MachineI386:
        return 32;
    case MachineAmd64:
        return 64;
    default:
        return 0;
    }
}

std::string BitnessMismatchMessage(int libraryBits, int programBits) {
    if (libraryBits != 32 && libraryBits != 64) return {};
    if (libraryBits == programBits) return {};
    return "lgLcdLibWrapper.dll is a " + std::to_string(libraryBits) + "-bit library: start " +
           (libraryBits == 64 ? "tavolir64.exe" : "tavolir.exe") + " instead";
}

} // namespace tavolir
