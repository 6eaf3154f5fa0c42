/*
 * Plays key names read line by line from a path. PlayNext takes a line out of FPending and presses
 * its key, or has ReadMore fetch bytes, which Received appends before calling PlayNext again. Only
 * one key or one read is under way at a time, so FPending and FBuffer need no lock.
 */
#include "app/headless/key_lines.hpp"

#include <boost/asio/post.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace tavolir {

TKeyLines::TKeyLines(const std::string& path, THeadlessContext& context)
    : FPath(path), FContext(context) {
    // Without O_NONBLOCK, opening a FIFO would wait here until a writer came.
    FFd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (FFd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(FFd, &st) != 0 || S_ISDIR(st.st_mode)) {
        // A directory opens read-only without an error, so it is refused here. The error is copied
        // first because close may change errno.
        int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(FFd);
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(error));
    }
    if (S_ISREG(st.st_mode)) return;
    if (S_ISFIFO(st.st_mode)) {
        // This comes after the read end: a non-blocking open for writing fails with ENXIO while a
        // FIFO has no reader.
        FWriter = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (FWriter < 0) {
            int error = errno;
            ::close(FFd);
            throw std::runtime_error("cannot open " + path + ": " + std::strerror(error));
        }
    }
    FStream.emplace(context.Io, FFd);
}

TKeyLines::~TKeyLines() {
    // Once built, the stream owns FFd, so a second close here could hit a reused descriptor.
    if (FStream)
        FStream->close();
    else
        ::close(FFd);
    if (FWriter >= 0) ::close(FWriter);
}

void TKeyLines::Start() {
    // Posted, so the first key plays when the io_context runs, not inside Start.
    boost::asio::post(FContext.Io, [this] { PlayNext(); });
}

void TKeyLines::PlayNext() {
    for (;;) {
        std::string line;
        // With "A\n\nnext" pending, A is played, the blank line is skipped, and "next" waits for a
        // newline or the end of the data.
        std::size_t newline = FPending.find('\n');
        if (newline != std::string::npos) {
            line = FPending.substr(0, newline);
            FPending.erase(0, newline + 1);
        } else if (!FEnded) {
            ReadMore();
            return;
        } else if (!FPending.empty()) {
            line.swap(FPending); // the last line needs no newline
        } else {
            return;
        }
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        if (auto key = ParseKeyName(line)) {
            FContext.Keys.Press(*key, [this] { PlayNext(); });
            return;
        }
        std::cerr << "tavolir: unknown key name '" << line << "' in " << FPath << "\n";
    }
}

void TKeyLines::ReadMore() {
    if (!FStream) {
        ssize_t n;
        do
            n = ::read(FFd, FBuffer, sizeof FBuffer);
        while (n < 0 && errno == EINTR);
        if (n < 0) return Failed(errno);
        // Posted: the program stays responsive while a long file is replayed.
        boost::asio::post(FContext.Io, [this, n] { Received(static_cast<std::size_t>(n)); });
        return;
    }
    FStream->async_read_some(boost::asio::buffer(FBuffer),
                             [this](const boost::system::error_code& error, std::size_t count) {
                                 // Closing the stream in the destructor cancels the read, and the
                                 // object may be gone by now, so no member is touched.
                                 if (error == boost::asio::error::operation_aborted) return;
                                 if (error == boost::asio::error::eof) return Received(0);
                                 if (error) return Failed(error.value());
                                 Received(count);
                             });
}

void TKeyLines::Received(std::size_t count) {
    // Zero bytes mean the end: PlayNext then plays an unfinished last line and stops.
    if (count == 0) FEnded = true;
    FPending.append(FBuffer, count);
    PlayNext();
}

// No further read is started, so this source falls silent while the program runs on.
void TKeyLines::Failed(int error) {
    std::cerr << "tavolir: cannot read " << FPath << ": " << std::strerror(error) << "\n";
}

} // namespace tavolir
