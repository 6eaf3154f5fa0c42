#include "app/headless/record_output.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace tavolir {

TRecordOutput::TRecordOutput(const std::string& path, TReport Report)
    : FPath(path), FReport(std::move(Report)),
      FFile(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666)) {
    if (FFile < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    struct stat status {};
    if (::fstat(FFile, &status) == 0 && S_ISREG(status.st_mode)) FWholeEnd = status.st_size;
    if (!FReport) FReport = [](const std::string& m) { std::cerr << "tavolir: " << m << "\n"; };
}

TRecordOutput::~TRecordOutput() {
    if (FFile >= 0) ::close(FFile);
}

void TRecordOutput::Frame(const TLcdFrame& frame) {
    if (FFile < 0) return;
    const std::size_t size = frame.size();
    std::size_t done = 0;
    int error = 0;
    // One write per frame; only a write cut short takes another, for the rest.
    while (done < size) {
        const ssize_t written = ::write(FFile, frame.data() + done, size - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            error = written < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(written);
    }
    if (done == size) {
        if (FWholeEnd >= 0) FWholeEnd += static_cast<off_t>(size);
        return;
    }
    // Part of a frame would shift every later one: cut it off again (a FIFO or
    // device cannot take it back, but there a write is whole or fails).
    if (done > 0 && FWholeEnd >= 0 && ::ftruncate(FFile, FWholeEnd) != 0)
        Report(-errno, "cannot cut a partial frame off: " + std::string(std::strerror(errno)));
    if (error == EPIPE) {
        FReport("record:" + FPath + ": the reader has gone; recording ends");
        ::close(FFile);
        FFile = -1;
        return;
    }
    Report(error, std::strerror(error));
}

void TRecordOutput::Report(int error, const std::string& what) {
    if (!FReported.insert(error).second) return;
    FReport("record:" + FPath + ": cannot write a frame (" + what +
            "); frames are dropped until writing works again");
}

} // namespace tavolir
