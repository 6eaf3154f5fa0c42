/*
 * Reads key names from a file, FIFO or device and plays them as one chain of steps on the
 * io_context. PlayNext takes a line from FPending and hands its key to the pacer, whose completion
 * calls PlayNext again; with no whole line left, ReadMore fetches bytes and Received files them
 * and returns to PlayNext. Each step starts the next one, so a read begins only when the buffered
 * lines are used up, which keeps FPending small and FBuffer free for reuse.
 */
#include "app/headless/key_lines.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace tavolir {

namespace {
constexpr const char* KeyNameList = "A, B, C, D, next, previous, playpause or stop";
// Of an unknown name, this much is shown.
constexpr std::size_t ShownLength = 32;
constexpr std::chrono::seconds UnknownCountEvery{10};
// What is no key costs this long before the next line or read, as a key costs
// its press: a flood of garbage is taken in slowly instead of with a whole core.
constexpr std::chrono::milliseconds NoKeyPause{10};

// The text as a terminal can show it: printable ASCII as it is, every other
// byte as \xNN, cut after ShownLength bytes.
std::string Printable(const std::string& text) {
    std::string shown;
    // The cut counts bytes of the name, not characters shown: 32 unprintable bytes become at most
    // 128 characters, plus the dots.
    for (std::size_t i = 0; i < text.size() && i < ShownLength; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The backslash is escaped too, so a typed "\x1B" cannot be mistaken for an escaped ESC
        // byte.
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            shown.push_back(static_cast<char>(byte));
        } else {
            // Backslash, x, two hex digits and the terminating null.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        }
    }
    if (text.size() > ShownLength) shown += "...";
    return shown;
}
} // namespace

TKeyLines::TKeyLines(const std::string& path, THeadlessContext& context, TReport Report)
    : FPath(path), FContext(context), FReport(std::move(Report)), FUnknownTimer(context.Io),
      FPause(context.Io) {
    if (!FReport) FReport = [](const std::string& m) { std::cerr << "tavolir: " << m << "\n"; };
    // Without O_NONBLOCK, opening a FIFO that has no writer yet would block the whole program
    // here.
    FFd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (FFd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(FFd, &st) != 0 || S_ISDIR(st.st_mode)) {
        // errno is saved before close can change it. The descriptor is closed by hand, as the
        // destructor does not run when a constructor throws.
        int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(FFd);
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(error));
    }
    // FStream stays empty for a regular file, which epoll does not accept; ReadMore and the
    // destructor tell the two cases apart by it.
    if (S_ISREG(st.st_mode)) return;
    if (S_ISFIFO(st.st_mode)) {
        // The read end must be open first: a non-blocking open for writing fails with ENXIO while
        // a FIFO has no reader.
        FWriter = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (FWriter < 0) {
            int error = errno;
            ::close(FFd);
            throw std::runtime_error("cannot open " + path + ": " + std::strerror(error));
        }
    }
    // From here the stream owns FFd, so the destructor closes one or the other, never both.
    FStream.emplace(context.Io, FFd);
}

TKeyLines::~TKeyLines() {
    if (FStream)
        FStream->close();
    else
        ::close(FFd);
    if (FWriter >= 0) ::close(FWriter);
}

void TKeyLines::Start() {
    // Posted, so the first key is played from the event loop and not inside Start, which main
    // calls before the engine's FormCreate.
    boost::asio::post(FContext.Io, [this] { PlayNext(); });
}

void TKeyLines::PlayNext() {
    for (;;) {
        std::string line;
        std::size_t newline = FPending.find('\n');
        if (newline != std::string::npos) {
            line = FPending.substr(0, newline);
            FPending.erase(0, newline + 1);
        } else if (!FEnded) {
            // Dropping the rest of a long line is no key either.
            if (FOpenLine >= MaxLine) return PauseThen(&TKeyLines::ReadMore);
            return ReadMore();
        } else if (!FPending.empty()) {
            line.swap(FPending); // the last line needs no newline
            FOpenLine = 0;
        } else {
            // This also zeroes the count, so the timer still running finds nothing left to say.
            if (FUnknownUnshown > 0) SayUnknownCount(); // a file at its end
            return;
        }
        // Blank lines cost no pause; a line of only a carriage return counts as blank.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        if (auto key = ParseKeyName(line)) {
            FContext.Keys.Press(*key, [this] { PlayNext(); });
            return;
        }
        Unknown(line);
        return PauseThen(&TKeyLines::PlayNext);
    }
}

