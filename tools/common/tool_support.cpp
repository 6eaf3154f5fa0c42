/*
 * Reads a whole input into one string and writes one string out, with "-" standing for the
 * standard streams. Both functions throw std::runtime_error for the failures they detect.
 */
#include "tool_support.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace tavolir {

std::string ReadInput(const std::string& path) {
    if (path == "-") {
        std::ostringstream all;
        all << std::cin.rdbuf();
        return all.str();
    }
    // A folder opens as a stream and fails only in the read, with a message
    // about the stream's buffer.
    std::error_code ec;
    // With an error_code this call does not throw: a path that cannot be examined, such as a
    // missing one, counts as no folder, and the open below reports it.
    if (std::filesystem::is_directory(path, ec))
        throw std::runtime_error("cannot read " + path + ": it is a folder, not a file");
    // Cleared so that an error left by an earlier call is not reported as the cause.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path + ": " +
                                 (errno ? std::strerror(errno) : "unknown error"));
    std::ostringstream all;
    all << in.rdbuf();
    if (in.bad()) throw std::runtime_error("cannot read " + path + ": a read failed");
    return all.str();
}

void WriteOutput(const std::string& path, const std::string& data) {
    if (path.empty() || path == "-") {
        std::cout.write(data.data(), static_cast<std::streamsize>(data.size()));
        // Flushed before the test, because a failed write may show only when the buffered text
        // goes out.
        std::cout.flush();
        if (!std::cout) throw std::runtime_error("cannot write to standard output");
        return;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

} // namespace tavolir
