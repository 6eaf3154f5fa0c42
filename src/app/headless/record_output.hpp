// --lcd record:PATH: every uploaded frame appended to a file as the library
// receives it (6,880 bytes, one per pixel, 0 unlit and 128 lit).
#pragma once

#include "app/headless/lcd_output.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <sys/types.h>
#include <thread>

namespace tavolir {

// While the file takes each frame at once, Frame writes it (never waiting):
// no thread is woken per frame. What a write would wait for is done on a
// thread of its own, so that a FIFO whose reader stops reading, or a slow
// disk, never holds up the event loop: Frame then only hands the frame over,
// and hands over every frame until the writer has caught up. A burst (the start, the failure page's
// two uploads) waits whole; when more frames wait than that, the file is not keeping up and only
// the latest is kept, the others skipped (said once), as a slow viewer gets fewer frames.
//
// A frame goes to the file whole or not at all: a write cut short (a full
// disk) is cut back off the file; a FIFO gets the rest of a frame once it has
// room. The first error of each kind is reported once; recording goes on with
// the next frame that can be written. A FIFO whose reader has gone ends the
// recording, with a message. A FIFO that has no reader yet is opened by the
// writer once one comes (said once); until then only the latest frame waits.
class TRecordOutput : public ILcdOutput {
  public:
    // Called on the writer thread or Frame's, one call at a time.
    using TReport = std::function<void(const std::string&)>;
    // Opens PATH for appending, never waiting (a FIFO without a reader is
    // opened once one comes); throws std::runtime_error naming it. Reports go
    // to standard error unless Report is given.
    explicit TRecordOutput(const std::string& path, TReport Report = nullptr);
    // Gives a frame that cannot be finished at once a fifth of a second, then
    // leaves it: the program never waits for a stalled reader.
    ~TRecordOutput() override;
    TRecordOutput(const TRecordOutput&) = delete;
    TRecordOutput& operator=(const TRecordOutput&) = delete;

    // Never blocks.
    void Frame(const TLcdFrame& frame) override;
    // False once the recording has ended (the FIFO's reader went away).
    bool Recording() const { return FRecording; }
    // Waits until every frame handed over has been written (or failed), at most
    // timeout; false when the writer is still busy then.
    bool Flush(std::chrono::milliseconds timeout);
    // Frames skipped because the file could not take them as fast as they came.
    std::size_t Skipped() const;

  private:
    void Run();
    // Opens a FIFO once it has a reader; false when told to stop meanwhile or
    // when it cannot be opened (the recording ends, said).
    bool OpenForReader();
    // Writes the frame from byte `done` on; waits for room when told to, else
    // returns how far it came once the file would block. Returns the frame's
    // size once it is written or given up.
    std::size_t Write(const TLcdFrame& frame, std::size_t done, bool wait);
    // Waits until the file can take more; false when told to stop meanwhile.
    bool WaitWritable(bool startedFrame);
    void Report(int error, const std::string& what);
    void Say(const std::string& line);

    std::string FPath;
    TReport FReport;
    std::mutex FReportMutex;
    // -1 while a FIFO waits for its reader.
    int FFile = -1;
    // Wakes the writer from waiting on a FIFO that has no room (read end, write end).
    int FWake[2] = {-1, -1};
    // Where the last whole frame ends in a regular file, so that a short write
    // can be taken back; -1 for anything else (FIFO, device).
    off_t FWholeEnd = -1;
    std::set<int> FReported;
    std::atomic<bool> FRecording{true};

    // Shared between Frame and the writer, under FMutex.
    mutable std::mutex FMutex;
    // The writer waits on FWork (frames handed over, the end); Flush on FChanged.
    std::condition_variable FWork;
    std::condition_variable FChanged;
    std::deque<TLcdFrame> FWaiting;
    // Bytes of the first waiting frame already written (by Frame).
    std::size_t FFrontDone = 0;
    bool FWriting = false;
    bool FStop = false;
    std::size_t FSkipped = 0;
    bool FSkipSaid = false;
    // A FIFO without a reader yet: frames are not skipped, only the latest kept.
    bool FNoReader = false;

    std::thread FWriter;
};

} // namespace tavolir
