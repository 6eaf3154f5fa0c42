/*
 * Reads whole inputs into memory and writes whole results, with "-" standing for the standard
 * streams; failures become exceptions that carry the system's error text for files.
 */
#include "tool_support.hpp"

#include <cerrno>
#include <cstring>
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
        // Empty input sets failbit on the string stream, but str() still returns an empty string.
        all << std::cin.rdbuf();
        return all.str();
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteOutput(const std::string& path, const std::string& data) {
    if (path.empty() || path == "-") {
        std::cout.write(data.data(), static_cast<std::streamsize>(data.size()));
        // Flushed before the test, so that a failure in writing buffered data is noticed here.
        std::cout.flush();
        if (!std::cout) throw std::runtime_error("cannot write to standard output");
        return;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

} // namespace tavolir
