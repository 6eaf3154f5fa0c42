// Small helpers shared by the Linux command-line programs.
#pragma once

#include "platform/posix/process_environment.hpp"

#include <string>

namespace tavolir {

// Whole file or standard input ("-"); throws std::runtime_error naming the file.
std::string ReadInput(const std::string& path);
// Writes to a file, or standard output for "" or "-"; throws std::runtime_error.
void WriteOutput(const std::string& path, const std::string& data);

} // namespace tavolir
