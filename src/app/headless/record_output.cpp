#include "app/headless/record_output.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace tavolir {

namespace {
// How long the end of the program waits for a frame already begun on a FIFO.
constexpr std::chrono::milliseconds FinishGrace{200};
// Frames that may wait for the writer before only the latest is kept.
constexpr std::size_t BurstFrames = 8;
// How often a FIFO without a reader is tried again: a FIFO tells a writer-to-be
// nothing when a reader opens it.
constexpr int ReaderRetryMilliseconds = 100;

constexpr int OpenFlags = O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC;

bool IsFifo(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
}
} // namespace

TRecordOutput::TRecordOutput(const std::string& path, TReport Report)
    : FPath(path), FReport(std::move(Report)),
      // Opening a FIFO for writing would wait for its reader, and a FIFO without
      // room must not hold up the writer either: it waits in poll, where the end
      // of the program can wake it.
      FFile(::open(path.c_str(), OpenFlags | O_CREAT, 0666)) {
    if (FFile < 0 && !(errno == ENXIO && IsFifo(path)))
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    FNoReader = FFile < 0;
    struct stat status {};
    if (FFile >= 0 && ::fstat(FFile, &status) == 0 && S_ISREG(status.st_mode))
        FWholeEnd = status.st_size;
    if (::pipe2(FWake, O_CLOEXEC) != 0) {
        const int error = errno;
        if (FFile >= 0) ::close(FFile);
        throw std::runtime_error("cannot record to " + path + ": " + std::strerror(error));
    }
    if (!FReport) FReport = [](const std::string& m) { std::cerr << "tavolir: " << m << "\n"; };
    if (FNoReader) Say("record:" + FPath + ": waiting for a reader on " + FPath);
    FWriter = std::thread([this] { Run(); });
}

TRecordOutput::~TRecordOutput() {
    {
        std::lock_guard lock(FMutex);
        FStop = true;
    }
    FWork.notify_all();
    const char wake = 0;
    (void)!::write(FWake[1], &wake, 1);
    FWriter.join();
    if (FFile >= 0) ::close(FFile);
    ::close(FWake[0]);
    ::close(FWake[1]);
}

void TRecordOutput::Frame(const TLcdFrame& frame) {
    if (!FRecording) return;
    bool sayNow = false;
    {
        std::unique_lock lock(FMutex);
        if (!FNoReader && !FWriting && FWaiting.empty() && !FStop) {
            // The writer is idle: the frame is written here, and only what the
            // file cannot take at once is handed to the writer, so that a
            // reader that keeps up costs no thread woken per frame.
            FWriting = true;
            lock.unlock();
            const std::size_t done = Write(frame, 0, false);
            lock.lock();
            FWriting = false;
            if (done == frame.size()) {
                lock.unlock();
                FChanged.notify_all();
                return;
            }
            // The rest goes first, before any later frame.
            FWaiting.push_back(frame);
            FFrontDone = done;
            lock.unlock();
            FWork.notify_all();
            return;
        }
        if (FNoReader) {
            // Whoever opens the FIFO later wants the display as it is then.
            FWaiting.clear();
        } else if (FWaiting.size() >= BurstFrames) {
            // A frame begun stays, to be finished.
            const bool begun = FFrontDone > 0;
            FSkipped += FWaiting.size() - begun;
            FWaiting.erase(FWaiting.begin() + begun, FWaiting.end());
            sayNow = !FSkipSaid;
            FSkipSaid = true;
        }
        FWaiting.push_back(frame);
    }
    FWork.notify_all();
    if (sayNow)
        Say("record:" + FPath +
            ": the file does not take frames as fast as they come; frames are skipped, "
            "the latest is written when it can be");
}

bool TRecordOutput::Flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(FMutex);
    return FChanged.wait_for(lock, timeout, [this] { return FWaiting.empty() && !FWriting; });
}

std::size_t TRecordOutput::Skipped() const {
    std::lock_guard lock(FMutex);
    return FSkipped;
}

