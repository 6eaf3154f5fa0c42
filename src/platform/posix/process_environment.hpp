// What a Linux program learns from its surroundings: where it was started
// from and the user's number separators.
#pragma once

#include <string>

namespace tavolir {

// The folder of the running executable ("" when it cannot be told).
std::string ExecutableDir();
// The user's thousands and decimal separators from the C library's locale
// (LC_NUMERIC as the environment sets it), as single bytes.
void UserNumberSeparators(char& thousands, char& decimal);

} // namespace tavolir
