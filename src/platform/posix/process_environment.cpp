#include "platform/posix/process_environment.hpp"

#include <clocale>
#include <cstring>
#include <unistd.h>

namespace tavolir {

std::string ExecutableDir() {
    char buffer[4096];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "";
    std::string path(buffer, static_cast<std::size_t>(n));
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

void UserNumberSeparators(char& thousands, char& decimal) {
    // Read the environment's numeric locale once, then put "C" back so nothing
    // else in the process formats or parses differently.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    std::string saved = previous ? previous : "C";
    if (std::setlocale(LC_NUMERIC, "")) {
        const std::lconv* conv = std::localeconv();
        decimal = conv->decimal_point && std::strlen(conv->decimal_point) == 1
                      ? conv->decimal_point[0]
                      : '.';
        thousands = conv->thousands_sep && std::strlen(conv->thousands_sep) == 1
                        ? conv->thousands_sep[0]
                        : ',';
    }
    std::setlocale(LC_NUMERIC, saved.c_str());
}

} // namespace tavolir