void TRecordOutput::Run() {
    for (;;) {
        TLcdFrame frame;
        std::size_t done = 0;
        {
            std::unique_lock lock(FMutex);
            FWork.wait(lock, [this] { return FStop || !FWaiting.empty(); });
            if (FWaiting.empty()) return;
            if (FNoReader) {
                lock.unlock();
                if (!OpenForReader()) return;
                lock.lock();
                FNoReader = false;
            }
            frame = FWaiting.front();
            FWaiting.pop_front();
            done = FFrontDone;
            FFrontDone = 0;
            FWriting = true;
        }
        if (FRecording) Write(frame, done, true);
        {
            std::lock_guard lock(FMutex);
            FWriting = false;
        }
        FChanged.notify_all();
    }
}

bool TRecordOutput::OpenForReader() {
    for (;;) {
        const int file = ::open(FPath.c_str(), OpenFlags);
        if (file >= 0) {
            FFile = file;
            return true;
        }
        if (errno != ENXIO && errno != EINTR) {
            Say("record:" + FPath + ": cannot open " + FPath + " (" + std::strerror(errno) +
                "); recording ends");
            FRecording = false;
            return false;
        }
        pollfd wake{FWake[0], POLLIN, 0};
        if (::poll(&wake, 1, ReaderRetryMilliseconds) > 0) return false;
    }
}

bool TRecordOutput::WaitWritable(bool startedFrame) {
    std::chrono::steady_clock::time_point graceEnd{};
    for (;;) {
        bool stopping;
        {
            std::lock_guard lock(FMutex);
            stopping = FStop;
        }
        // A frame not yet begun is left out whole; one begun gets a short grace.
        if (stopping && !startedFrame) return false;
        int timeout = -1;
        if (stopping) {
            const auto now = std::chrono::steady_clock::now();
            if (graceEnd == std::chrono::steady_clock::time_point{}) graceEnd = now + FinishGrace;
            if (now >= graceEnd) return false;
            timeout = static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(graceEnd - now).count());
        }
        pollfd fds[2] = {{FFile, POLLOUT, 0}, {FWake[0], POLLIN, 0}};
        const int ready = ::poll(fds, stopping ? 1 : 2, timeout);
        if (ready < 0 && errno != EINTR) return true; // the write says what is wrong
        if (ready > 0 && fds[0].revents != 0) return true;
    }
}

std::size_t TRecordOutput::Write(const TLcdFrame& frame, std::size_t done, bool wait) {
    const std::size_t size = frame.size();
    int error = 0;
    // One write per frame; only a write cut short takes another, for the rest.
    while (done < size) {
        const ssize_t written = ::write(FFile, frame.data() + done, size - done);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait) return done; // for the writer to finish
            if (WaitWritable(done > 0)) continue;
            // The program ends and the reader is not reading: after a frame
            // left unfinished nothing more may follow it.
            if (done > 0) FRecording = false;
            return size;
        }
        if (written <= 0) {
            error = written < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(written);
    }
    if (done == size) {
        if (FWholeEnd >= 0) FWholeEnd += static_cast<off_t>(size);
        return size;
    }
    // Part of a frame would shift every later one: cut it off again (a FIFO or
    // device cannot take it back, but there the rest follows once it has room).
    if (done > 0 && FWholeEnd >= 0 && ::ftruncate(FFile, FWholeEnd) != 0)
        Report(-errno, "cannot cut a partial frame off: " + std::string(std::strerror(errno)));
    if (error == EPIPE) {
        Say("record:" + FPath + ": the reader has gone; recording ends");
        FRecording = false;
        return size;
    }
    Report(error, std::strerror(error));
    return size;
}

void TRecordOutput::Report(int error, const std::string& what) {
    if (!FReported.insert(error).second) return;
    Say("record:" + FPath + ": cannot write a frame (" + what +
        "); frames are dropped until writing works again");
}

void TRecordOutput::Say(const std::string& line) {
    std::lock_guard lock(FReportMutex);
    FReport(line);
}

} // namespace tavolir
