// Which program matches an LCD library: a 64-bit program cannot load a 32-bit
// DLL, nor the other way round, and Windows says only "bad image format" (error
// 193) then. The library's own header says which it is.
#pragma once

#include <string>
#include <string_view>

namespace tavolir {

// 32 or 64 for an x86 Windows image, from its first bytes (the DOS header, the
// PE signature and the machine field); 0 for anything else: another processor,
// a file that is no image at all, or too few bytes.
int PeImageBits(std::string_view header);

// The start-up message for a library of the other bitness, naming the program
// to start instead; empty when the bits match or are unknown.
std::string BitnessMismatchMessage(int libraryBits, int programBits);

} // namespace tavolir
