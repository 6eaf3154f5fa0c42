/*
 * Feeds recorded samples from a file, line by line, once or in a loop. The constructor opens the
 * file and calls Next() itself to find the first sample, which it parks in FFirst; the following
 * call hands that one out, and later calls read on from there.
 */
#include "sample_source.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace tavolir {

namespace {

bool IsBlank(const std::string& line) {
    return line.find_first_not_of(" \t") == std::string::npos;
}

} // namespace

TReplaySource::TReplaySource(const std::string& path, bool loop) : FPath(path), FLoop(loop) {
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored))
        throw std::runtime_error("cannot read replay file '" + path + "': it is a directory");
    errno = 0;
    FFile.open(path, std::ios::binary);
    if (!FFile)
        throw std::runtime_error("cannot open replay file '" + path +
                                 "': " + (errno ? std::strerror(errno) : "unknown error"));
    FFirst = Next();
    if (!FFirst)
        throw std::runtime_error("replay file '" + path +
                                 "' holds no sample: every line of it is blank");
}

std::optional<std::string> TReplaySource::Next() {
    if (FFirst) return std::exchange(FFirst, std::nullopt);
    std::string line;
    for (;;) {
        if (!std::getline(FFile, line)) {
            if (FFile.bad()) throw std::runtime_error("cannot read replay file '" + FPath + "'");
            // A file without a single sample would loop forever without sending.
            if (!FLoop || !FSentThisPass) return std::nullopt;
            // The failed getline leaves failbit set, and seekg does nothing while it stands, so
            // the state is cleared first.
            FFile.clear();
            FFile.seekg(0);
            if (!FFile) return std::nullopt; // not seekable (a pipe): once through is all
            FSentThisPass = false;
            continue;
        }
        // Stripped before the blank test, so that an empty line ending in "\r\n" counts as blank.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (IsBlank(line)) continue;
        FSentThisPass = true;
        return line;
    }
}

} // namespace tavolir
