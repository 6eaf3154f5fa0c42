// Small helpers shared by the Linux command-line programs.
#pragma once

#include <string>

namespace tavolir {

// The folder of the running executable ("" when it cannot be told).
std::string ExecutableDir();
// Whole file or standard input ("-"); throws std::runtime_error naming the file.
std::string ReadInput(const std::string& path);
// Writes to a file, or standard output for "" or "-"; throws std::runtime_error.
void WriteOutput(const std::string& path, const std::string& data);
// The user's thousands and decimal separators from the C library's locale
// (LC_NUMERIC as the environment sets it), as single bytes.
void UserNumberSeparators(char& thousands, char& decimal);

} // namespace tavolir