void TKeyLines::Unknown(const std::string& line) {
    // Three unknown names within ten seconds give one message with the first name, then "2 more
    // unknown key names" when the timer is due.
    if (FUnknownShown) {
        ++FUnknownUnshown;
        return;
    }
    FReport("unknown key name '" + Printable(line) + "' in " + FPath + " (" + KeyNameList + ")");
    FUnknownShown = true;
    FUnknownTimer.expires_after(UnknownCountEvery);
    FUnknownTimer.async_wait([this](const boost::system::error_code& error) {
        if (!error) UnknownCountDue();
    });
}

void TKeyLines::UnknownCountDue() {
    if (FUnknownUnshown == 0) {
        // Quiet for a while: the next unknown name is shown again.
        FUnknownShown = false;
        return;
    }
    SayUnknownCount();
    // FUnknownShown stays set, so names are shown again only after a full interval without unknown
    // ones.
    FUnknownTimer.expires_after(UnknownCountEvery);
    FUnknownTimer.async_wait([this](const boost::system::error_code& error) {
        if (!error) UnknownCountDue();
    });
}

void TKeyLines::SayUnknownCount() {
    FReport(std::to_string(FUnknownUnshown) + " more unknown key name" +
            (FUnknownUnshown == 1 ? "" : "s") + " in " + FPath + " (not shown)");
    FUnknownUnshown = 0;
}

void TKeyLines::PauseThen(void (TKeyLines::*next)()) {
    FPause.expires_after(NoKeyPause);
    FPause.async_wait([this, next](const boost::system::error_code& error) {
        if (!error) (this->*next)();
    });
}

void TKeyLines::ReadMore() {
    if (!FStream) {
        ssize_t n;
        do
            n = ::read(FFd, FBuffer, sizeof FBuffer);
        while (n < 0 && errno == EINTR);
        // No further step is scheduled after a failure, so the source falls silent while the
        // program runs on.
        if (n < 0) return Failed(errno);
        // Posted: the program stays responsive while a long file is replayed.
        boost::asio::post(FContext.Io, [this, n] { Received(static_cast<std::size_t>(n)); });
        return;
    }
    FStream->async_read_some(boost::asio::buffer(FBuffer),
                             [this](const boost::system::error_code& error, std::size_t count) {
                                 // The descriptor was closed, as the destructor does, so this
                                 // object must not be touched any more.
                                 if (error == boost::asio::error::operation_aborted) return;
                                 if (error == boost::asio::error::eof) return Received(0);
                                 if (error) return Failed(error.value());
                                 Received(count);
                             });
}

void TKeyLines::Received(std::size_t count) {
    if (count == 0) FEnded = true;
    for (std::size_t at = 0; at < count;) {
        const char* start = FBuffer + at;
        const auto* newline = static_cast<const char*>(std::memchr(start, '\n', count - at));
        const std::size_t size = newline ? static_cast<std::size_t>(newline - start) : count - at;
        // FOpenLine never exceeds MaxLine, so the subtraction cannot wrap. With 60 bytes already
        // kept and 10 more before the newline, 4 are kept and 6 dropped.
        const std::size_t kept = std::min(size, MaxLine - FOpenLine);
        FPending.append(start, kept);
        FOpenLine += kept;
        if (kept < size && !FOverlongSaid) {
            FReport("a line in " + FPath + " is longer than " + std::to_string(MaxLine) +
                    " bytes (key names are a few letters): the rest of it is dropped");
            FOverlongSaid = true;
        }
        // Moves past the dropped bytes as well, to the newline or the end of the data.
        at += size;
        if (newline) {
            FPending.push_back('\n');
            FOpenLine = 0;
            ++at;
        }
    }
    PlayNext();
}

void TKeyLines::Failed(int error) {
    FReport("cannot read " + FPath + ": " + std::strerror(error));
}

} // namespace tavolir
